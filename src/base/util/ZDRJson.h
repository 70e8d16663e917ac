#pragma once

// Lenient typed readers for JSON from the service, written once and used everywhere.
// A number or a decimal text counts as an integer; anything else is absent. 64-bit ids are read
// without a detour through floating point where the JSON text allows it.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace zdr::json {

// Integral numbers (and doubles that hold a whole number inside the range), or decimal text with an
// optional sign and surrounding blanks. Fractions, exponents, booleans, null and objects are absent.
std::optional<qint64> toInt64(const QJsonValue &v);
std::optional<quint64> toUInt64(const QJsonValue &v);
// Any number, or a text that parses fully as a number.
std::optional<double> toDouble(const QJsonValue &v);
// A text as it is, or a number written as decimal text (whole numbers without ".0"); else absent.
std::optional<QString> toText(const QJsonValue &v);
// true/false, a number (non-zero is true) or the texts "1"/"0"/"true"/"false".
std::optional<bool> toBool(const QJsonValue &v);

inline qint64 int64(const QJsonObject &o, QLatin1StringView key, qint64 fallback = 0)
{
    return toInt64(o.value(key)).value_or(fallback);
}
inline quint64 uint64(const QJsonObject &o, QLatin1StringView key, quint64 fallback = 0)
{
    return toUInt64(o.value(key)).value_or(fallback);
}
inline double number(const QJsonObject &o, QLatin1StringView key, double fallback = 0)
{
    return toDouble(o.value(key)).value_or(fallback);
}
inline QString text(const QJsonObject &o, QLatin1StringView key, const QString &fallback = {})
{
    return toText(o.value(key)).value_or(fallback);
}
inline bool boolean(const QJsonObject &o, QLatin1StringView key, bool fallback = false)
{
    return toBool(o.value(key)).value_or(fallback);
}
// Caps on texts from the service, by what the text is. A longer text is cut at its cap (never
// between the two halves of a surrogate pair): a label asked to lay out millions of characters
// holds the window for seconds, and a record holding them fills the defaults file.
inline constexpr qsizetype kMaxNameChars = 256; // a name, title or short code shown on one line
inline constexpr qsizetype kMaxLineChars = 4096; // a URL, an id text, a message of a few lines
// An HTML fragment shown in a page (a question, its options, its solution): generous for markup
// with pictures by URL, and small enough that handing it to the page stays within a frame or so.
inline constexpr qsizetype kMaxHtmlChars = 128 * 1024;
// The first maxChars characters of text (all of it when shorter).
QString bounded(const QString &text, qsizetype maxChars);
inline QString boundedText(const QJsonObject &o, QLatin1StringView key, qsizetype maxChars,
                           const QString &fallback = {})
{
    return bounded(text(o, key, fallback), maxChars);
}

inline QJsonObject object(const QJsonObject &o, QLatin1StringView key)
{
    return o.value(key).toObject();
}
inline QJsonArray array(const QJsonObject &o, QLatin1StringView key)
{
    return o.value(key).toArray();
}

// Parses a whole text as a JSON object; nullopt for anything else (array, scalar, bad JSON).
std::optional<QJsonObject> parseObject(const QByteArray &utf8);
// Compact JSON text of an object or array.
QByteArray compact(const QJsonObject &o);
QByteArray compact(const QJsonArray &a);

} // namespace zdr::json
