/*
 * Turns 24-bit hex numbers and hex strings into colours, makes random opaque colours and compares
 * colours by channel. The string parser normalises the prefix to "0x" and passes the value of the
 * digits to colorWithHex.
 */
#include "base/util/ZDRColorHelper.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace {
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}
} // namespace

QColor ZDRColorHelper::colorWithHex(quint32 hex, qreal alpha)
{
    QColor c;
    // Each byte is divided by 255, so 0x39B844 gives 57/255, 184/255 and 68/255; an alpha outside
    // 0..1 is clamped.
    c.setRgbF(float(((hex >> 16) & 0xFF) / 255.0), float(((hex >> 8) & 0xFF) / 255.0),
              float((hex & 0xFF) / 255.0), float(qBound<qreal>(0.0, alpha, 1.0)));
    return c;
}

std::optional<QColor> ZDRColorHelper::colorWithHexString(const QString &text, qreal alpha)
{
    QString s = text;
    if (s.startsWith(u'#'))
        s.replace(u"#"_s, u"0x"_s);
    if (s.startsWith(u"0X"))
        s.replace(u"0X"_s, u"0x"_s);
    // At most 8 characters leaves room for 6 digits after "0x", so the value never passes 24 bits.
    if (s.isEmpty() || s.size() > 8 || !s.startsWith(u"0x"))
        return std::nullopt;
    for (const QChar c : std::as_const(s)) {
        if (!c.isLetterOrNumber())
            return std::nullopt;
    }
    quint32 value = 0;
    qsizetype digits = 0;
    // Stops at the first non-hex character: "0x39G" reads as 0x39, and "0xG" has no digits and
    // gives nothing.
    for (qsizetype i = 2; i < s.size() && hexDigit(s.at(i)) >= 0; ++i, ++digits)
        value = value * 16 + quint32(hexDigit(s.at(i)));
    if (digits == 0)
        return std::nullopt;
    return colorWithHex(value, alpha);
}

QColor ZDRColorHelper::randomColor()
{
    auto *rng = QRandomGenerator::global();
    return QColor(rng->bounded(256), rng->bounded(256), rng->bounded(256));
}

bool ZDRColorHelper::isEqualToColor(const QColor &a, const QColor &b)
{
    return a.redF() == b.redF() && a.greenF() == b.greenF() && a.blueF() == b.blueF()
        && a.alphaF() == b.alphaF();
}
