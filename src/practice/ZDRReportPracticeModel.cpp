#include "practice/ZDRReportPracticeModel.h"

#include "shell/util/ZDRJson.h"

using namespace Qt::StringLiterals;
namespace json = zdr::json;

ZDRReportPracticeModel ZDRReportPracticeModel::fromJson(const QJsonObject &o)
{
    ZDRReportPracticeModel m;
    const QJsonArray items = json::array(o, "items"_L1);
    m.m_items.reserve(items.size());
    for (const QJsonValue &v : items) {
        if (v.isObject())
            m.m_items.append(ZDRReportPracticeItemModel::fromJson(v.toObject()));
    }
    m.m_practiceId = json::uint64(o, "practice_id"_L1);
    m.m_title = json::text(o, "title"_L1);
    m.m_subTitle = json::text(o, "subTitle"_L1);
    m.m_subject = json::text(o, "subject"_L1);
    m.m_grade = json::text(o, "grade"_L1);
    m.m_knowledge = json::text(o, "knowledge"_L1);
    m.m_location = json::int64(o, "location"_L1);
    return m;
}
