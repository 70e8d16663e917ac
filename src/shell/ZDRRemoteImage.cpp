#include "shell/ZDRRemoteImage.h"

#include "base/util/ZDRImageDecoder.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <utility>

using namespace Qt::StringLiterals;

namespace ZDRRemoteImage {

namespace {

constexpr char kGenerationProperty[] = "zdrRemoteImageGeneration";
constexpr int kTimeoutMs = 15000;

struct Cache
{
    QHash<QString, QPixmap> images;
    QList<QString> order; // oldest first
    QSet<QString> failed;
    quint64 generation = 0;
    int deadlineMs = kDeadlineMs;
    QPointer<QNetworkAccessManager> network;
};

Cache &cache()
{
    static Cache c;
    if (!c.network) {
        c.network = new QNetworkAccessManager(QCoreApplication::instance());
        // Gone before Qt's TLS back ends, which go with the application object: as the
        // application's child it would go after them, and a manager that has loaded a picture
        // over https then asks for a back end that is no longer there (see ZDRNetworkingManager).
        qAddPostRoutine([] { delete cache().network.data(); });
    }
    return c;
}

bool isLoadable(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https"_L1)
        return true;
    if (scheme != "http"_L1)
        return false;
    const QString host = url.host();
    return host == "localhost"_L1 || QHostAddress(host).isLoopback();
}

void remember(const QString &url, const QPixmap &image)
{
    Cache &c = cache();
    if (!c.images.contains(url))
        c.order.append(url);
    c.images.insert(url, image);
    while (c.order.size() > kMaxCachedImages)
        c.images.remove(c.order.takeFirst());
}

void show(QLabel *view, const QPixmap &image, const std::function<QPixmap(const QPixmap &)> &shape)
{
    view->setPixmap(shape && !image.isNull() ? shape(image) : image);
}

} // namespace

void setImageWithURL(QLabel *view, const QString &url, const QPixmap &placeholder,
                     std::function<QPixmap(const QPixmap &)> shape, bool retryFailed)
{
    if (!view)
        return;
    Cache &c = cache();
    const quint64 generation = ++c.generation;
    view->setProperty(kGenerationProperty, generation);
    if (const auto it = c.images.constFind(url); it != c.images.constEnd()) {
        show(view, *it, shape);
        return;
    }
    show(view, placeholder, shape);
    const QUrl target(url, QUrl::StrictMode);
    if (!isLoadable(target) || (c.failed.contains(url) && !retryFailed))
        return;
    c.failed.remove(url);

    QNetworkRequest request(target);
    request.setTransferTimeout(kTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = c.network->get(request);
    QPointer<QLabel> guard(view);
    // A reply larger than the cap is dropped as soon as it says so or outgrows it.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kMaxImageBytes || total > kMaxImageBytes)
            reply->abort();
    });
    // The transfer time-out counts silence only: a picture that trickles in is ended here.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(c.deadlineMs);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard, url, generation, shape] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            cache().failed.insert(url);
            return;
        }
        // Decoded on a worker for the cache, which lives until the application ends, whether or
        // not the view still waits for the picture.
        ZDRImageDecoder::decodeInBackground(
            cache().network, reply->read(kMaxImageBytes + 1), kMaxImageBytes,
            [guard, url, generation, shape](QImage decoded, const QString &) {
                const QPixmap image = QPixmap::fromImage(std::move(decoded));
                if (image.isNull()) {
                    cache().failed.insert(url);
                    return;
                }
                remember(url, image);
                if (guard && guard->property(kGenerationProperty).toULongLong() == generation)
                    show(guard, image, shape);
            });
    });
}

void setDeadlineMsForTesting(int ms)
{
    cache().deadlineMs = ms > 0 ? ms : kDeadlineMs;
}

} // namespace ZDRRemoteImage
