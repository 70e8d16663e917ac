#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkReply;

// The handle of one transfer. The connection manager owns it and deletes it (later) once its
// callbacks have run, so callers keep it in a QPointer. A cancelled task calls none of its
// callbacks.
class ZDRNetTask : public QObject
{
    Q_OBJECT
public:
    explicit ZDRNetTask(QObject *parent = nullptr);
    ~ZDRNetTask() override;

    void cancel();
    bool isCancelled() const { return m_cancelled; }
    bool isFinished() const { return m_finished; }

    QUrl url() const { return m_url; }
    QByteArray method() const { return m_method; }
    // The reply's HTTP status, 0 before the headers arrived or without any.
    int httpStatus() const;
    // A header of the reply (case-insensitive), empty when absent.
    QByteArray responseHeader(const QByteArray &name) const;
    // The reply; it lives as long as the task.
    QNetworkReply *networkReply() const;

private:
    friend class ZDRConnectionManager;
    QPointer<QNetworkReply> m_reply;
    QUrl m_url;
    QByteArray m_method;
    bool m_cancelled = false;
    bool m_finished = false;
    bool m_tooLarge = false; // the manager aborted it for its size
    bool m_pastDeadline = false; // the manager aborted it for its overall time
    bool m_redirectRefused = false;
    bool m_deliveryPending = false; // finished, its reply still being parsed off the main thread
    qint64 m_maxBytes = 0;
};
