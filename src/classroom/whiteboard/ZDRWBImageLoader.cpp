/*
 * Fetches one image at a time. load cancels any earlier load, starts a GET, and hands the reply's
 * bytes to ZDRImageDecoder on a worker. Each callback captures m_generation, which every cancel
 * bumps, so results of a superseded load are dropped. Size is capped both while downloading and
 * when reading the body, and a single-shot timer aborts a transfer that runs past m_deadlineMs.
 */
#include "classroom/whiteboard/ZDRWBImageLoader.h"

#include "base/util/ZDRImageDecoder.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {
constexpr int kTransferTimeoutMs = 30000;
}

ZDRWBImageLoader::ZDRWBImageLoader(QObject *parent) : QObject(parent) {}

// Cancelling here aborts a pending reply, and a decode callback that arrives late sees a stale
// generation.
ZDRWBImageLoader::~ZDRWBImageLoader() { cancel(); }

QNetworkAccessManager *ZDRWBImageLoader::network()
{
    // The network manager is created on first use and owned as a child of this object.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

void ZDRWBImageLoader::cancel()
{
    ++m_generation;
    m_decoding = false;
    if (m_reply) {
        // m_reply is cleared before the abort, so isLoading reports false for a cancelled fetch.
        QNetworkReply *r = m_reply;
        m_reply = nullptr;
        r->abort();
        r->deleteLater();
    }
}

void ZDRWBImageLoader::load(const QString &urlText, Completion completion)
{
    cancel();
    const quint64 generation = m_generation;
    const QUrl url(urlText, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // For example, an ftp or file URL is refused, and so is a relative URL, which has no host.
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http"_L1 && scheme != "https"_L1)) {
        // Reported from the event loop like any other failure.
        QTimer::singleShot(0, this, [this, generation, completion] {
            if (generation == m_generation && completion)
                completion(QImage(), u"unsupported image url"_s);
        });
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    // Redirects are followed, except from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network()->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        // total is -1 when the length is unknown; then only the received count enforces the cap.
        if (received > kMaxImageBytes || total > kMaxImageBytes)
            reply->abort();
    });
    // The transfer time-out counts silence only: a picture that trickles in is ended here.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(m_deadlineMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, completion] {
        reply->deleteLater();
        if (generation != m_generation)
            return;
        m_reply = nullptr;
        if (reply->error() != QNetworkReply::NoError) {
            if (completion)
                completion(QImage(), reply->errorString());
            return;
        }
        // Setting this keeps isLoading true between the end of the download and the decoder's
        // answer.
        m_decoding = true;
        // Reading one byte past the cap lets the decoder tell an oversized body apart from one
        // exactly at the limit.
        ZDRImageDecoder::decodeInBackground(
            this, reply->read(kMaxImageBytes + 1), kMaxImageBytes,
            [this, generation, completion](const QImage &image, const QString &error) {
                if (generation != m_generation)
                    return;
                m_decoding = false;
                if (completion)
                    completion(image, error);
            });
    });
}
