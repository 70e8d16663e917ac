/*
 * Reads JSON values leniently into typed results: numbers may come as numbers or as trimmed
 * decimal text, and each reader gives nullopt when the value does not fit. Also cuts text without
 * splitting surrogate pairs, and parses or writes compact JSON.
 */
#include "base/util/ZDRJson.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace zdr::json {

namespace {
// 2^63 as a double: the first value that no longer fits a qint64.
constexpr double kTwo63 = 9223372036854775808.0;

QString trimmedText(const QJsonValue &v)
{
    return v.toString().trimmed();
}
} // namespace

std::optional<qint64> toInt64(const QJsonValue &v)
{
    if (v.isDouble()) {
        // QJsonValue keeps integers exactly when they came as integers in the text, and toInteger()
        // gives them as they are, or a double that holds a whole number inside the range; anything
        // else comes back as the fallback, which is itself a value such a number may have.
        constexpr qint64 kFallback = std::numeric_limits<qint64>::min();
        const qint64 n = v.toInteger(kFallback);
        // -2^63 is itself a valid result equal to the fallback, so it is told apart by its double
        // value; 1.5 yields the fallback and is refused.
        if (n != kFallback || v.toDouble() == -kTwo63)
            return n;
        return std::nullopt;
    }
    if (v.isString()) {
        bool ok = false;
        // Base 10 only: " 42 " gives 42, while "1e3" and "0x10" give nothing.
        const qint64 n = trimmedText(v).toLongLong(&ok, 10);
        if (ok)
            return n;
    }
    return std::nullopt;
}

std::optional<quint64> toUInt64(const QJsonValue &v)
{
    if (v.isDouble()) {
        const QVariant var = v.toVariant();
        // Integers that fit a qint64 arrive as LongLong; larger whole doubles below 2^64, such as
        // 1.8e19, take the double path.
        if (var.typeId() == QMetaType::LongLong) {
            const qint64 n = var.toLongLong();
            if (n < 0)
                return std::nullopt;
            return quint64(n);
        }
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::trunc(d) != d || d < 0 || d >= 2 * kTwo63)
            return std::nullopt;
        return quint64(d);
    }
    if (v.isString()) {
        const QString t = trimmedText(v);
        // A leading minus is refused before parsing, so "-0" gives nothing too.
        if (t.startsWith(u'-'))
            return std::nullopt;
        bool ok = false;
        const quint64 n = t.toULongLong(&ok, 10);
        if (ok)
            return n;
    }
    return std::nullopt;
}

std::optional<double> toDouble(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = trimmedText(v).toDouble(&ok);
        // Text such as "inf" or "nan" is refused.
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt;
}

std::optional<QString> toText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        if (auto n = toInt64(v))
            return QString::number(*n);
        // Whole numbers print without a fraction (3.0 as "3"); others get 17 significant digits so
        // they read back as the same double, 0.1 as "0.10000000000000001".
        return QString::number(v.toDouble(), 'g', 17);
    }
    return std::nullopt;
}

QString bounded(const QString &text, qsizetype maxChars)
{
    if (maxChars < 0 || text.size() <= maxChars)
        return text;
    qsizetype end = maxChars;
    // With maxChars 3 on a text whose third and fourth characters form a surrogate pair, 2
    // characters are kept, so no half character is left.
    if (end > 0 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    return text.left(end);
}

std::optional<bool> toBool(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0;
    if (v.isString()) {
        // Case-insensitive after trimming; other words such as "yes" give nothing.
        const QString t = trimmedText(v).toLower();
        if (t == u"1" || t == u"true")
            return true;
        if (t == u"0" || t == u"false")
            return false;
    }
    return std::nullopt;
}

std::optional<QJsonObject> parseObject(const QByteArray &utf8)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    // A top-level array or any parse error gives nothing.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray &a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

} // namespace zdr::json
