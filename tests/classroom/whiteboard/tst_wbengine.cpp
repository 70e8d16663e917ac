/*
 * Drives ZDRWBSocketEngine against RecordingSink, a ZDRWBFrameSink that stores each written frame
 * with its tag, reshapes messages into a packet form and collects the images handed to sendImage.
 * Each send builds a frame of a 16-byte header followed by a compact JSON body; the tests read the
 * header back with ZDRWBPackModel::readHeader and the body with bodyOf. They check tags, exact key
 * sets, the order of message ids, the join and connect packs the engine retains until their write
 * completes, and refusal of values JSON cannot hold. Several tests also read the log file through
 * logContents to check what the engine writes there and that token values never reach it.
 */
#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/whiteboard/ZDRWBPackModel.h"
#include "classroom/whiteboard/ZDRWBSocketEngine.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRLogManager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {
// While connected is false writeFrame refuses and records nothing, which is how a send without a
// live connection is exercised.
struct RecordingSink : ZDRWBFrameSink
{
    bool connected = true;
    QList<std::pair<QByteArray, int>> frames;
    QList<QJsonObject> udpImages;
    // Records the frame bytes together with the tag the engine passed, then reports success.
    bool writeFrame(const QByteArray &frame, int tag) override
    {
        if (!connected)
            return false;
        frames.append({frame, tag});
        return true;
    }
    // Wraps the original message value in a one-element array whose packet carries fixed ids 5 and
    // sender 42, so the image test can find the element one level down.
    QJsonObject convertIndependenceTcpMessageToUdpMessage(const QJsonObject &message) override
    {
        QJsonObject copy = message;
        copy.insert("message"_L1, QJsonArray{QJsonObject{{"begin_id"_L1, 5},
                                                         {"end_id"_L1, 5},
                                                         {"packet_id"_L1, 5},
                                                         {"sender_id"_L1, u"42"_s},
                                                         {"message"_L1, message.value("message"_L1)}}});
        return copy;
    }
    void sendImage(const QJsonObject &packetForm) override { udpImages.append(packetForm); }
};

// Fixed values the expected bodies rely on: own id 42 appears as user_id or from_user_id, teacher
// id 7 as to_user_id, and record id 9001 as tutor_record_id or as the message of leave and
// disconnect, each written as text.
ZDRWBConnectionInfoModel record()
{
    ZDRWBConnectionInfoModel m;
    m.ownId = 42;
    m.teacherId = 7;
    m.sessionId = u"abc"_s;
    m.tutorRecordId = 9001;
    return m;
}

QJsonObject bodyOf(const QByteArray &frame)
{
    // Skips the 16-byte header; a body that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(frame.mid(16)).object();
}

QString logContents()
{
    // Waits for pending writes so lines logged just before are in the file; a file that cannot be
    // opened reads as empty, which makes the contains checks fail.
    ZDRLogManager::shareZDRLogManager().waitForWrites();
    QFile f(ZDRLogManager::shareZDRLogManager().fetchLogFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}
} // namespace

using Builder = std::function<bool(ZDRWBSocketEngine &, ZDRWBFrameSink *, const ZDRWBConnectionInfoModel &)>;
// Registered so that a builder lambda can be a QTest data column.
Q_DECLARE_METATYPE(Builder)

