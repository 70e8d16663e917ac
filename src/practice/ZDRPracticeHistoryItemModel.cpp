/*
 * Reads one submitted practice of the history's done list from the service's JSON and gives it a
 * title that falls back to the knowledge point's name.
 */
#include "practice/ZDRPracticeHistoryItemModel.h"

#include "base/util/ZDRJson.h"

using namespace Qt::StringLiterals;
namespace json = zdr::json;

std::optional<ZDRPracticeHistoryItemModel> ZDRPracticeHistoryItemModel::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ZDRPracticeHistoryItemModel m;
    if (auto t = json::toText(o.value("title"_L1)))
        m.m_title = json::bounded(*t, json::kMaxNameChars);
    m.m_knowledgeId = json::uint64(o, "id"_L1);
    m.m_rightCount = json::int64(o, "right_count"_L1);
    m.m_totalCount = json::int64(o, "total_count"_L1);
    m.m_grade = json::int64(o, "grade"_L1);
    m.m_subject = json::int64(o, "subject"_L1);
    m.m_point = json::boundedText(o, "point"_L1, json::kMaxNameChars);
    return m;
}

QString ZDRPracticeHistoryItemModel::title() const
{
    // The fallback is cached on the first read, so a later `setPoint` no longer changes the title.
    if (!m_title)
        m_title = m_point;
    return *m_title;
}
