/*
 * Turns the two knowledge-list replies into sections for the list and delivers them. fetch sends a
 * GET through the networking manager, reads the reply on a worker with the reader that was passed
 * in, and hands the result to the completion. Both readers check the envelope first and return no
 * list on a refusal. So a refusal and a failed transfer both reach the completion as no list with
 * a text.
 */
#include "practice/ZDRPracticeHomeViewModel.h"

#include "base/net/ZDRError.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRWorkerPool.h"

#include <QJsonArray>
#include <QJsonObject>

#include <utility>

using namespace Qt::StringLiterals;
namespace json = zdr::json;

namespace {
// The envelope's status; false when it is not 0 or there is none, with the text to show: the
// service's message, else the status table's text, else "请求失败". A refusal is never "no data".
bool statusIsSuccess(const QJsonValue &reply, QString *error)
{
    const QJsonObject meta = json::object(reply.toObject(), "meta"_L1);
    const std::optional<qint64> status = json::toInt64(meta.value("status"_L1));
    if (status && *status == 0)
        return true;
    // The text falls back in order. A nonzero status with an empty msg takes the status table's
    // text for that status, and no status with no msg gives 请求失败.
    if (error) {
        *error = json::text(meta, "msg"_L1);
        if (error->isEmpty())
            *error = status ? ZDRError::messageForStatus(*status) : u"请求失败"_s;
    }
    return false;
}

// Both readers take their items from the reply's data.items.
QJsonArray dataItems(const QJsonValue &reply)
{
    return json::array(json::object(reply.toObject(), "data"_L1), "items"_L1);
}
} // namespace

std::optional<ZDRPracticeKnowledgeSections> ZDRPracticeHomeViewModel::sectionsFromFlatReply(const QJsonValue &reply,
                                                                                           QString *error)
{
    if (!statusIsSuccess(reply, error))
        return std::nullopt;
    ZDRPracticeKnowledgeSection section;
    const QJsonArray items = dataItems(reply);
    // Only the first item's children are read. An empty items array still yields one section with
    // no rows, so success with nothing in it arrives as an empty list, not as an error.
    if (!items.isEmpty()) {
        const QJsonArray children = json::array(items.first().toObject(), "children"_L1);
        for (const QJsonValue &child : children) {
            // The cap counts rows already kept, so children that fromJson rejects do not use it
            // up.
            if (section.rows.size() >= ZDRReoprtKnowledgeModel::kMaxChildren)
                break;
            if (auto m = ZDRReoprtKnowledgeModel::fromJson(child))
                section.rows.append(*m);
        }
    }
    return ZDRPracticeKnowledgeSections{section};
}

std::optional<ZDRPracticeKnowledgeSections> ZDRPracticeHomeViewModel::sectionsFromV2Reply(const QJsonValue &reply,
                                                                                         QString *error)
{
    if (!statusIsSuccess(reply, error))
        return std::nullopt;
    ZDRPracticeKnowledgeSections sections;
    const QJsonArray groups = dataItems(reply);
    for (const QJsonValue &g : groups) {
        const QJsonObject group = g.toObject();
        // With two or more groups, each gets a tag section titled with its bounded name before its
        // chapters. With one group, no title section is added.
        if (groups.size() >= 2) {
            ZDRPracticeKnowledgeSection title;
            title.name = json::boundedText(group, "name"_L1, json::kMaxNameChars);
            title.tag = true;
            sections.append(title);
        }
        const QJsonArray chapters = json::array(group, "children"_L1);
        for (const QJsonValue &c : chapters) {
            // The cap is checked before each chapter and counts title sections too. Reaching it
            // returns at once, which drops the rest of this group and every later group.
            if (sections.size() >= ZDRReoprtKnowledgeModel::kMaxChildren)
                return sections;
            // A chapter that fromJson cannot read is skipped without a section.
            auto chapter = ZDRReoprtKnowledgeModel::fromJson(c);
            if (!chapter)
                continue;
            ZDRPracticeKnowledgeSection section;
            section.name = chapter->name();
            section.rows = chapter->children();
            section.model = *chapter;
            sections.append(section);
        }
    }
    return sections;
}

void ZDRPracticeHomeViewModel::fetchKnowledge(const QVariantMap &parameters, Completion completion)
{
    fetch(zdr::service::knowledgeListPath(), parameters, &sectionsFromFlatReply, std::move(completion));
}

void ZDRPracticeHomeViewModel::fetchKnowledgeV2(const QVariantMap &parameters, Completion completion)
{
    fetch(zdr::service::knowledgeListV2Path(), parameters, &sectionsFromV2Reply, std::move(completion));
}

void ZDRPracticeHomeViewModel::fetch(const QString &path, const QVariantMap &parameters, Reader reader,
                                     Completion completion)
{
    // The completion is shared by the success and failure callbacks. It is tested before each
    // call, so an empty completion only sends the request.
    auto shared = std::make_shared<Completion>(std::move(completion));
    ZDRNetworkingManager::ZDRNetManagerInstance()->get(
        path, parameters, this,
        [this, shared, reader](ZDRNetTask *, const QJsonValue &reply) {
            // A list at its caps is hundreds of thousands of points to read, a good part of a
            // second: read on a worker.
            ZDRWorkerPool::run(
                this,
                [reply, reader] {
                    // Runs on the worker, touching only the captured reply and the static reader.
                    QString error;
                    auto sections = reader(reply, &error);
                    return std::make_pair(std::move(sections), std::move(error));
                },
                [shared](std::pair<std::optional<ZDRPracticeKnowledgeSections>, QString> read) {
                    // On success the error text is cleared. On a refusal the list is absent and
                    // the reader's text is passed on.
                    if (*shared)
                        (*shared)(read.first, read.first ? QString() : read.second);
                    // A list the completion dropped (a newer one was asked for) is let go of
                    // elsewhere too; one it kept only loses a share.
                    ZDRWorkerPool::release(std::move(read));
                });
        },
        [shared](ZDRNetTask *, const ZDRError &error) {
            // Transfer failures never reach a reader. A service failure gets
            // kZDRServiceFailureText, and any other failure gets 请求失败.
            if (*shared)
                (*shared)(std::nullopt, error.isServiceFailure() ? QString::fromUtf16(kZDRServiceFailureText)
                                                                 : u"请求失败"_s);
        });
}
