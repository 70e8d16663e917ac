// What the windows read from outside, each through the window's own reader: the home's tab list
// (ZDRHomeViewController::readTabsReply and tabsOf, and each tab's page as the home loads it, on the
// service's host whatever the tab's "url" says), the lesson's picture upload reply
// (ZDRTutorViewController::uploadedImageUrl), and a page's bridge call, let through only from the
// main frame of a service page that is not on its way elsewhere (ZDRWebProfile::acceptsBridgeCall,
// with the page hosts' own trust), then read (ZDRPageBridge::bridgeCall) for the lesson's course id
// and the replay's page.
//
// Input: one selector byte. Replies: the body. Bridge calls: a flags byte (main frame, leaving),
// then the page's address up to the first line break, then the link.

#include "classroom/ZDRTutorViewController.h"
#include "platform/AppPaths.h"
#include "shell/ZDRHomeViewController.h"
#include "base/ZDRPageBridge.h"
#include "base/ZDRWebProfile.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRLogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {
QString blockerPath()
{
    return QDir::temp().filePath(u"zdr-fuzz-windowinputs-%1"_s.arg(QCoreApplication::applicationPid()));
}

std::optional<QJsonValue> parse(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject())
        return QJsonValue(doc.object());
    if (doc.isArray())
        return QJsonValue(doc.array());
    return std::nullopt;
}

void readTabs(const QByteArray &body)
{
    const auto reply = parse(body);
    if (!reply)
        return;
    const ZDRHomeViewController::TabsReply read = ZDRHomeViewController::readTabsReply(*reply);
    if (read.items.isEmpty() == read.failure.isEmpty())
        std::abort(); // tabs or a reason, never both nor neither
    const QJsonObject practice{{u"title"_s, u"我的练习"_s}, {u"tag"_s, ZDRHomeViewController::kPracticeTabTag}};
    const QList<QJsonObject> tabs = ZDRHomeViewController::tabsOf(read.items, practice);
    if (tabs.isEmpty() || tabs.size() > ZDRHomeViewController::kMaxTabs + 1 || !tabs.contains(practice))
        std::abort();
    const QString host = zdr::service::whiteboardHostURL();
    const QUrl base(host);
    for (const QJsonObject &tab : tabs) {
        const QUrl page = zdr::service::pageOnHost(host, zdr::json::text(tab, "url"_L1));
        if (page.isValid() && !zdr::service::isSameOrigin(page, base))
            std::abort(); // a tab's page never leaves the service's host
    }
}

void readUpload(const QByteArray &body)
{
    if (const auto reply = parse(body))
        (void)ZDRTutorViewController::uploadedImageUrl(*reply);
}

void readBridgeCall(const QByteArray &input)
{
    if (input.isEmpty())
        return;
    const bool isMainFrame = input.at(0) & 1;
    const bool leaving = input.at(0) & 2;
    const QByteArray rest = input.mid(1);
    const qsizetype newline = rest.indexOf('\n');
    const QUrl pageUrl(QString::fromUtf8(newline < 0 ? rest : rest.left(newline)));
    const QUrl link(QString::fromUtf8(newline < 0 ? QByteArray() : rest.mid(newline + 1)));
    const auto trusted = [](const QUrl &page) { return zdr::service::isServiceURL(page); };
    const bool accepted = ZDRWebProfile::acceptsBridgeCall(link, isMainFrame, pageUrl, leaving, trusted);
    if (accepted && (!isMainFrame || leaving || !trusted(pageUrl)))
        std::abort();
    if (!accepted)
        return;
    const auto call = ZDRPageBridge::bridgeCall(link);
    if (!call || !call->params)
        return;
    // What the two calls read: the lesson's course (a text only) and the replay's page.
    (void)call->params->value("course_id"_L1).isString();
    (void)zdr::json::text(*call->params, "target_url"_L1);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // A refused bridge call is logged: into a folder that cannot be made, so that the lines are dropped.
    QFile f(blockerPath());
    if (f.open(QIODevice::WriteOnly))
        f.close();
    std::atexit([] { QFile::remove(blockerPath()); });
    platform::AppPaths::setDocumentsDirForTesting(blockerPath() + u"/Documents"_s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    switch (data[0] % 3) {
    case 0:
        readTabs(input);
        break;
    case 1:
        readUpload(input);
        break;
    default:
        readBridgeCall(input);
        break;
    }
    ZDRLogManager::shareZDRLogManager().waitForWrites();
    return 0;
}
