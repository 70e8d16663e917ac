#pragma once

// Pictures for tests that serve images.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

// A square PNG of one colour.
inline QByteArray pngOf(int side, QColor colour)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
