// Janus's messages as the media engine's signalling reads them: each text through JanusClient's
// own reading (the JSON, the kind, the answer to a request or the plugin's and the handle's
// events), and each event's plugin data and error read as the engine reads them (pluginData,
// errorOf). Nothing leaves the process: the client has no socket.
//
// Not reached here: what MediaRtcEngine makes of the events ("publishers", "attached", the JSEP's
// SDP, the candidates), which needs a session with Janus and GStreamer's pipelines for each input.
//
// Input: messages separated by NUL bytes.

#include "platform/media/JanusClient.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using platform::media::JanusClient;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JanusClient client;
    const auto read = [](const QJsonObject &message) {
        int code = 0;
        (void)JanusClient::errorOf(message, &code);
        (void)JanusClient::pluginData(message);
    };
    QObject::connect(&client, &JanusClient::pluginEvent, &client,
                     [&read](qint64, const QJsonObject &data, const QJsonObject &jsep) {
                         read(data);
                         (void)jsep.value(QStringLiteral("sdp")).toString();
                     });
    QObject::connect(&client, &JanusClient::handleEvent, &client,
                     [&read](qint64, const QString &, const QJsonObject &message) { read(message); });
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &text : input.split('\0'))
        client.receiveForTesting(QString::fromUtf8(text));
    return 0;
}
