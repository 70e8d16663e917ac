/*
 * Builds the JSON body of each control action and routes all of them through send. send packs the
 * body into a frame, hands it to the sink and logs it with tokens masked. Each send draws a fresh
 * number from ZDRWBSocketTool, which goes both into the body's "message_id" and into the frame
 * header. Connect, re_connect, invite, join, ready and re_join frames stay in engine-owned models
 * until writeCompleted sees their tag. Heartbeat, leave, disconnect and message frames are packed
 * into a model that lives only for the call. Received bodies are logged either raw, as one line,
 * or re-serialised with masking.
 */
#include "classroom/whiteboard/ZDRWBSocketEngine.h"

#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/whiteboard/ZDRWBElement.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketTool.h"
#include "base/util/ZDRLogManager.h"
#include "base/util/ZDRStringHelper.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {
// Ids go out as decimal strings, e.g. 42 becomes "42".
QString number(qint64 v)
{
    return QString::number(v);
}

// Declared ahead because masked and maskedObject call each other.
QJsonValue masked(const QJsonValue &v);

// The parameter is a copy, so the caller's object keeps its real tokens.
QJsonObject maskedObject(QJsonObject o)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        // Matches these keys at any depth and replaces the value whatever its type:
        // {"a":{"token":5}} logs as {"a":{"token":"***"}}.
        if (it.key() == "token"_L1 || it.key() == "udp_token"_L1)
            it.value() = u"***"_s;
        else if (it.value().isObject() || it.value().isArray())
            it.value() = masked(it.value());
    }
    return o;
}

QJsonValue masked(const QJsonValue &v)
{
    if (v.isObject())
        return maskedObject(v.toObject());
    // Each array element is masked in turn, so objects inside lists are covered too.
    if (v.isArray()) {
        QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i)
            a[i] = masked(a.at(i));
        return a;
    }
    return v;
}

// Shared by connect and re_connect; sendReConnect overwrites "action" and adds "token".
QJsonObject connectBody(const ZDRWBConnectionInfoModel &m, qint32 msgId)
{
    return QJsonObject{{"action"_L1, "connect"_L1},
                       {"user_id"_L1, number(m.ownId)},
                       {"session_id"_L1, m.sessionId},
                       {"time_span"_L1, "10000"_L1},
                       {"terminal_type"_L1, "2"_L1},
                       {"message_id"_L1, number(msgId)},
                       {"version"_L1, 63},
                       {"support_data_protocol"_L1, 3},
                       {"user_agent"_L1, ZDRWBSocketEngine::kUserAgent},
                       {"role"_L1, ZDRWBSocketEngine::kRole}};
}
} // namespace

QString ZDRWBSocketEngine::logText(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(maskedObject(o)).toJson(QJsonDocument::Compact));
}

void ZDRWBSocketEngine::logReceived(const QByteArray &utf8, const QJsonObject &parsed)
{
    // Every received body passes here: anchored on 'k' and 'u', which are rare in whiteboard
    // bodies, the search skips through them.
    if (ZDRStringHelper::containsAnchored(utf8, "token", 2) || ZDRStringHelper::containsAnchored(utf8, "\\u", 1))
        writeLogToDisk(logText(parsed));
    else
        writeUtf8LogToDisk(oneLogLine(utf8));
}

