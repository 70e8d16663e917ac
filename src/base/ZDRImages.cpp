#include "base/ZDRImages.h"

#include "base/util/ZDRWorkerPool.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

// The images are compiled into the static widgets library, whose resource initialiser the linker
// would drop unless something calls it. Outside any namespace, as the macro requires.
static void ensureResources()
{
    static const bool loaded = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace ZDRImages {

namespace {
QString svgPath(const QString &name) { return u":/images/"_s + name + u".svg"_s; }
QString pngPath(const QString &name) { return u":/images/"_s + name + u".png"_s; }

// Any thread: an image, unlike a pixmap, may be painted outside the main thread.
QImage renderSvg(const QString &path, qreal dpr)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    QImage image(renderer.defaultSize() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    renderer.render(&p);
    p.end();
    return image;
}

struct Ahead
{
    QString name;
    qreal dpr = 1;
    quint64 ticket = 0;
    std::optional<QImage> image; // set once the worker's picture is back
};
// Main thread only.
std::vector<Ahead> &aheadImages()
{
    static std::vector<Ahead> images;
    return images;
}

// Receives the workers' pictures on the main thread for as long as the application runs.
QObject *aheadReceiver()
{
    static QPointer<QObject> receiver;
    if (!receiver)
        receiver = new QObject(QCoreApplication::instance());
    return receiver;
}
} // namespace

bool hasImage(const QString &name)
{
    // Names come from callers and are never paths.
    if (name.isEmpty() || name.contains(u'/'))
        return false;
    ensureResources();
    return QFile::exists(svgPath(name)) || QFile::exists(pngPath(name));
}

void renderAhead(const QString &name, qreal devicePixelRatio)
{
    if (!hasImage(name) || !QFile::exists(svgPath(name)))
        return;
    const qreal dpr = qMax<qreal>(1.0, devicePixelRatio);
    static quint64 lastTicket = 0;
    const quint64 ticket = ++lastTicket;
    aheadImages().push_back({name, dpr, ticket, std::nullopt});
    ZDRWorkerPool::run(
        aheadReceiver(), [path = svgPath(name), dpr] { return renderSvg(path, dpr); },
        [ticket](QImage image) {
            // A picture whose name was asked for meanwhile has been drawn there: this one is dropped.
            auto &ahead = aheadImages();
            const auto it = std::find_if(ahead.begin(), ahead.end(), [ticket](const Ahead &a) { return a.ticket == ticket; });
            if (it != ahead.end())
                it->image = std::move(image);
        });
}

QPixmap imageNamed(const QString &name, qreal devicePixelRatio)
{
    if (!hasImage(name))
        return {};
    if (QFile::exists(svgPath(name))) {
        const qreal dpr = qMax<qreal>(1.0, devicePixelRatio);
        QImage image;
        auto &ahead = aheadImages();
        const auto it = std::find_if(ahead.begin(), ahead.end(), [&name](const Ahead &a) { return a.name == name; });
        if (it != ahead.end()) {
            // Taken once, whatever its ratio: a picture drawn for another ratio is not kept. One
            // still on its way is not waited for: the main thread draws it itself.
            if (it->dpr == dpr && it->image)
                image = std::move(*it->image);
            ahead.erase(it);
        }
        if (image.isNull())
            image = renderSvg(svgPath(name), dpr);
        if (image.isNull())
            return {};
        QPixmap pix = QPixmap::fromImage(std::move(image));
        pix.setDevicePixelRatio(dpr);
        return pix;
    }
    return QPixmap(pngPath(name));
}

} // namespace ZDRImages
