#pragma once

#include <QColor>
#include <QString>

#include <optional>

// Colours from the 24-bit hex values the screens are drawn with (0x39B844 is the main green).
struct ZDRColorHelper
{
    // Red from bits 16-23, green 8-15, blue 0-7; higher bits are ignored.
    static QColor colorWithHex(quint32 hex, qreal alpha = 1.0);
    // "#39B844", "0x39b844" or "0X39B844"; at most 8 characters with the prefix, letters and digits
    // only; read as hex up to the first non-hex digit. Nothing for anything else ("39B844", "#FF39B844").
    static std::optional<QColor> colorWithHexString(const QString &text, qreal alpha = 1.0);
    static QColor randomColor();
    // Red, green, blue and alpha exactly equal.
    static bool isEqualToColor(const QColor &a, const QColor &b);
};
