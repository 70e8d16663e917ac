/*
 * Builds a knowledge point tree from JSON, reading "children" recursively and passing the depth
 * down.
 */
#include "practice/ZDRReoprtKnowledgeModel.h"

#include "base/util/ZDRJson.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;
namespace json = zdr::json;

std::optional<ZDRReoprtKnowledgeModel> ZDRReoprtKnowledgeModel::fromJson(const QJsonValue &value, int depth)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ZDRReoprtKnowledgeModel m;
    m.m_knowledgeId = json::uint64(o, "id"_L1);
    m.m_name = json::boundedText(o, "name"_L1, json::kMaxNameChars);
    m.m_subject = json::boundedText(o, "subject"_L1, json::kMaxNameChars);
    m.m_grade = json::boundedText(o, "grade"_L1, json::kMaxNameChars);
    // Children are read only below kMaxDepth. The root is depth 0, so at most nine levels are kept
    // and entries at depth 8 stay leafless.
    if (depth < kMaxDepth) {
        const QJsonArray children = json::array(o, "children"_L1);
        for (const QJsonValue &child : children) {
            // The cap counts kept children, so skipped non-object entries do not use it up.
            if (m.m_children.size() >= kMaxChildren)
                break;
            if (auto c = fromJson(child, depth + 1))
                m.m_children.append(*c);
        }
    }
    return m;
}
