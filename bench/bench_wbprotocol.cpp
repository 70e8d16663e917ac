// What the socket manager's reading and dispatching of whiteboard frames costs on top of parsing
// their JSON, and what reassembly costs. Run by hand (-DZDR_BENCH=ON); never a timed test.
//
// The first measurement runs the real manager against a loopback server, on a thread of its own,
// that plays a lesson's traffic: stroke bodies as a participant's client sends them (built by the
// stroke builder, so the packets and their 450-byte rule are the real ones), message
// acknowledgements and heartbeat answers. The reading thread's processor time from asking the
// server to write until the last frame is read (or the last message delivered) is compared with
// that of QJsonDocument::fromJson alone on the same bodies, in the same process, round after round;
// the wall-clock ratios are printed beside them.

#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/whiteboard/ZDRWBPackModel.h"
#include "classroom/whiteboard/ZDRWBReassembler.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "classroom/whiteboard/ZDRWBSocketManagerDelegate.h"
#include "classroom/whiteboard/ZDRWBStrokeBuilder.h"
#include "platform/AppPaths.h"
#include "base/util/ZDRLogManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
struct Traffic
{
    QList<QByteArray> bodies;
    QByteArray stream;
    int messages = 0; // complete whiteboard messages the stream delivers
};

// About a lesson's minute of drawing: strokes of 3 to 120 points, an acknowledgement after every
// stroke, a heartbeat answer after every third.
Traffic lessonTraffic()
{
    Traffic t;
    QRandomGenerator rng(20261216);
    qint32 packetNo = 1000;
    qint32 messageNo = 1000;
    auto add = [&t](const QByteArray &body, qint32 n) {
        t.bodies.append(body);
        t.stream += ZDRWBPackModel::frame(body, n);
    };
    for (int stroke = 0; stroke < 600; ++stroke) {
        ZDRWBStrokeBuilder b;
        QPointF p(rng.bounded(1000), rng.bounded(700));
        b.begin(p, 1, false, packetNo++, messageNo++, 7, 2.0);
        const int points = 3 + int(rng.bounded(118));
        // Pointer positions in whole pixels, as the drawing view reports them.
        for (int i = 0; i < points; ++i) {
            p += QPointF(int(rng.bounded(7)) - 3, int(rng.bounded(7)) - 3);
            b.addPoint(p);
            b.setStyle(3, u"#FF3B30"_s, false);
            if (b.isGreaterThanMaxPacketSize()) {
                b.takePacket(false, packetNo++);
                ++t.messages;
            }
        }
        b.takePacket(true, packetNo++);
        ++t.messages;
        const qint32 n = messageNo++;
        add(b.takeTcpBody(n), n);
        const qint32 ack = messageNo++;
        add(QJsonDocument(QJsonObject{{"action"_L1, "message_ack"_L1}, {"code"_L1, 0},
                                      {"message_id"_L1, QString::number(ack)}})
                .toJson(QJsonDocument::Compact),
            ack);
        if (stroke % 3 == 0) {
            const qint32 hb = messageNo++;
            add(QJsonDocument(QJsonObject{{"action"_L1, "heartbeat_ack"_L1}, {"code"_L1, 0},
                                          {"message_id"_L1, QString::number(hb)}})
                    .toJson(QJsonDocument::Compact),
                hb);
        }
    }
    return t;
}

// Takes whiteboard messages the way the lesson controller does, as they are completed.
class CountingDelegate : public ZDRWBSocketManagerDelegate
{
public:
    qint64 messages = 0;
    qint64 chars = 0;
    void onWBSocketDidCompleteMessage(const ZDRWBCompleteMessage &message) override
    {
        ++messages;
        chars += message.text.size();
    }
};

struct Timing
{
    qint64 wallNs = 0;
    qint64 cpuNs = 0; // this thread's processor time
};

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class Stopwatch
{
public:
    Stopwatch() : m_cpu(threadCpuNs()) { m_wall.start(); }
    Timing lap() const { return {m_wall.nsecsElapsed(), threadCpuNs() - m_cpu}; }

private:
    QElapsedTimer m_wall;
    qint64 m_cpu;
};

template <typename T>
T median(QList<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The server's end of the connection, on a thread of its own so that its writing is not timed.
class LessonPeer : public QObject
{
public:
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server->nextPendingConnection();
            accepted = true;
        });
        return m_server->listen(QHostAddress::LocalHost) ? m_server->serverPort() : 0;
    }
    void send(const QByteArray &bytes) { m_socket->write(bytes); }
    void close() { delete std::exchange(m_server, nullptr); }
    std::atomic<bool> accepted = false;

private:
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_socket = nullptr;
};

constexpr int kRounds = 31;
} // namespace

class BenchWBProtocol : public QObject
{
    Q_OBJECT
    QTemporaryDir m_documents; // the log the manager writes goes here, not into the user's folder

private slots:
    void initTestCase()
    {
        QVERIFY(m_documents.isValid());
        platform::AppPaths::setDocumentsDirForTesting(m_documents.path());
    }
    void cleanupTestCase() { ZDRLogManager::shareZDRLogManager().waitForWrites(); }