class TestWBEngine : public QObject
{
    Q_OBJECT
private slots:
    // Each packet: its tag, and every key with its exact JSON value (numbers stay numbers, ids
    // are texts). "message_id" is checked separately against the header.
    void controlPackets_data()
    {
        // Tags per packet: connect 110, invite 111, join 112, ready 113, heartbeat 116, leave 117,
        // disconnect 118, re_join 119 and re_connect 120; the message tag 115 is checked in the
        // later tests.
        QTest::addColumn<Builder>("build");
        QTest::addColumn<int>("tag");
        QTest::addColumn<QJsonObject>("expected");
        const QJsonValue ua = u"useragent://tarsel"_s, role = u"STUDENT"_s;
        QTest::newRow("connect") << Builder([](auto &e, auto *s, auto &m) { return e.sendConnect(s, m); }) << 110
                                 << QJsonObject{{u"action"_s, u"connect"_s},     {u"user_id"_s, u"42"_s},
                                                {u"session_id"_s, u"abc"_s},     {u"time_span"_s, u"10000"_s},
                                                {u"terminal_type"_s, u"2"_s},    {u"version"_s, 63},
                                                {u"support_data_protocol"_s, 3}, {u"user_agent"_s, ua},
                                                {u"role"_s, role}};
        // With no reconnect token set in the record, token is sent as an empty text rather than
        // left out.
        QTest::newRow("re_connect") << Builder([](auto &e, auto *s, auto &m) { return e.sendReConnect(s, m); })
                                    << 120
                                    << QJsonObject{{u"action"_s, u"re_connect"_s}, {u"user_id"_s, u"42"_s},
                                                   {u"session_id"_s, u"abc"_s},    {u"time_span"_s, u"10000"_s},
                                                   {u"terminal_type"_s, u"2"_s},   {u"version"_s, 63},
                                                   {u"support_data_protocol"_s, 3}, {u"user_agent"_s, ua},
                                                   {u"role"_s, role},              {u"token"_s, u""_s}};
        QTest::newRow("join") << Builder([](auto &e, auto *s, auto &m) { return e.sendJoin(s, m); }) << 112
                              << QJsonObject{{u"action"_s, u"join"_s},      {u"tutor_record_id"_s, u"9001"_s},
                                             {u"from_user_id"_s, u"42"_s},  {u"from_user_agent"_s, ua},
                                             {u"role"_s, role}};
        QTest::newRow("ready") << Builder([](auto &e, auto *s, auto &m) { return e.sendReady(s, m); }) << 113
                               << QJsonObject{{u"action"_s, u"ready"_s}, {u"from_user_id"_s, u"42"_s},
                                              {u"from_user_agent"_s, ua}, {u"role"_s, role}};
        QTest::newRow("heartbeat") << Builder([](auto &e, auto *s, auto &) { return e.sendHeartbeatPack(s); }) << 116
                                   << QJsonObject{{u"action"_s, u"heartbeat"_s}};
        // leave and disconnect carry the code passed in, here 0, and the tutor record id as their
        // message.
        QTest::newRow("leave") << Builder([](auto &e, auto *s, auto &m) { return e.sendLeave(s, 0, m); }) << 117
                               << QJsonObject{{u"action"_s, u"leave"_s},    {u"code"_s, 0},
                                              {u"message"_s, u"9001"_s},    {u"from_user_id"_s, u"42"_s},
                                              {u"from_user_agent"_s, ua},   {u"role"_s, role}};
        QTest::newRow("disconnect") << Builder([](auto &e, auto *s, auto &m) { return e.sendDisconnect(s, 0, m); })
                                    << 118
                                    << QJsonObject{{u"action"_s, u"disconnect"_s}, {u"code"_s, 0},
                                                   {u"message"_s, u"9001"_s},      {u"from_user_id"_s, u"42"_s}};
        // re_join is addressed to the teacher id and sends an empty session text.
        QTest::newRow("re_join") << Builder([](auto &e, auto *s, auto &m) { return e.sendRejoin(s, m); }) << 119
                                 << QJsonObject{{u"action"_s, u"re_join"_s},  {u"tutor_record_id"_s, u"9001"_s},
                                                {u"to_user_id"_s, u"7"_s},    {u"from_user_id"_s, u"42"_s},
                                                {u"session"_s, u""_s},        {u"user_agent"_s, ua},
                                                {u"role"_s, role}};
        QTest::newRow("invite") << Builder([](auto &e, auto *s, auto &m) { return e.sendInvite(s, m); }) << 111
                                << QJsonObject{{u"action"_s, u"invite"_s},     {u"to_user_id"_s, u"7"_s},
                                               {u"from_user_id"_s, u"42"_s},   {u"tutor_record_id"_s, u"9001"_s},
                                               {u"terminal_type"_s, u"2"_s},   {u"invite_data_protocol"_s, 2}};
    }
    void controlPackets()
    {
        QFETCH(Builder, build);
        QFETCH(int, tag);
        QFETCH(QJsonObject, expected);
        ZDRWBSocketEngine engine;
        RecordingSink sink;
        QVERIFY(build(engine, &sink, record()));
        QCOMPARE(sink.frames.size(), 1);
        QCOMPARE(sink.frames[0].second, tag);
        const QByteArray frame = sink.frames[0].first;
        const auto header = *ZDRWBPackModel::readHeader(frame);
        // Every control packet uses protocol version 2 and type 0, and the announced length covers
        // the body only.
        QCOMPARE(header.protocolVersion, 2);
        QCOMPARE(header.type, 0);
        QCOMPARE(header.msgLength, frame.size() - 16);
        QJsonObject body = bodyOf(frame);
        // Compact form: no blank outside strings.
        QCOMPARE(frame.mid(16), QJsonDocument(body).toJson(QJsonDocument::Compact));
        QVERIFY(body.value("message_id"_L1).isString());
        // take removes message_id so the rest can be compared whole with the row, which then
        // allows no extra or missing key.
        QCOMPARE(body.take("message_id"_L1).toString(), QString::number(header.msgId));
        QCOMPARE(body, expected);
    }

