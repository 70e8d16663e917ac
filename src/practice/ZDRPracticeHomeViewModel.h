#pragma once

// Sends the two knowledge-list requests of the practice home and turns their replies into the
// sections of its list, read on a worker. Keeps no state; callbacks run on the main thread while
// the view model lives.

#include "practice/ZDRReoprtKnowledgeModel.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// One section of the practice home's list: a chapter (primary grades), a grey group title
// (`tag`), or the one section of the flat list.
struct ZDRPracticeKnowledgeSection
{
    QString name;
    QList<ZDRReoprtKnowledgeModel> rows;
    bool tag = false;
    // The chapter itself; absent for a group title and for the flat list.
    std::optional<ZDRReoprtKnowledgeModel> model;
};
using ZDRPracticeKnowledgeSections = QList<ZDRPracticeKnowledgeSection>;

class ZDRPracticeHomeViewModel : public QObject
{
    Q_OBJECT
public:
    // No list means the service refused or the transfer failed; the text, never empty then, is
    // the service's "msg", else the status table's text for its status, else "服务器异常" for an
    // answer of no use (a 5xx, an HTML page, broken JSON), else "请求失败".
    using Completion = std::function<void(const std::optional<ZDRPracticeKnowledgeSections> &sections,
                                          const QString &error)>;

    using QObject::QObject;

    // The flat list of the secondary grades: one section holding the points of the first item.
    void fetchKnowledge(const QVariantMap &parameters, Completion completion);
    // The primary-school list: chapters, with a group title before each group when there are two
    // or more groups.
    void fetchKnowledgeV2(const QVariantMap &parameters, Completion completion);

    // The reply readers, on the whole reply (envelope included).
    static std::optional<ZDRPracticeKnowledgeSections> sectionsFromFlatReply(const QJsonValue &reply, QString *error);
    static std::optional<ZDRPracticeKnowledgeSections> sectionsFromV2Reply(const QJsonValue &reply, QString *error);

private:
    using Reader = std::optional<ZDRPracticeKnowledgeSections> (*)(const QJsonValue &, QString *);
    void fetch(const QString &path, const QVariantMap &parameters, Reader reader, Completion completion);
};
