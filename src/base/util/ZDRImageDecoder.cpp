#include "base/util/ZDRImageDecoder.h"

#include "base/util/ZDRWorkerPool.h"

#include <QBuffer>
#include <QImageReader>

#include <utility>

using namespace Qt::StringLiterals;

namespace ZDRImageDecoder {

std::optional<QByteArray> rasterFormat(QByteArrayView d)
{
    if (d.startsWith("\x89PNG\r\n\x1a\n"))
        return "png"_ba;
    if (d.size() >= 3 && uchar(d[0]) == 0xFF && uchar(d[1]) == 0xD8 && uchar(d[2]) == 0xFF)
        return "jpeg"_ba;
    if (d.startsWith("GIF87a") || d.startsWith("GIF89a"))
        return "gif"_ba;
    if (d.startsWith("BM"))
        return "bmp"_ba;
    if (d.size() >= 12 && d.startsWith("RIFF") && d.sliced(8, 4) == "WEBP")
        return "webp"_ba;
    return std::nullopt;
}

namespace {
QImage fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return {};
}
} // namespace

QImage decode(const QByteArray &data, qint64 maxBytes, QString *error)
{
    if (data.size() > maxBytes)
        return fail(error, u"image data too large"_s);
    const auto format = rasterFormat(data);
    if (!format)
        return fail(error, u"image format not accepted"_s);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, *format);
    // Held to the signature's format: no other plugin is asked, whatever the data looks like. A
    // format without a handler here (webp without its plugin) cannot be read. Listing the
    // supported formats instead would load every image plugin, some 20 ms on the main thread at
    // the first picture (the pupil's, just after the sign-in).
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(kAllocationLimitMiB);
    if (!reader.canRead())
        return fail(error, u"image data not readable"_s);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > kMaxSidePixels || size.height() > kMaxSidePixels
        || qint64(size.width()) * size.height() > kMaxPixels)
        return fail(error, u"image dimensions not accepted"_s);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return fail(error, u"image data not readable"_s);
    // A header that understated the picture is not trusted with what was decoded.
    if (image.width() > kMaxSidePixels || image.height() > kMaxSidePixels)
        return fail(error, u"image dimensions not accepted"_s);
    return image;
}

void decodeInBackground(QObject *receiver, const QByteArray &data, qint64 maxBytes, Decoded done)
{
    ZDRWorkerPool::run(
        receiver,
        [data, maxBytes] {
            QString error;
            QImage image = decode(data, maxBytes, &error);
            // The raster pixmap's own formats: turning the picture into a pixmap on the GUI thread
            // then takes no pass over its pixels.
            if (!image.isNull()) {
                image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                        : QImage::Format_RGB32);
            }
            return std::pair<QImage, QString>(std::move(image), std::move(error));
        },
        [done = std::move(done)](std::pair<QImage, QString> decoded) {
            if (done)
                done(std::move(decoded.first), decoded.second);
        });
}

} // namespace ZDRImageDecoder