    // Two runs on one connection. Without a delegate the manager reads, checks, parses, logs and
    // dispatches every frame but has nobody to complete whiteboard messages for: that is reading
    // and dispatch. With a delegate every stroke's messages are also completed and delivered.
    void readingAgainstParsing()
    {
        const Traffic traffic = lessonTraffic();
        QThread serverThread;
        LessonPeer peer;
        peer.moveToThread(&serverThread);
        serverThread.start();
        quint16 port = 0;
        QMetaObject::invokeMethod(&peer, [&] { port = peer.listen(); }, Qt::BlockingQueuedConnection);
        QVERIFY(port != 0);
        const auto send = [&] {
            QMetaObject::invokeMethod(&peer, [&] { peer.send(traffic.stream); }, Qt::QueuedConnection);
        };
        ZDRWBSocketManager manager;
        ZDRWBSocketManager::Timings timings;
        timings.connectDelayMs = 0;
        manager.setTimingsForTesting(timings);
        auto record = std::make_shared<ZDRWBConnectionInfoModel>();
        record->ownId = 42;
        record->teacherId = 7;
        record->tutorRecordId = 9001;
        record->host = u"127.0.0.1"_s;
        record->port = port;
        record->heartbeatCheck = 3600;
        manager.LogicConnectTeacher(record);
        QTRY_VERIFY(peer.accepted && manager.isSocketConnected());

        CountingDelegate delegate;
        // Each round times both sides back to back and keeps their ratios, so that a change in the
        // machine's speed between rounds does not skew them. The goal is judged on this thread's
        // processor time: waiting for the server's bytes is not work of the reader's.
        QList<Timing> parse, read, deliver;
        qint64 sink = 0;
        for (int round = 0; round < kRounds; ++round) {
            Stopwatch watch;
            for (const QByteArray &b : traffic.bodies)
                sink += QJsonDocument::fromJson(b).object().size();
            parse.append(watch.lap());

            manager.setDelegate(nullptr);
            const quint64 frames = manager.framesReadForTesting() + quint64(traffic.bodies.size());
            watch = Stopwatch();
            send();
            while (manager.framesReadForTesting() < frames)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            read.append(watch.lap());

            manager.setDelegate(&delegate);
            const qint64 expected = delegate.messages + traffic.messages;
            watch = Stopwatch();
            send();
            while (delegate.messages < expected)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            deliver.append(watch.lap());
            QCOMPARE(delegate.messages, expected);
        }
        const auto ratio = [&parse](const QList<Timing> &side, qint64 Timing::*field) {
            QList<double> r;
            for (qsizetype i = 0; i < side.size(); ++i)
                r.append(double(side[i].*field) / double(parse[i].*field));
            return median(r);
        };
        const auto ms = [](const QList<Timing> &side, qint64 Timing::*field) {
            QList<qint64> v;
            for (const Timing &t : side)
                v.append(t.*field);
            return median(v) / 1e6;
        };
        qInfo("%lld bodies, %lld bytes, %d whiteboard messages per round; medians of %d rounds:",
              qint64(traffic.bodies.size()), qint64(traffic.stream.size()), traffic.messages, kRounds);
        qInfo("  parse alone %.2f ms; read and dispatch %.2f ms, ratio %.3f (goal 1.10 or less; wall clock %.3f)",
              ms(parse, &Timing::cpuNs), ms(read, &Timing::cpuNs), ratio(read, &Timing::cpuNs),
              ratio(read, &Timing::wallNs));
        qInfo("  with every message completed and delivered %.2f ms, ratio %.3f (wall clock %.3f), %.2f us per "
              "message",
              ms(deliver, &Timing::cpuNs), ratio(deliver, &Timing::cpuNs), ratio(deliver, &Timing::wallNs),
              (ms(deliver, &Timing::cpuNs) - ms(read, &Timing::cpuNs)) * 1e3 / traffic.messages);
        qInfo("  (sink %lld)", sink + delegate.chars);
        manager.setDelegate(nullptr);
        manager.LogicDisconnectTeacher();
        QMetaObject::invokeMethod(&peer, [&] { peer.close(); }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    }

    void reassemble10000Messages()
    {
        QList<ZDRWBPacket> packets;
        for (qint64 m = 0; m < 10000; ++m) {
            QList<ZDRWBPacket> group;
            for (qint64 p = 0; p < 3; ++p)
                group.append({m * 3, m * 3 + 2, m * 3 + p, u"7"_s, u"{\"part\":%1}"_s.arg(p)});
            std::shuffle(group.begin(), group.end(), *QRandomGenerator::global());
            packets += group;
        }
        QBENCHMARK {
            ZDRWBReassembler store;
            int complete = 0;
            for (const ZDRWBPacket &p : std::as_const(packets))
                complete += store.append(p).has_value();
            QCOMPARE(complete, 10000);
        }
    }
};

QTEST_GUILESS_MAIN(BenchWBProtocol)
#include "bench_wbprotocol.moc"
