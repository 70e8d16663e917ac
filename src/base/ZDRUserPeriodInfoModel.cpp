/*
 * Serializes a ZDRUserPeriodInfoModel to a compact JSON object and reads it back, using the same
 * underscore-prefixed keys in both directions. Texts are written only when not null and read only
 * when stored as strings, while both counts are always written.
 */
#include "base/ZDRUserPeriodInfoModel.h"

#include "base/util/ZDRJson.h"

using namespace Qt::StringLiterals;

namespace {
// 1 << 16 is 65536 bytes; unarchive refuses anything larger before parsing.
constexpr qsizetype kMaxArchiveBytes = 1 << 16;

void putText(QJsonObject &o, QLatin1StringView key, const QString &v)
{
    if (!v.isNull())
        o.insert(key, v);
}

void readText(const QJsonObject &o, QLatin1StringView key, QString &out)
{
    const QJsonValue v = o.value(key);
    if (v.isString())
        out = v.toString();
}
} // namespace

QByteArray ZDRUserPeriodInfoModel::archive() const
{
    QJsonObject o;
    putText(o, "_tutoredPeriodUrl"_L1, m_tutoredPeriodUrl);
    putText(o, "_periodUrl"_L1, m_periodUrl);
    putText(o, "_tutoredDescription"_L1, m_tutoredDescription);
    putText(o, "_remainDescription"_L1, m_remainDescription);
    o.insert("_tutoredNum"_L1, m_tutoredNum);
    o.insert("_remainNum"_L1, m_remainNum);
    return zdr::json::compact(o);
}

std::optional<ZDRUserPeriodInfoModel> ZDRUserPeriodInfoModel::unarchive(const QByteArray &bytes)
{
    // Empty bytes or more than kMaxArchiveBytes give nullopt without parsing, and so does input
    // that is not a JSON object.
    if (bytes.isEmpty() || bytes.size() > kMaxArchiveBytes)
        return std::nullopt;
    const auto parsed = zdr::json::parseObject(bytes);
    if (!parsed)
        return std::nullopt;
    ZDRUserPeriodInfoModel m;
    readText(*parsed, "_tutoredPeriodUrl"_L1, m.m_tutoredPeriodUrl);
    readText(*parsed, "_periodUrl"_L1, m.m_periodUrl);
    readText(*parsed, "_tutoredDescription"_L1, m.m_tutoredDescription);
    readText(*parsed, "_remainDescription"_L1, m.m_remainDescription);
    // Both counts are assigned from zdr::json::int64 unconditionally, unlike readText, which
    // leaves a field untouched when its entry is not a string.
    m.m_tutoredNum = zdr::json::int64(*parsed, "_tutoredNum"_L1);
    m.m_remainNum = zdr::json::int64(*parsed, "_remainNum"_L1);
    return m;
}
