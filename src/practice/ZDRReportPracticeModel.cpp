/*
 * Builds a practice from the reply's data object, keeping the questions in reply order.
 */
#include "practice/ZDRReportPracticeModel.h"

#include "base/util/ZDRJson.h"

#include <algorithm>

using namespace Qt::StringLiterals;
namespace json = zdr::json;

ZDRReportPracticeModel ZDRReportPracticeModel::fromJson(const QJsonObject &o)
{
    ZDRReportPracticeModel m;
    const QJsonArray items = json::array(o, "items"_L1);
    // The reservation is capped so that a huge "items" array cannot make it reserve more than
    // kMaxItems.
    m.m_items.reserve(std::min<qsizetype>(items.size(), kMaxItems));
    for (const QJsonValue &v : items) {
        if (m.m_items.size() >= kMaxItems)
            break;
        // Entries that are not objects are skipped and do not count toward the cap: 1500 object
        // entries keep the first 1000.
        if (v.isObject())
            m.m_items.append(ZDRReportPracticeItemModel::fromJson(v.toObject()));
    }
    m.m_practiceId = json::uint64(o, "practice_id"_L1);
    m.m_title = json::boundedText(o, "title"_L1, json::kMaxNameChars);
    m.m_subTitle = json::boundedText(o, "subTitle"_L1, json::kMaxNameChars);
    m.m_subject = json::boundedText(o, "subject"_L1, json::kMaxNameChars);
    m.m_grade = json::boundedText(o, "grade"_L1, json::kMaxNameChars);
    m.m_knowledge = json::boundedText(o, "knowledge"_L1, json::kMaxNameChars);
    m.m_location = json::int64(o, "location"_L1);
    return m;
}