    void numbersRiseAndNegativeIdsKeepTheirSign()
    {
        ZDRWBSocketEngine engine;
        RecordingSink sink;
        ZDRWBConnectionInfoModel m = record();
        // A negative own id must be written with its minus sign.
        m.ownId = -5;
        m.imageUrl = u"http://127.0.0.1/x.png"_s;
        m.tokenForReconnect = u"secret-token"_s;
        engine.sendConnect(&sink, m);
        engine.sendInvite(&sink, m);
        engine.sendReConnect(&sink, m);
        const QJsonObject a = bodyOf(sink.frames[0].first), b = bodyOf(sink.frames[1].first);
        QCOMPARE(a.value("user_id"_L1).toString(), u"-5"_s);
        // Each send takes the next message id, so two consecutive frames differ by one both in the
        // body text and in the header.
        QCOMPARE(b.value("message_id"_L1).toString().toInt(), a.value("message_id"_L1).toString().toInt() + 1);
        QCOMPARE(ZDRWBPackModel::readHeader(sink.frames[1].first)->msgId,
                 ZDRWBPackModel::readHeader(sink.frames[0].first)->msgId + 1);
        // The invite row above, built without an image url, has no image_url key at all; with a
        // url set it is carried here.
        QCOMPARE(b.value("image_url"_L1).toString(), m.imageUrl);
        QCOMPARE(bodyOf(sink.frames[2].first).value("token"_L1).toString(), u"secret-token"_s);
        // The frame carries the token; the log never does.
        const QString log = logContents();
        // The reConnect send is logged under its own prefix, yet the token value stays out of the
        // log.
        QVERIFY(log.contains(u"发送reConnect:"_s));
        QVERIFY(!log.contains(u"secret-token"_s));
    }

    void withoutSocketNothingIsSent()
    {
        ZDRWBSocketEngine engine;
        RecordingSink sink;
        sink.connected = false;
        // A sink that refuses the write makes the send return false, and a null sink also gives
        // false.
        QVERIFY(!engine.sendHeartbeatPack(&sink));
        QVERIFY(!engine.sendConnect(nullptr, record()));
        QVERIFY(sink.frames.isEmpty());
        // The heartbeat that was not sent is still logged, under a separate prefix.
        QVERIFY(logContents().contains(u"未发送(无连接)发送heartBeatDic:"_s));
    }

    // A received body is logged as it came unless a key could be a token, escaped or not.
    void receivedBodiesAreLoggedWithoutTokens()
    {
        const QByteArray plain = R"({"action":"message_ack","code":0,"message_id":"12"})";
        // logReceived takes both the raw bytes and the parsed object; this body has no token key
        // and must appear verbatim, ended by a newline.
        ZDRWBSocketEngine::logReceived(plain, QJsonDocument::fromJson(plain).object());
        // The t of the key is a JSON escape in the raw bytes, so a check of the raw text alone
        // would miss it; the log shows the key unescaped with its value masked as ***.
        const QByteArray escaped = R"({"action":"join_ack","udp_\u0074oken":"s3cret-1","code":0})";
        ZDRWBSocketEngine::logReceived(escaped, QJsonDocument::fromJson(escaped).object());
        // A token key nested inside another object is masked too.
        const QByteArray nested = R"({"action":"connect_ack","data":{"token":"s3cret-2"},"code":0})";
        ZDRWBSocketEngine::logReceived(nested, QJsonDocument::fromJson(nested).object());
        const QString log = logContents();
        QVERIFY(log.contains(QString::fromUtf8(plain) + u'\n'));
        QVERIFY(!log.contains(u"s3cret"_s));
        QVERIFY(log.contains(u"\"udp_token\":\"***\""_s));
    }

