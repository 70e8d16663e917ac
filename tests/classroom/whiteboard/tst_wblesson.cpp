// A whole lesson's whiteboard protocol against the development server on loopback, and the
// server's fault scripts. Periods are shortened; nothing sleeps.

#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "classroom/whiteboard/ZDRWBSocketManagerDelegate.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "devservice/WhiteboardServer.h"
#include "base/util/ZDRAppUtils.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
struct Call
{
    QString method;
    QJsonObject body;
};

// Records every call; reports the audio/video channel joined as soon as it is asked to join.
class RecordingDelegate : public ZDRWBSocketManagerDelegate
{
public:
    explicit RecordingDelegate(ZDRWBSocketManager *m) : manager(m) {}
    ZDRWBSocketManager *manager;
    QList<Call> calls;
    std::function<void()> onReceiveTimeout; // the lesson's reconnect
    std::function<void()> onClassEnd;
    std::function<void()> onClassBegin;

    int count(const QString &method) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return c.method == method; }));
    }
    QStringList methods() const
    {
        QStringList out;
        for (const Call &c : calls)
            out.append(c.method);
        return out;
    }
    QList<QJsonObject> bodies(const QString &method) const
    {
        QList<QJsonObject> out;
        for (const Call &c : calls) {
            if (c.method == method)
                out.append(c.body);
        }
        return out;
    }

    void onWBSocketJoinChannel(const QString &channel) override
    {
        calls.append({u"join channel"_s, {{"channel"_L1, channel}}});
        QTimer::singleShot(0, manager, [m = manager] { m->LogicSendReady(); });
    }
    void onWBSocketDidConnect(const QJsonObject &b) override { calls.append({u"connect"_s, b}); }
    void onWBSocketDidReady(const QJsonObject &b) override { calls.append({u"ready"_s, b}); }
    void onWBSocketDidReadyAck(const QJsonObject &b) override { calls.append({u"ready_ack"_s, b}); }
    void onWBSocketDidMessage(const QJsonObject &b) override { calls.append({u"message"_s, b}); }
    void onWBSocketDidLeave(const QJsonObject &b) override { calls.append({u"leave"_s, b}); }
    void onWBSocketDidLeaveAck(const QJsonObject &b) override { calls.append({u"leave_ack"_s, b}); }
    void onWBSocketDidNotify(const QJsonObject &b) override { calls.append({u"notify"_s, b}); }
    void onCheckReceiveDataTimeout() override
    {
        calls.append({u"receive timeout"_s, {}});
        if (onReceiveTimeout)
            onReceiveTimeout();
    }
    void onWBConnectTimeout() override { calls.append({u"connect timeout"_s, {}}); }
    void onWBLogicRejoinTeacher() override { calls.append({u"rejoin teacher"_s, {}}); }
    void onWBLogicRejoinTimeout() override { calls.append({u"rejoin timeout"_s, {}}); }
    void resetRejoinCount() override { calls.append({u"reset rejoin count"_s, {}}); }
    void resetShowNetNotify() override { calls.append({u"reset net notify"_s, {}}); }
    void onWBSocketDidClassBegin(const QJsonObject &b) override
    {
        calls.append({u"class_begin"_s, b});
        if (onClassBegin)
            onClassBegin();
    }
    void onWBSocketDidClassEnd(const QJsonObject &b) override
    {
        calls.append({u"class_over"_s, b});
        if (onClassEnd)
            onClassEnd();
    }
    void onWBSocketDidJoinAck(const QJsonObject &b) override { calls.append({u"join_ack"_s, b}); }
    void onWBSocketDidReaceiveRole(const QJsonObject &b) override { calls.append({u"role"_s, b}); }
    void onWBSocketDidLeaveChannel(ZDRWBSocketManager *) override { calls.append({u"left channel"_s, {}}); }
};

QString elementOf(const QJsonObject &message)
{
    return message.value("message"_L1).toString();
}
} // namespace

class TestWBLesson : public QObject
{
    Q_OBJECT

    std::unique_ptr<WhiteboardServer> server;
    std::unique_ptr<ZDRWBSocketManager> manager;
    std::unique_ptr<RecordingDelegate> delegate;
    std::shared_ptr<ZDRWBConnectionInfoModel> record;

    void connectAndWaitReady()
    {
        manager->LogicConnectTeacher(record);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->count(u"ready_ack"_s) == 1, 15000);
    }

