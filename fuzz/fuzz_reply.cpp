// Reply bodies from the service: the content-type check, the JSON parse and the envelope reading
// of the reactive forms. The first line of the input is the Content-Type header value.

#include "base/net/ZDRConnectionManager.h"
#include "base/net/ZDRNetworkingManager.h"

#include <QByteArray>
#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);
    static const QStringList accepted{QStringLiteral("application/json"), QStringLiteral("text/html"),
                                      QStringLiteral("text/json"), QStringLiteral("text/javascript"),
                                      QStringLiteral("text/plain")};
    QJsonValue reply;
    if (!ZDRConnectionManager::parseReplyBody(contentType, body, accepted, &reply)) {
        (void)ZDRNetworkingManager::unpackEnvelope(reply, false);
        (void)ZDRNetworkingManager::unpackEnvelope(reply, true);
    }
    return 0;
}