    // Line breaks in a body, wherever they are, never start a line of their own in the log.
    void aReceivedBodyIsOneLogLine_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("between tokens") << QByteArray("{\"action\":\"message_ack\",\n\"code\":0,\"mark\":\"m1\"}");
        QTest::newRow("CR LF between tokens")
            << QByteArray("{\"action\":\"message_ack\",\r\n\"mark\":\"m2\"}\r\n");
        QTest::newRow("raw inside a string")
            << QByteArray("{\"action\":\"notice\",\"mark\":\"m3\",\"text\":\"a\n2026-01-01 forged\"}");
        QTest::newRow("escaped inside a string") << QByteArray(R"({"action":"notice","mark":"m4","text":"a\nb"})");
        QTest::newRow("with a token") << QByteArray("{\"action\":\"connect_ack\",\n\"token\":\"t\",\"mark\":\"m5\"}");
    }
    void aReceivedBodyIsOneLogLine()
    {
        QFETCH(QByteArray, body);
        // Only what this call appends is inspected, by cutting off the log as it was before.
        const QString before = logContents();
        ZDRWBSocketEngine::logReceived(body, QJsonDocument::fromJson(body).object());
        const QString added = logContents().mid(before.size());
        // Exactly one newline, at the end, and no carriage return, whether the break sat between
        // tokens, raw or escaped inside a string, or beside a token key.
        QCOMPARE(added.count(u'\n'), 1);
        QVERIFY(added.endsWith(u'\n'));
        QVERIFY(!added.contains(u'\r'));
        // The mark shows the body itself reached the log instead of being dropped.
        QVERIFY(added.contains(u"\"mark\":\"m"_s));
    }

    void retainedFramesAreReleasedWhenWritten()
    {
        ZDRWBSocketEngine engine;
        RecordingSink sink;
        engine.sendJoin(&sink, record());
        // After sendJoin the engine keeps the join pack with its frame data until a write of that
        // tag completes.
        QVERIFY(engine.wbJoinPack() && engine.wbJoinPack()->packData());
        // Completion of an unrelated tag leaves the join pack in place.
        engine.writeCompleted(ZDRWBSocketEngine::kTagHeartbeat);
        QVERIFY(engine.wbJoinPack());
        engine.writeCompleted(ZDRWBSocketEngine::kTagJoin);
        QVERIFY(!engine.wbJoinPack());
        // After sendConnect, completing a write tagged as reconnect leaves no connect pack
        // retained.
        engine.sendConnect(&sink, record());
        engine.writeCompleted(ZDRWBSocketEngine::kTagReConnect);
        QVERIFY(!engine.wbConnectPack());
    }

    void imageMessage_data()
    {
        QTest::addColumn<QString>("imageId");
        QTest::addColumn<QString>("url");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<bool>("sent");
        QTest::newRow("good") << u"img1"_s << u"http://127.0.0.1/a.png"_s << 0.0 << true;
        // A missing url, an empty id or an infinite rotation, which a JSON number cannot hold,
        // each make sendImage return false with nothing sent on either path.
        QTest::newRow("no url") << u"img1"_s << QString() << 0.0 << false;
        QTest::newRow("no id") << QString() << u"http://127.0.0.1/a.png"_s << 0.0 << false;
        QTest::newRow("not a JSON number") << u"img1"_s << u"http://127.0.0.1/a.png"_s << qInf() << false;
    }
    void imageMessage()
    {
        QFETCH(QString, imageId);
        QFETCH(QString, url);
        QFETCH(double, rotation);
        QFETCH(bool, sent);
        ZDRWBSocketEngine engine;
        RecordingSink sink;
        // The arguments are id, url, rectangle (x 1.5, y 2, w 30, h 40), rotation and page 3.
        const ZDRWBSocketSendImageData image(imageId, url, ZDRWBRect(1.5, 2, 30, 40), rotation, 3);
        // Even the no-url row reaches sendImage with an empty, not null, url.
        QCOMPARE(image.url.isNull(), false);
        // The last argument becomes the element's sender_id, written as text.
        QCOMPARE(engine.sendImage(&sink, &image, 42), sent);
        QCOMPARE(sink.frames.size(), sent ? 1 : 0);
        // A sent image goes out once as a TCP frame and once through the sink's sendImage.
        QCOMPARE(sink.udpImages.size(), sent ? 1 : 0);
        if (!sent)
            return;
        QCOMPARE(sink.frames[0].second, 115);
        const QJsonObject body = bodyOf(sink.frames[0].first);
        QCOMPARE(body.value("action"_L1).toString(), u"message"_s);
        const QJsonArray packets = body.value("message"_L1).toArray();
        QCOMPARE(packets.size(), 1);
        // The element itself is JSON text inside the single packet's message string, so it is
        // parsed a second time.
        const QJsonObject element =
            QJsonDocument::fromJson(packets[0].toObject().value("message"_L1).toString().toUtf8()).object();
        QCOMPARE(element.value("type"_L1).toString(), u"image"_s);
        QCOMPARE(element.value("canvas_id"_L1).toInt(), 3);
        QCOMPARE(element.value("sender_id"_L1).toString(), u"42"_s);
        const QJsonObject member = element.value("image"_L1).toObject();
        QCOMPARE(member.value("url"_L1).toString(), url);
        QCOMPARE(member.value("rect"_L1).toObject().value("x"_L1).toDouble(), 1.5);
        QCOMPARE(member.value("rect"_L1).toObject().value("h"_L1).toDouble(), 40.0);
        // The TCP body must be identical to the packet form handed to sendImage.
        QCOMPARE(sink.udpImages[0], body);
    }

    // The whole-line message: one TCP frame, tag 115, the line element as text inside
    // {"action", "message", "message_id"}, logged as "发送lineMessage:".
    void lineMessage_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("lastX");
        QTest::addColumn<bool>("sent");
        QTest::newRow("good") << 8.0 << 12.5 << true;
        // A NaN width or an infinite coordinate cannot be written as a JSON number, so the line is
        // refused and no frame is written.
        QTest::newRow("width not a JSON number") << qQNaN() << 12.5 << false;
        QTest::newRow("point not a JSON number") << 8.0 << qInf() << false;
    }
    void lineMessage()
    {
        QFETCH(double, width);
        QFETCH(double, lastX);
        QFETCH(bool, sent);
        ZDRWBSocketEngine engine;
        RecordingSink sink;
        // A null line is refused whatever the sink.
        QVERIFY(!engine.sendLine(&sink, nullptr, 42));
        // The arguments are points, color, width, eraser and page 2; the second point has a
        // negative y that must keep its sign.
        const ZDRWBSocketSendLineData line({QPointF(10, 20), QPointF(lastX, -21)}, u"#FF0000"_s, width, true, 2);
        QCOMPARE(engine.sendLine(&sink, &line, -42), sent);
        QCOMPARE(sink.frames.size(), sent ? 1 : 0);
        // Lines never go through the sink's image path.
        QVERIFY(sink.udpImages.isEmpty());
        if (!sent)
            return;
        QCOMPARE(sink.frames[0].second, 115);
        QJsonObject body = bodyOf(sink.frames[0].first);
        QCOMPARE(body.take("message_id"_L1).toString(),
                 QString::number(ZDRWBPackModel::readHeader(sink.frames[0].first)->msgId));
        const QString elementText = body.take("message"_L1).toString();
        // Once message_id and message are taken out only the action remains, so the body has
        // exactly these three keys.
        QCOMPARE(body, (QJsonObject{{u"action"_s, u"message"_s}}));
        const QJsonObject element = QJsonDocument::fromJson(elementText.toUtf8()).object();
        // The whole element is compared, so no key besides type, canvas_id, sender_id and line may
        // appear, and the sender id -42 stays a text with its sign.
        QCOMPARE(element, (QJsonObject{
            {u"type"_s, u"line"_s}, {u"canvas_id"_s, 2}, {u"sender_id"_s, u"-42"_s},
            {u"line"_s, QJsonObject{{u"eraser"_s, true}, {u"width"_s, 8}, {u"color"_s, u"#FF0000"_s},
                                    {u"points"_s, QJsonArray{QJsonObject{{u"x"_s, 10}, {u"y"_s, 20}},
                                                             QJsonObject{{u"x"_s, 12.5}, {u"y"_s, -21}}}}}}}));
        // The line send is logged under its own prefix.
        QVERIFY(logContents().contains(u"发送lineMessage:"_s));
    }
};

QTEST_GUILESS_MAIN(TestWBEngine)
#include "tst_wbengine.moc"
