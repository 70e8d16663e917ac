// The service's replies, each read the way its screen reads it after the HTTP client has checked
// and parsed the body: the lesson's connection information, the login reply with its
// "Www-Authenticate" token header, the knowledge point lists, the practice history, the submitted
// practice's result and the update check. Any bytes must read without a fault.
//
// Input: one selector byte, then for the login reply the header value up to the first line break,
// then the reply body.
#include "classroom/ZDRTutorCheck.h"
#include "classroom/ZDRWBConnectionInfoModel.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"
#include "practice/ZDRPracticeHistoryViewModel.h"
#include "practice/ZDRPracticeHomeViewModel.h"
#include "practice/ZDRReportPracticeResultViewModel.h"
#include "base/ZDRLoginManager.h"
#include "shell/ZDRUpdateCheck.h"
#include "base/net/ZDRConnectionManager.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

enum Reply : uint8_t { kConnectInfo, kLogin, kKnowledgeList, kKnowledgeListV2, kHistory, kResult, kUpdate, kCount };

void readConnectInfo(const QJsonValue &reply)
{
    const auto envelope = ZDRNetworkingManager::unpackEnvelope(reply, false);
    if (envelope.error) {
        (void)ZDRTutorCheck::refusalFor(envelope.error->code, envelope.error->message());
        return;
    }
    const QJsonObject data = envelope.value.toObject();
    const ZDRWBConnectionInfoModel record = ZDRWBConnectionInfoModel::fromConnectInfo(data);
    if (record.hasUsableEndpoint() && (record.port < 1 || record.port > 65535 || record.host.isEmpty()))
        std::abort();
    (void)ZDRTutorCheck::teacherModelFromResponse(data);
}

// The token the header names by the rule of the login: a JSON object's "token" text.
void readLogin(const QByteArray &header, const QJsonValue &reply)
{
    const ZDRLoginManager::LoginReply read = ZDRLoginManager::readLoginReply(reply);
    if (bool(read.error) == bool(read.user))
        std::abort(); // exactly one of the two
    if (!read.user)
        return;
    (void)read.user->archive();
    auto *utils = ZDRAppUtils::ZDRUtilsInstance();
    utils->saveJSONWebToken(QStringLiteral("{\"token\":\"before\"}"));
    utils->saveJSONWebToken(header.isEmpty() ? QVariant() : QVariant(QString::fromUtf8(header)));
    const auto object = zdr::json::parseObject(QString::fromUtf8(header).toUtf8());
    QString expected = QStringLiteral("before");
    if (object)
        expected = zdr::json::toText(object->value(QLatin1String("token"))).value_or(QString());
    if (header.isEmpty())
        expected = QStringLiteral("before");
    if (utils->loadJSONWebToken() != expected)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // The user record asks for the install id, which lives in the user defaults; the token goes
    // to a keychain in memory.
    platform::Defaults::setStandardForTesting(std::make_unique<platform::Defaults>(
        QDir::tempPath() + QStringLiteral("/zdr-fuzz-servicereplies/defaults.ini")));
    platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const Reply which = Reply(data[0] % kCount);
    QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QByteArray header;
    if (which == kLogin) {
        const qsizetype newline = input.indexOf('\n');
        header = newline < 0 ? QByteArray() : input.left(newline);
        input = newline < 0 ? input : input.mid(newline + 1);
    }
    static const QStringList accepted{QStringLiteral("application/json"), QStringLiteral("text/html"),
                                      QStringLiteral("text/json"), QStringLiteral("text/javascript"),
                                      QStringLiteral("text/plain")};
    QJsonValue reply;
    if (ZDRConnectionManager::parseReplyBody("application/json", input, accepted, &reply))
        return 0;
    QString error;
    switch (which) {
    case kConnectInfo:
        readConnectInfo(reply);
        break;
    case kLogin:
        readLogin(header, reply);
        break;
    case kKnowledgeList:
        (void)ZDRPracticeHomeViewModel::sectionsFromFlatReply(reply, &error);
        break;
    case kKnowledgeListV2:
        (void)ZDRPracticeHomeViewModel::sectionsFromV2Reply(reply, &error);
        break;
    case kHistory: {
        const auto envelope = ZDRNetworkingManager::unpackEnvelope(reply, false);
        ZDRPracticeHistorySections list = ZDRPracticeHistoryViewModel::sectionsFromData(envelope.value);
        ZDRPracticeHistoryViewModel::addNewDatas(list, ZDRPracticeHistoryViewModel::sectionsFromData(envelope.value));
        break;
    }
    case kResult: {
        const auto envelope = ZDRNetworkingManager::unpackEnvelope(reply, false);
        (void)ZDRReportPracticeResultViewModel::practiceInfoFromData(envelope.value);
        break;
    }
    case kUpdate:
        if (const auto offer = ZDRUpdateCheck::offerIn(reply)) {
            const QUrl target = ZDRUpdateCheck::downloadTarget(zdr::json::text(*offer, QLatin1String("update_url")));
            // The browser is only ever handed a web address.
            const QString scheme = target.scheme();
            if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                std::abort();
        }
        break;
    case kCount:
        break;
    }
    // The keychain in memory answers through the event loop.
    QCoreApplication::sendPostedEvents();
    return 0;
}
