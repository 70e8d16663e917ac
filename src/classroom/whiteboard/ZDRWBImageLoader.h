#pragma once

// Loads a whiteboard image from its URL for the board's one image view. A new load cancels the one
// still running, whose completion then never runs, so the latest image wins. Only http and https
// URLs are fetched; the reply is capped before it is decoded, and only as a raster picture whose
// size has been checked (ZDRImageDecoder), on a worker thread. A load that has not ended kDeadlineMs after it began
// fails, however steadily its bytes trickle in.

#include <QImage>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkAccessManager;


class ZDRWBImageLoader : public QObject
{
    Q_OBJECT
public:
    // A board picture is one the pupil or the teacher uploaded, which the upload caps at 5 MiB.
    static constexpr qint64 kMaxImageBytes = 5 * 1024 * 1024;
    // Five mebibytes at a slow but moving link's pace.
    static constexpr int kDeadlineMs = 60000;
    // The image (null on failure) and an error text (empty on success).
    using Completion = std::function<void(const QImage &image, const QString &error)>;

    explicit ZDRWBImageLoader(QObject *parent = nullptr);
    ~ZDRWBImageLoader() override;

    void load(const QString &url, Completion completion);
    void cancel();
    bool isLoading() const { return m_reply != nullptr || m_decoding; }
    // Tests: the overall deadline of the loads started from now on.
    void setDeadlineMs(int ms) { m_deadlineMs = ms; }

private:
    QNetworkAccessManager *network();

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    quint64 m_generation = 0;
    bool m_decoding = false; // the picture of the latest load is being decoded on a worker
    int m_deadlineMs = kDeadlineMs;
};