// Each line break grows the text by one byte: "a\nb" (3 bytes) becomes a\nb written with a
// backslash (4 bytes).
QByteArray ZDRWBSocketEngine::oneLogLine(const QByteArray &utf8)
{
    // One frame, one log line: a server that puts line breaks into a body (between its tokens, or
    // raw inside a string) must not be able to write lines of its own into the log.
    if (!utf8.contains('\n') && !utf8.contains('\r'))
        return utf8;
    QByteArray out;
    out.reserve(utf8.size() + 16);
    for (const char c : utf8) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Packs the body, offers the frame to the sink and logs the outcome. It returns whether the sink
// took the frame, and a null sink counts as not taken.
bool ZDRWBSocketEngine::send(ZDRWBFrameSink *sink, std::optional<ZDRWBPackModel> *retained,
                             const QJsonObject &packet, qint32 msgId, int tag, const QString &logPrefix)
{
    ZDRWBPackModel local;
    ZDRWBPackModel *model = &local;
    // A retained model is released by writeCompleted, so it is recreated here before reuse, and
    // the frame then outlives this call.
    if (retained) {
        if (!*retained)
            retained->emplace();
        model = &**retained;
    }
    model->wbPack(QString::fromUtf8(QJsonDocument(packet).toJson(QJsonDocument::Compact)), msgId);
    // Short-circuits on a null sink; the frame is still built so that it can be logged.
    const bool taken = sink && sink->writeFrame(*model->packData(), tag);
    if (taken)
        writeLogToDisk(logPrefix + logText(packet));
    else
        writeLogToDisk(u"未发送(无连接)"_s + logPrefix + logText(packet));
    return taken;
}

bool ZDRWBSocketEngine::sendConnect(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model)
{
    // The id is drawn before the body is built, so the body's "message_id" and the header's msgId
    // are the same number.
    const qint32 id = ZDRWBSocketTool::getIncrementMsgID();
    return send(sink, &m_connect, connectBody(model, id), id, kTagConnect, u"发送connect:"_s);
}

bool ZDRWBSocketEngine::sendReConnect(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model)
{
    const qint32 id = ZDRWBSocketTool::getIncrementMsgID();
    QJsonObject body = connectBody(model, id);
    // insert replaces the "connect" action set by connectBody instead of adding a second key.
    body.insert("action"_L1, "re_connect"_L1);
    // An unset token goes out as an empty string.
    body.insert("token"_L1, model.tokenForReconnect.isNull() ? u""_s : model.tokenForReconnect);
    return send(sink, &m_connect, body, id, kTagReConnect, u"发送reConnect:"_s);
}

bool ZDRWBSocketEngine::sendJoin(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model)
{
    const qint32 id = ZDRWBSocketTool::getIncrementMsgID();
    const QJsonObject body{{"action"_L1, "join"_L1},
                           {"tutor_record_id"_L1, number(model.tutorRecordId)},
                           {"from_user_id"_L1, number(model.ownId)},
                           {"message_id"_L1, number(id)},
                           {"from_user_agent"_L1, kUserAgent},
                           {"role"_L1, kRole}};
    return send(sink, &m_join, body, id, kTagJoin, u"发送joinPackDic:"_s);
}

bool ZDRWBSocketEngine::sendReady(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model)
{
    const qint32 id = ZDRWBSocketTool::getIncrementMsgID();
    const QJsonObject body{{"action"_L1, "ready"_L1},
                           {"from_user_id"_L1, number(model.ownId)},
                           {"message_id"_L1, number(id)},
                           {"from_user_agent"_L1, kUserAgent},
                           {"role"_L1, kRole}};
    return send(sink, &m_ready, body, id, kTagReady, u"发送readyInfoDic:"_s);
}

bool ZDRWBSocketEngine::sendRejoin(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model)
{
    const qint32 id = ZDRWBSocketTool::getIncrementMsgID();
    // As with the token, an unset session is sent as "".
    const QJsonObject body{{"action"_L1, "re_join"_L1},
                           {"tutor_record_id"_L1, number(model.tutorRecordId)},
                           {"to_user_id"_L1, number(model.teacherId)},
                           {"from_user_id"_L1, number(model.ownId)},
                           {"message_id"_L1, number(id)},
                           {"session"_L1, model.sessionForReconnect.isNull() ? u""_s : model.sessionForReconnect},
                           {"user_agent"_L1, kUserAgent},
                           {"role"_L1, kRole}};
    return send(sink, &m_rejoin, body, id, kTagRejoin, u"发送rejoinInfoDic:"_s);
}

bool ZDRWBSocketEngine::sendInvite(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model)
{
    const qint32 id = ZDRWBSocketTool::getIncrementMsgID();
    QJsonObject body{{"action"_L1, "invite"_L1},
                     {"to_user_id"_L1, number(model.teacherId)},
                     {"from_user_id"_L1, number(model.ownId)},
                     {"tutor_record_id"_L1, number(model.tutorRecordId)},
                     {"message_id"_L1, number(id)},
                     {"terminal_type"_L1, "2"_L1},
                     {"invite_data_protocol"_L1, 2}};
    // "image_url" is left out entirely when there is no URL.
    if (!model.imageUrl.isEmpty())
        body.insert("image_url"_L1, model.imageUrl);
    return send(sink, &m_invite, body, id, kTagInvite, u"发送inviteInfoDic:"_s);
}

bool ZDRWBSocketEngine::sendHeartbeatPack(ZDRWBFrameSink *sink)
{
    const qint32 id = ZDRWBSocketTool::getIncrementMsgID();
    const QJsonObject body{{"action"_L1, "heartbeat"_L1}, {"message_id"_L1, number(id)}};
    // A null retained pointer packs into a local model, so nothing is kept for writeCompleted.
    return send(sink, nullptr, body, id, kTagHeartbeat, u"发送heartBeatDic:"_s);
}

bool ZDRWBSocketEngine::sendLeave(ZDRWBFrameSink *sink, qint32 leaveCode, const ZDRWBConnectionInfoModel &model)
{
    const qint32 id = ZDRWBSocketTool::getIncrementMsgID();
    // "message" carries the tutor record id as a string.
    const QJsonObject body{{"action"_L1, "leave"_L1},
                           {"message_id"_L1, number(id)},
                           {"code"_L1, leaveCode},
                           {"message"_L1, number(model.tutorRecordId)},
                           {"from_user_id"_L1, number(model.ownId)},
                           {"from_user_agent"_L1, kUserAgent},
                           {"role"_L1, kRole}};
    return send(sink, nullptr, body, id, kTagLeave, u"发送leaveDic:"_s);
}

bool ZDRWBSocketEngine::sendDisconnect(ZDRWBFrameSink *sink, qint32 disconnectCode,
                                       const ZDRWBConnectionInfoModel &model)
{
    const qint32 id = ZDRWBSocketTool::getIncrementMsgID();
    const QJsonObject body{{"action"_L1, "disconnect"_L1},
                           {"message_id"_L1, number(id)},
                           {"code"_L1, disconnectCode},
                           {"message"_L1, number(model.tutorRecordId)},
                           {"from_user_id"_L1, number(model.ownId)}};
    return send(sink, nullptr, body, id, kTagDisconnect, u"发送disconnect:"_s);
}

bool ZDRWBSocketEngine::sendImage(ZDRWBFrameSink *sink, const ZDRWBSocketSendImageData *image, qint64 senderId)
{
    // These checks run before an id is drawn, so a refused image uses no number; the null-sink
    // check further down comes after the draw.
    if (!image || image->imageId.isEmpty() || image->url.isEmpty())
        return false;
    const auto element = ZDRWBElement::imageElement(*image, senderId);
    if (!element)
        return false;
    const QString elementText = QString::fromUtf8(QJsonDocument(*element).toJson(QJsonDocument::Compact));
    const qint32 id = ZDRWBSocketTool::getIncrementMsgID();
    const QJsonObject message{{"action"_L1, "message"_L1}, {"message"_L1, elementText}, {"message_id"_L1, number(id)}};
    if (!sink)
        return false;
    // The same packet form goes out framed over TCP and then to the sink's UDP path. The UDP send
    // happens whether or not TCP took the frame, and the result reports TCP only.
    const QJsonObject packetForm = sink->convertIndependenceTcpMessageToUdpMessage(message);
    const bool taken = send(sink, nullptr, packetForm, id, kTagMessage, u"发送imageMessageDic:"_s);
    sink->sendImage(packetForm);
    return taken;
}

bool ZDRWBSocketEngine::sendLine(ZDRWBFrameSink *sink, const ZDRWBSocketSendLineData *line, qint64 senderId)
{
    if (!line)
        return false;
    const auto element = ZDRWBElement::lineElement(*line, senderId);
    if (!element)
        return false;
    const QString elementText = QString::fromUtf8(QJsonDocument(*element).toJson(QJsonDocument::Compact));
    const qint32 id = ZDRWBSocketTool::getIncrementMsgID();
    const QJsonObject message{{"action"_L1, "message"_L1}, {"message"_L1, elementText}, {"message_id"_L1, number(id)}};
    // There is no UDP copy here; the body is the plain message form, not the packet form.
    return send(sink, nullptr, message, id, kTagMessage, u"发送lineMessage:"_s);
}

// After a reset, the matching wb*Pack accessor returns nullptr until the next send recreates the
// model.
void ZDRWBSocketEngine::writeCompleted(int tag)
{
    switch (tag) {
    case kTagConnect:
    // Connect and re_connect share m_connect, so either tag releases it.
    case kTagReConnect:
        m_connect.reset();
        break;
    case kTagInvite:
        m_invite.reset();
        break;
    case kTagJoin:
        m_join.reset();
        break;
    case kTagReady:
        m_ready.reset();
        break;
    case kTagRejoin:
        m_rejoin.reset();
        break;
    // Message, heartbeat, leave and disconnect frames were never retained; these tags and any
    // unknown one change nothing.
    default:
        break;
    }
}