private slots:
    void initTestCase()
    {
        ZDRAppUtils::setCurrentUserIdProvider([] { return qint64(42); });
    }

    void init()
    {
        server = std::make_unique<WhiteboardServer>();
        QVERIFY(server->listen());
        manager = std::make_unique<ZDRWBSocketManager>();
        ZDRWBSocketManager::Timings t;
        t.connectDelayMs = 5;
        t.connectTimeoutMs = 20000;
        t.receiveCheckPeriodMs = 10;
        t.udpHeartbeatPeriodMs = 20;
        t.recordSecondMs = 10; // heartbeat 5 s -> 50 ms, receive time-out 30 s -> 300 ms
        manager->setTimingsForTesting(t);
        manager->setBackingScaleForTesting(1.0);
        delegate = std::make_unique<RecordingDelegate>(manager.get());
        manager->setDelegate(delegate.get());
        record = std::make_shared<ZDRWBConnectionInfoModel>();
        record->ownId = 42;
        record->teacherId = 7;
        record->sessionId = u"session-1"_s;
        record->tutorRecordId = 9001;
        record->host = server->host();
        record->port = server->tcpPort();
        // 3 s of test time, well clear of a loaded machine; the silence tests shorten it.
        record->heartbeatCheck = 300;
    }

    void cleanup()
    {
        delegate.reset();
        manager.reset();
        server.reset();
    }

    void wholeLesson()
    {
        connectAndWaitReady();
        QStringList handshake = server->actions();
        handshake.removeAll(u"heartbeat"_s);
        QCOMPARE(handshake.mid(0, 3), (QStringList{u"connect"_s, u"join"_s, u"ready"_s}));
        QCOMPARE(delegate->methods().mid(0, 4),
                 (QStringList{u"connect"_s, u"join channel"_s, u"join_ack"_s, u"ready_ack"_s}));
        QCOMPARE(delegate->calls[1].body.value("channel"_L1).toString(), u"9001"_s);
        QCOMPARE(delegate->bodies(u"ready_ack"_s).first().value("code"_L1).toInt(), 0);
        QTRY_COMPARE(delegate->count(u"ready"_s), 1); // the teacher's own "ready"
        QCOMPARE(record->tokenForReconnect, u"dev-reconnect-token"_s);
        const WhiteboardServer::Frame connect = server->frames().first();
        QCOMPARE(connect.version, 2);
        QCOMPARE(connect.json.value("message_id"_L1).toString(), QString::number(connect.msgId));
        QCOMPARE(connect.json.value("session_id"_L1).toString(), u"session-1"_s);

        // Heartbeats on both roads; the UDP header carries the first 16 bytes of the token.
        QTRY_VERIFY(server->actions().count(u"heartbeat"_s) >= 2);
        QTRY_VERIFY(server->clientUdpKnown());
        const WhiteboardServer::Datagram hb = server->datagrams().first();
        QCOMPARE(hb.bytes.size(), 32);
        QCOMPARE(hb.type, quint8(1));
        QCOMPARE(hb.token, QByteArray("dev-udp-token-0123456789").left(16));
        QVERIFY(qAbs(qint64(hb.timestamp) - QDateTime::currentSecsSinceEpoch()) < 60);

        // Teacher strokes: three packets over UDP, one duplicated and out of order, then the TCP copy.
        const QString element = WhiteboardServer::lineElement(1, {{1, 2}, {3, 4}, {5, 6}});
        const QStringList parts{element.left(10), element.mid(10, 10), element.mid(20)};
        server->sendTeacherMessage(100, parts, {2, 0, 0, 1}, true);
        QTRY_COMPARE(delegate->count(u"message"_s), 1);
        QCOMPARE(elementOf(delegate->bodies(u"message"_s).first()), element);
        // TCP first, UDP copy later.
        server->sendTeacherMessage(200, parts, {}, true);
        QTRY_COMPARE(delegate->count(u"message"_s), 2);
        server->sendTeacherMessage(200, parts, {0, 1, 2}, false);
        // A marker after both copies: once it is in, the copies have been seen.
        server->sendTeacherMessage(300, {u"{}"_s}, {0}, false);
        QTRY_COMPARE(delegate->count(u"message"_s), 3);
        server->sendTeacherMessage(400, {u"[]"_s}, {}, true);
        QTRY_COMPARE(delegate->count(u"message"_s), 4);
        const QList<QJsonObject> messages = delegate->bodies(u"message"_s);
        QCOMPARE(messages[2].value("begin_id"_L1).toInteger(), 300);
        QCOMPARE(messages[3].value("begin_id"_L1).toInteger(), 400);

        // The pupil's stroke: UDP packets, then the whole stroke over TCP.
        server->clearRecords();
        manager->beganToDrawLine({10, 10}, 1, false);
        for (int i = 1; i <= 120; ++i)
            manager->drawingLine({10.0 + i * 1.5, 10.0 + i * 0.75}, 3, u"#FF0000"_s, false);
        manager->setLineWidth(3, u"#FF0000"_s, false);
        manager->LogicSendLine();
        QTRY_VERIFY(server->actions().contains(u"message"_s));
        const auto strokeFrame = *std::find_if(server->frames().begin(), server->frames().end(),
                                               [](const auto &f) { return f.action() == "message"_L1; });
        QVERIFY(strokeFrame.json.value("message_id"_L1).isDouble());
        const QJsonArray packets = strokeFrame.json.value("message"_L1).toArray();
        QVERIFY(packets.size() >= 3);
        QList<WhiteboardServer::Datagram> data;
        QTRY_VERIFY((data = [&] {
                        QList<WhiteboardServer::Datagram> d;
                        for (const auto &g : server->datagrams())
                            if (g.type == 2)
                                d.append(g);
                        return d;
                    }())
                        .size()
                    == packets.size());
        for (int i = 0; i < packets.size(); ++i) {
            QCOMPARE(data[i].packet, packets[i].toObject());
            // At most 450 bytes but for the one point that crossed the limit.
            QVERIFY2(data[i].bytes.size() <= 450 + 40, qPrintable(QString::number(data[i].bytes.size())));
            QCOMPARE(packets[i].toObject().value("sender_id"_L1).toString(), u"42"_s);
        }
        QVERIFY(data.last().bytes.size() <= 450);

        // An image: its packet form over TCP and its packet over UDP.
        const ZDRWBSocketSendImageData image(u"img-1"_s, u"http://127.0.0.1/a.png"_s, ZDRWBRect(1, 2, 3, 4), 0, 1);
        QVERIFY(manager->LogicSendImage(image));
        QTRY_COMPARE(server->actions().count(u"message"_s), 2);

        // Lesson events.
        server->sendClassBegin();
        server->sendNotify(0);
        server->sendNotify(4);
        server->sendClassOver();
        QTRY_COMPARE(delegate->count(u"class_over"_s), 1);
        QCOMPARE(delegate->count(u"class_begin"_s), 1);
        QCOMPARE(delegate->count(u"notify"_s), 1);
        QCOMPARE(delegate->bodies(u"notify"_s).first().value("code"_L1).toInt(), 4);

        // Leaving: both frames reach the server before the connection closes.
        manager->LogicSendLeave();
        manager->LogicSendDisconnect();
        manager->LogicDisconnectTeacher();
        QCOMPARE(delegate->count(u"left channel"_s), 1);
        QVERIFY(!manager->isSocketConnected());
        QTRY_VERIFY(server->timeline().contains(u"closed"_s));
        const QStringList tl = server->timeline();
        QVERIFY(tl.indexOf(u"tcp:leave"_s) >= 0);
        QVERIFY(tl.indexOf(u"tcp:leave"_s) < tl.indexOf(u"tcp:disconnect"_s));
        QVERIFY(tl.indexOf(u"tcp:disconnect"_s) < tl.indexOf(u"closed"_s));
    }

    void framesSplitOrMerged_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("split at every byte") << int(WhiteboardServer::WriteMode::SplitEveryByte);
        QTest::newRow("merged") << int(WhiteboardServer::WriteMode::Merge);
    }
    void framesSplitOrMerged()
    {
        QFETCH(int, mode);
        connectAndWaitReady();
        server->setWriteMode(WhiteboardServer::WriteMode(mode));
        server->sendAll({QJsonObject{{"action"_L1, "class_begin"_L1}},
                         QJsonObject{{"action"_L1, "notify"_L1}, {"code"_L1, 4}},
                         QJsonObject{{"action"_L1, "class_over"_L1}}});
        // One byte per turn of the loop is slow on a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(delegate->count(u"class_over"_s), 1, 30000);
        const QStringList m = delegate->methods();
        QVERIFY(m.indexOf(u"class_begin"_s) < m.indexOf(u"notify"_s));
        QVERIFY(m.indexOf(u"notify"_s) < m.indexOf(u"class_over"_s));
    }

    // One body after the handshake and the delegate calls it causes ("" for none); a class_over
    // behind it shows that reading went on.
    void dispatch_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonValue>("code");
        const QJsonValue none(QJsonValue::Undefined);
        auto o = [](const char *text) {
            return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
        };
        QTest::newRow("ready_ack with the teacher") << o("{'action':'ready_ack','code':0,'user_id_list':['42','7']}")
                                                    << u"ready_ack"_s << QJsonValue(0);
        QTest::newRow("ready_ack without the teacher") << o("{'action':'ready_ack','user_id_list':['42']}")
                                                       << u"ready_ack"_s << QJsonValue(u"99999"_s);
        QTest::newRow("teacher id as a number does not count")
            << o("{'action':'ready_ack','user_id_list':[7]}") << u"ready_ack"_s << QJsonValue(u"99999"_s);
        QTest::newRow("refused ready_ack") << o("{'action':'ready_ack','code':3}") << u"ready_ack"_s << QJsonValue(3);
        QTest::newRow("recorder's ready") << o("{'action':'ready','from_user_id':'7','from_user_agent':'useragent://recorder'}")
                                          << QString() << none;
        QTest::newRow("parent's ready") << o("{'action':'ready','from_user_id':'55'}") << u"role"_s << none;
        QTest::newRow("teacher's ready") << o("{'action':'ready','from_user_id':'7'}") << u"ready"_s << none;
        QTest::newRow("teacher id as a number in ready") << o("{'action':'ready','from_user_id':7}") << u"role"_s << none;
        QTest::newRow("notify 0") << o("{'action':'notify','code':0}") << QString() << none;
        QTest::newRow("notify 1") << o("{'action':'notify','code':1}") << u"notify"_s << QJsonValue(1);
        QTest::newRow("code beyond 32 bits") << o("{'action':'notify','code':4294967296}") << u"notify"_s
                                             << QJsonValue(4294967296.0);
        QTest::newRow("refused connect_ack goes on reading") << o("{'action':'connect_ack','code':5}")
                                                             << u"connect"_s << QJsonValue(5);
        QTest::newRow("refused message_ack") << o("{'action':'message_ack','code':2}") << u"message"_s
                                             << QJsonValue(2);
        QTest::newRow("model_change") << o("{'action':'model_change','model':1}") << u"message"_s << none;
        QTest::newRow("leave") << o("{'action':'leave'}") << u"leave"_s << none;
        QTest::newRow("leave_ack") << o("{'action':'leave_ack'}") << u"leave_ack"_s << none;
        QTest::newRow("refused leave_ack goes on reading") << o("{'action':'leave_ack','code':9}") << QString()
                                                           << none;
        QTest::newRow("unknown action") << o("{'action':'charging','code':0}") << QString() << none;
    }
    void dispatch()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QString, method);
        QFETCH(QJsonValue, code);
        connectAndWaitReady();
        QTRY_COMPARE(delegate->count(u"ready"_s), 1);
        delegate->calls.clear();
        server->send(body);
        server->sendClassOver();
        QTRY_COMPARE(delegate->count(u"class_over"_s), 1);
        QStringList expected;
        if (!method.isEmpty())
            expected << method;
        expected << u"class_over"_s;
        QVERIFY2(delegate->methods() == expected, qPrintable(delegate->methods().join(u',')));
        if (!code.isUndefined())
            QCOMPARE(delegate->calls.first().body.value("code"_L1), code);
        QVERIFY(manager->isSocketConnected());
    }

    void badBodiesAreSkipped()
    {
        connectAndWaitReady();
        server->sendNonUtf8Body();
        server->sendNonObjectBody();
        // Ill-formed UTF-8 inside a text: an overlong form, an encoded surrogate, a cut sequence.
        // Only the well-formed notice reaches the lesson.
        for (const QByteArray &role : {QByteArray("\xc0\xaf"), QByteArray("\xed\xa0\x80"), QByteArray("\xe4\xb8"),
                                      QByteArray("\xe8\x80\x81\xe5\xb8\x88")})
            server->sendRaw(WhiteboardServer::frame("{\"action\":\"notify\",\"code\":1,\"role\":\"" + role + "\"}"));
        server->sendClassOver();
        QTRY_COMPARE(delegate->count(u"class_over"_s), 1);
        QCOMPARE(delegate->count(u"notify"_s), 1);
        QCOMPARE(delegate->calls.at(delegate->calls.size() - 2).body.value("role"_L1).toString(), u"老师"_s);
        QVERIFY(manager->isSocketConnected());
    }

    // A length the reader refuses aborts the connection and starts the lesson's reconnect.
    void badLengthAbortsAndReconnects_data()
    {
        QTest::addColumn<qint32>("length");
        QTest::newRow("above 16 MiB") << qint32(16 * 1024 * 1024 + 1);
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -5;
    }
    void badLengthAbortsAndReconnects()
    {
        QFETCH(qint32, length);
        delegate->onReceiveTimeout = [this] {
            manager->stopCheckTimeoutTimer();
            manager->LogicConnectTeacher(record);
        };
        connectAndWaitReady();
        server->sendLength(length);
        QTRY_COMPARE(delegate->count(u"receive timeout"_s), 1);
        QTRY_COMPARE(delegate->count(u"ready_ack"_s), 2);
        QCOMPARE(server->actions().count(u"connect"_s), 2);
    }

    // The record's periods as the session uses them: a heartbeat of 0 or less beats every 5 s and a
    // receive time-out of 0 or less is 30 s; positive values are taken as they are.
    void periodFallbacks_data()
    {
        QTest::addColumn<double>("heartbeat");
        QTest::addColumn<double>("heartbeatCheck");
        QTest::addColumn<int>("heartbeatMs");
        QTest::addColumn<double>("timeoutSeconds");
        QTest::newRow("both zero") << 0.0 << 0.0 << 50 << 30.0;
        QTest::newRow("both negative") << -1.0 << -1.0 << 50 << 30.0;
        QTest::newRow("given") << 2.0 << 45.0 << 20 << 45.0;
    }
    void periodFallbacks()
    {
        QFETCH(double, heartbeat);
        QFETCH(double, heartbeatCheck);
        QFETCH(int, heartbeatMs);
        QFETCH(double, timeoutSeconds);
        record->heartbeat = heartbeat;
        record->heartbeatCheck = heartbeatCheck;
        QCOMPARE(manager->heartbeatIntervalMsForTesting(), -1);
        manager->LogicConnectTeacher(record);
        QTRY_VERIFY(manager->isSocketConnected());
        QTRY_COMPARE(manager->heartbeatIntervalMsForTesting(), heartbeatMs);
        QCOMPARE(manager->heartBeatCheck(), timeoutSeconds);
    }

    void silenceIsReported()
    {
        record->heartbeatCheck = 30;
        connectAndWaitReady();
        server->setSilent(true);
        QTRY_COMPARE(delegate->count(u"receive timeout"_s), 1);
        // The silent connection is given up before the report, so that the lesson reconnects.
        QVERIFY(!manager->isSocketConnected());
        QTRY_COMPARE(server->timeline().count(u"closed"_s), 1);
        server->setSilent(false);
    }

    void droppedConnectionLeadsToReconnect()
    {
        record->heartbeatCheck = 30;
        delegate->onReceiveTimeout = [this] {
            QVERIFY(!manager->isSocketConnected());
            manager->stopCheckTimeoutTimer();
            manager->LogicConnectTeacher(record);
        };
        connectAndWaitReady();
        server->dropConnection();
        QTRY_VERIFY(!manager->isSocketConnected());
        QTRY_COMPARE(delegate->count(u"ready_ack"_s), 2);
        QCOMPARE(delegate->count(u"receive timeout"_s), 1);
    }

    // A connection that drops is reported at once, and the reconnect keeps trying, with growing
    // waits, for 1.5 times the server's limit of 20 seconds: a service back on its port within
    // that time gets the lesson back, one that is not is given up once. The reconnect time runs
    // on a virtual clock; the attempts themselves take real milliseconds.
    void reconnectFindsTheServiceAgain_data()
    {
        QTest::addColumn<int>("outageSeconds");
        QTest::addColumn<bool>("back");
        QTest::newRow("back after 25 s") << 25 << true;
        QTest::newRow("gone past 30 s") << 31 << false;
    }
    void reconnectFindsTheServiceAgain()
    {
        QFETCH(int, outageSeconds);
        QFETCH(bool, back);
        qint64 virtualMs = 0;
        manager->setClockForTesting([&virtualMs] { return virtualMs; });
        ZDRWBSocketManager::Timings t;
        t.connectDelayMs = 5;
        t.receiveCheckPeriodMs = 10;
        t.recordSecondMs = 10;
        t.rejoinPeriodMs = 1000; // virtual
        t.reconnectFirstWaitMs = 1;
        t.reconnectMaxWaitMs = 8;
        manager->setTimingsForTesting(t);
        record->heartbeatCheck = 1000; // the receive check would take 10 s: the drop itself is heard
        delegate->onReceiveTimeout = [this] { manager->LogicReconnectTeacher(record); };
        connectAndWaitReady();
        QCOMPARE(manager->reConnectMaxDuration(), 20);
        const quint16 tcpPort = server->tcpPort();
        const quint16 udpPort = server->udpPort();
        server.reset(); // the service goes down
        QTRY_COMPARE(delegate->count(u"receive timeout"_s), 1);
        QVERIFY(manager->isReconnectRunning());
        for (int s = 0; s < outageSeconds; s += 5) {
            const int before = manager->reconnectAttemptsForTesting();
            virtualMs += 5000;
            QTRY_VERIFY(manager->reconnectAttemptsForTesting() > before || !manager->isReconnectRunning());
        }
        if (!back) {
            QTRY_COMPARE(delegate->count(u"rejoin timeout"_s), 1);
            QVERIFY(!manager->isReconnectRunning());
            QVERIFY(manager->reconnectAttemptsForTesting() > 6); // the waits grew to their ceiling
            return;
        }
        server = std::make_unique<WhiteboardServer>();
        QVERIFY(server->listen(tcpPort, udpPort));
        QTRY_COMPARE(delegate->count(u"ready_ack"_s), 2);
        QVERIFY(!manager->isReconnectRunning());
        QCOMPARE(delegate->count(u"rejoin timeout"_s), 0);
        QCOMPARE(delegate->count(u"receive timeout"_s), 1);
        QCOMPARE(server->actions().mid(0, 3), (QStringList{u"connect"_s, u"join"_s, u"ready"_s}));
    }

    // Strokes drawn with no connection, or whose acknowledgement the drop took, wait; the replay
    // of the history tells which the server holds, and the others go out once on the new one.
    void unacknowledgedStrokesGoOutOnceAfterTheReplay()
    {
        record->heartbeatCheck = 1000;
        connectAndWaitReady();
        QVERIFY(manager->settleStrokesAfterReplay(true).toDraw.isEmpty()); // the first replay
        auto stroke = [this](double y) {
            auto board = std::make_shared<ZDRWBSocketSendLineData>(QList<QPointF>{{1, y}}, u"#000000"_s, 8, false, 1);
            manager->beganToDrawLine({1, y}, 1, false);
            manager->drawingLine({2, y}, 8, u"#000000"_s, false);
            manager->LogicSendLine(board);
            return board;
        };
        auto strokeFrames = [this] {
            QList<WhiteboardServer::Frame> out;
            for (const auto &f : server->frames()) {
                if (f.action() == "message"_L1)
                    out.append(f);
            }
            return out;
        };
        stroke(10);
        QTRY_COMPARE(strokeFrames().size(), 1);
        QTRY_COMPARE(manager->strokeOutbox().size(), 0); // acknowledged

        // Received by the server, but the connection goes before the ack comes back. (A heartbeat
        // can come in between: the server goes silent at the stroke's frame, not at the next one.)
        const auto silence = connect(server.get(), &WhiteboardServer::frameReceived, this,
                                     [this](const WhiteboardServer::Frame &f) {
                                         if (f.action() == "message"_L1)
                                             server->silenceCurrentConnection();
                                     });
        const auto stored = stroke(20);
        QTRY_COMPARE(strokeFrames().size(), 2);
        disconnect(silence);
        server->dropConnection();
        QTRY_COMPARE(delegate->count(u"receive timeout"_s), 1); // heard at once
        const auto offline = stroke(30); // no connection: kept, not sent
        QCOMPARE(manager->strokeOutbox().size(), 2);
        manager->LogicConnectTeacher(record);
        QTRY_COMPARE(delegate->count(u"ready_ack"_s), 2);
        QCOMPARE(strokeFrames().size(), 2); // nothing goes out again before the replay

        // The history holds the one the server received.
        const QByteArray storedKey =
            ZDRWBStrokeOutbox::elementKeysOfBody(manager->strokeOutbox().strokes().first().body).values().first();
        manager->noteHistoryElement(QJsonDocument::fromJson(storedKey).object());
        const ZDRWBStrokeOutbox::Settled settled = manager->settleStrokesAfterReplay(true);
        QCOMPARE(settled.toDraw.size(), 1);
        QCOMPARE(settled.toDraw.first().get(), offline.get());
        QVERIFY(settled.ownRecords.contains(stored.get()));
        QTRY_COMPARE(strokeFrames().size(), 3);
        QTRY_COMPARE(manager->strokeOutbox().size(), 0);
        // The one sent again is the offline stroke, as first built.
        const QJsonArray packets = strokeFrames().last().json.value("message"_L1).toArray();
        QVERIFY(packets.first().toObject().value("message"_L1).toString().contains("\"y\":30"_L1));
    }

    // Nothing in the lesson starts it, but reconnect mode works as a whole: a quick new connection
    // that sends "re_connect" with the token of the last "connect_ack", a drop reported as a rejoin,
    // and a rejoin timer that gives up after 1.5 times the server's limit of 20 ticks.
    void dormantReconnect()
    {
        ZDRWBSocketManager::Timings t;
        t.connectDelayMs = 5;
        t.connectTimeoutMs = 20000;
        t.receiveCheckPeriodMs = 10;
        t.udpHeartbeatPeriodMs = 20;
        t.recordSecondMs = 10;
        t.rejoinPeriodMs = 5;
        manager->setTimingsForTesting(t);
        server->options().reconnectToken = u"rejoin-token"_s;
        connectAndWaitReady();
        QCOMPARE(record->tokenForReconnect, u"rejoin-token"_s);

        manager->setNeedReConnect(true);
        server->clearRecords();
        manager->LogicStartReconnect(record);
        QVERIFY(manager->reConnecting());
        QTRY_VERIFY(std::any_of(server->frames().begin(), server->frames().end(),
                                [](const WhiteboardServer::Frame &f) { return f.action() == u"re_connect"_s; }));
        const auto first = std::find_if(server->frames().begin(), server->frames().end(),
                                        [](const WhiteboardServer::Frame &f) { return !f.action().isEmpty(); });
        QCOMPARE(first->action(), u"re_connect"_s);
        QCOMPARE(first->json.value("token"_L1).toString(), u"rejoin-token"_s);
        QCOMPARE(delegate->count(u"reset rejoin count"_s), 1);
        QCOMPARE(delegate->count(u"reset net notify"_s), 1);

        QTRY_COMPARE(delegate->count(u"rejoin timeout"_s), 1);
        QTest::qWait(50);
        QCOMPARE(delegate->count(u"rejoin timeout"_s), 1); // the timer has stopped

        server->dropConnection();
        QTRY_COMPARE(delegate->count(u"rejoin teacher"_s), 1);
        manager->setNeedReConnect(false);
    }

    void serverThatNeverAcceptsTimesOut()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        record->port = closed.serverPort();
        closed.close();
        ZDRWBSocketManager::Timings t;
        t.connectDelayMs = 5;
        t.connectTimeoutMs = 200;
        manager->setTimingsForTesting(t);
        manager->LogicConnectTeacher(record);
        QTRY_COMPARE(delegate->count(u"connect timeout"_s), 1);
        QCOMPARE(delegate->count(u"connect"_s), 0);
    }

    void noticeDoesNotStopTheConnectTimeout()
    {
        server->options().answerJoin = false;
        ZDRWBSocketManager::Timings t;
        t.connectDelayMs = 5;
        t.connectTimeoutMs = 300;
        t.recordSecondMs = 1000;
        manager->setTimingsForTesting(t);
        manager->LogicConnectTeacher(record);
        QTRY_COMPARE(delegate->count(u"connect"_s), 1);
        server->sendNotify(1, u"TEACHER"_s, u"7"_s);
        QTRY_COMPARE(delegate->count(u"notify"_s), 1);
        QTRY_COMPARE(delegate->count(u"connect timeout"_s), 1);
    }

    void udpPortOutsideRangeStartsNoChannel_data()
    {
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("named");
        QTest::newRow("absent") << qint64(0) << false;
        QTest::newRow("zero") << qint64(0) << true;
        QTest::newRow("above 65535") << qint64(65536 + 5) << true;
    }
    void udpPortOutsideRangeStartsNoChannel()
    {
        QFETCH(qint64, port);
        QFETCH(bool, named);
        server->options().udpInJoinAck = named;
        server->options().udpPortOverride = port;
        connectAndWaitReady();
        QCOMPARE(delegate->count(u"join channel"_s), 1);
        QVERIFY(!manager->isUdpChannelUsable());
        // Strokes still reach the server over TCP.
        manager->beganToDrawLine({1, 1}, 0, false);
        manager->LogicSendLine();
        QTRY_VERIFY(server->actions().contains(u"message"_s));
        QVERIFY(server->datagrams().isEmpty());
    }

    // The channel's socket listens on the address that faces the server only, and takes the
    // lesson's datagrams only: one from the server's address with another token is dropped.
    void udpTakesTheLessonsTokenOnTheFacingAddress()
    {
        connectAndWaitReady();
        QTRY_VERIFY(server->clientUdpKnown());
        QCOMPARE(manager->udpLocalAddress(), QHostAddress(QHostAddress::LocalHost));
        const QByteArray token = server->options().udpToken;
        auto datagram = [](const QByteArray &t, qint64 beginId) {
            const QJsonObject packet{{"begin_id"_L1, beginId}, {"end_id"_L1, beginId}, {"packet_id"_L1, beginId},
                                     {"sender_id"_L1, "7"_L1}, {"message"_L1, WhiteboardServer::lineElement(1, {{1, 1}, {2, 2}})}};
            return WhiteboardServer::udpDatagram(t, 2, 1, QJsonDocument(packet).toJson(QJsonDocument::Compact));
        };
        QByteArray other = token.left(16);
        other[3] = char(other[3] ^ 1);
        server->sendUdpToClient(datagram(other, 700));
        server->sendUdpToClient(datagram(token.left(15), 701)); // the token cut short by a byte
        server->sendUdpToClient(datagram(token, 702)); // the header keeps the first 16 bytes
        QTRY_COMPARE(delegate->count(u"message"_s), 1);
        // Sent first, the other two would have been the first delivered.
        QCOMPARE(delegate->bodies(u"message"_s).first().value("begin_id"_L1).toInteger(), 702);
    }

    // A delegate that runs an event loop of its own (a prompt, say) while more frames arrive: the
    // frames already read and the ones that came meanwhile all reach it once, in order.
    void delegateWithItsOwnEventLoop()
    {
        connectAndWaitReady();
        delegate->onClassBegin = [this] {
            server->sendNotify(3);
            QEventLoop loop;
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
        };
        server->setWriteMode(WhiteboardServer::WriteMode::Merge);
        server->sendAll({QJsonObject{{"action"_L1, "class_begin"_L1}, {"code"_L1, 0}},
                         QJsonObject{{"action"_L1, "notify"_L1}, {"code"_L1, 1}},
                         QJsonObject{{"action"_L1, "notify"_L1}, {"code"_L1, 2}},
                         QJsonObject{{"action"_L1, "class_over"_L1}, {"code"_L1, 0}}});
        QTRY_COMPARE(delegate->count(u"notify"_s), 3);
        QStringList order;
        for (const Call &c : std::as_const(delegate->calls)) {
            if (c.method == u"notify"_s)
                order.append(u"notify %1"_s.arg(c.body.value("code"_L1).toInt()));
            else if (c.method == u"class_begin"_s || c.method == u"class_over"_s)
                order.append(c.method);
        }
        QCOMPARE(order, (QStringList{u"class_begin"_s, u"notify 1"_s, u"notify 2"_s, u"class_over"_s,
                                     u"notify 3"_s}));
    }

    // A prompt stays open inside a handler while the server sends 64 MiB: meanwhile the client
    // holds no more than its read bound, and once the prompt is gone it reads on to the end.
    void aFloodDuringAPromptStaysBounded()
    {
        ZDRWBSocketManager::Timings t;
        t.connectDelayMs = 5;
        t.connectTimeoutMs = 20000;
        t.receiveCheckPeriodMs = 1000;
        t.recordSecondMs = 1000;
        manager->setTimingsForTesting(t);
        connectAndWaitReady();
        auto *socket = manager->findChild<QTcpSocket *>();
        QVERIFY(socket);

        // 1 MiB bodies that are not UTF-8: read and dropped, so that only their size counts.
        constexpr int kFrames = 64;
        const QByteArray junk = WhiteboardServer::frame(QByteArray(1024 * 1024, '\xff'));
        qint64 mostHeld = 0;
        bool drained = false;
        delegate->onClassBegin = [&] {
            for (int i = 0; i < kFrames; ++i)
                server->sendRaw(junk);
            server->sendNotify(7);
            // The prompt: open until the client holds its whole bound or the server got rid of all.
            QEventLoop prompt;
            QTimer poll;
            poll.setInterval(1);
            connect(&poll, &QTimer::timeout, &prompt, [&] {
                mostHeld = qMax(mostHeld, socket->bytesAvailable());
                drained = server->pendingBytes() == 0;
                if (drained || mostHeld >= ZDRWBSocketManager::kSocketReadBufferBytes)
                    prompt.quit();
            });
            poll.start();
            prompt.exec();
        };
        server->sendClassBegin();
        QTRY_COMPARE_WITH_TIMEOUT(delegate->count(u"notify"_s), 1, 60000);
        QVERIFY2(mostHeld <= ZDRWBSocketManager::kSocketReadBufferBytes, QByteArray::number(mostHeld));
        QVERIFY(!drained);
        QCOMPARE(delegate->count(u"class_begin"_s), 1);
    }

    // A body's messages reach the delegate once its frame is handled, before the next frame; what
    // came after the frame that ended the connection reaches nobody, though it came in the same read.
    void deliveriesOfAnEndedConnectionAreDropped()
    {
        connectAndWaitReady();
        delegate->onClassEnd = [this] { manager->LogicDisconnectTeacher(); };
        server->setWriteMode(WhiteboardServer::WriteMode::Merge);
        const auto body = [](qint64 id) {
            const QJsonObject packet{{"begin_id"_L1, id}, {"end_id"_L1, id}, {"packet_id"_L1, id},
                                     {"sender_id"_L1, u"7"_s}, {"message"_L1, u"{}"_s}};
            return QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, QJsonArray{packet}}};
        };
        server->sendAll({body(600), QJsonObject{{"action"_L1, "class_over"_L1}}, body(601)});
        QTRY_COMPARE(delegate->count(u"left channel"_s), 1);
        // Give queued work a turn of the loop: the second server's connection proves it.
        WhiteboardServer other;
        QVERIFY(other.listen());
        record->port = other.tcpPort();
        delegate->onClassEnd = nullptr;
        manager->LogicConnectTeacher(record);
        QTRY_COMPARE(delegate->count(u"ready_ack"_s), 2);
        QStringList order;
        for (const Call &c : std::as_const(delegate->calls)) {
            if (c.method == u"message"_s)
                order.append(u"message %1"_s.arg(c.body.value("begin_id"_L1).toInteger()));
            else if (c.method == u"class_over"_s)
                order.append(c.method);
        }
        QCOMPARE(order, (QStringList{u"message 600"_s, u"class_over"_s}));
    }

    void teardownCancelsADelayedConnect()
    {
        ZDRWBSocketManager::Timings t;
        t.connectDelayMs = 20;
        manager->setTimingsForTesting(t);
        manager->LogicConnectTeacher(record);
        manager->LogicDisconnectTeacher();
        WhiteboardServer other;
        QVERIFY(other.listen());
        auto second = std::make_shared<ZDRWBConnectionInfoModel>(*record);
        second->port = other.tcpPort();
        manager->LogicConnectTeacher(second);
        QTRY_VERIFY(other.actions().contains(u"connect"_s));
        QVERIFY(server->frames().isEmpty());
        QVERIFY(server->timeline().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWBLesson)
#include "tst_wblesson.moc"
