#include "shell/ZDRImages.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QThreadPool>

#include <algorithm>
#include <future>
#include <memory>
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
    std::shared_future<QImage> image;
};
// Main thread only.
std::vector<Ahead> &aheadImages()
{
    static std::vector<Ahead> images;
    return images;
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
    auto done = std::make_shared<std::promise<QImage>>();
    aheadImages().push_back({name, dpr, done->get_future().share()});
    QThreadPool::globalInstance()->start([done, path = svgPath(name), dpr] { done->set_value(renderSvg(path, dpr)); });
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
            // Taken once, whatever its ratio: a picture drawn for another ratio is not kept.
            if (it->dpr == dpr)
                image = it->image.get();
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
