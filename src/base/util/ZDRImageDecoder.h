#pragma once

// Decodes pictures that come from outside (the service, whiteboard elements). Only raster
// formats are taken: PNG, JPEG, GIF, BMP, and WebP where Qt has its plugin. The format is read
// from the data's own signature and the reader is held to it, so that no plugin guesses (SVG,
// ICO and the like are never tried). The picture's size is read from its header and checked
// before anything is decoded; the reader's allocation limit bounds what decoding may allocate.

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace ZDRImageDecoder {

// Either side of a picture, in pixels.
inline constexpr int kMaxSidePixels = 8192;
// Width × height, in pixels: 32 M pixels are 128 MiB as 32-bit pixels.
inline constexpr qint64 kMaxPixels = qint64(32) * 1024 * 1024;
// What the image reader may allocate for one picture, in MiB.
inline constexpr int kAllocationLimitMiB = 160;

// "png", "jpeg", "gif", "bmp" or "webp" by the data's signature; nullopt for anything else.
std::optional<QByteArray> rasterFormat(QByteArrayView data);

// The decoded picture, or a null image with `error` set (when given). `maxBytes` bounds the data.
QImage decode(const QByteArray &data, qint64 maxBytes, QString *error = nullptr);

// decode() on a worker (a large picture takes longer than a frame to decode), then `done` on
// `receiver`'s thread with the picture, already in the form a pixmap is drawn from, or a null
// image and the error text. Nothing is called once `receiver` is gone. Main thread only.
// The image is handed over as the only reference to its pixels, so that a pixmap can take them
// over (QPixmap::fromImage of an rvalue) without a copy.
using Decoded = std::function<void(QImage image, const QString &error)>;
void decodeInBackground(QObject *receiver, const QByteArray &data, qint64 maxBytes, Decoded done);

} // namespace ZDRImageDecoder
