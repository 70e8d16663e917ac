// What reading whiteboard frames costs on top of parsing their JSON, and what reassembly costs.
// Run by hand (-DZDR_BENCH=ON); never a timed test.

#include "classroom/whiteboard/ZDRWBFrameReader.h"
#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"
#include "classroom/whiteboard/ZDRWBPackModel.h"
#include "classroom/whiteboard/ZDRWBReassembler.h"
#include "shell/util/ZDRJson.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
QList<QByteArray> sampleBodies()
{
    QList<QByteArray> bodies;
    for (int i = 0; i < 2000; ++i) {
        QJsonArray points;
        for (int p = 0; p < 20; ++p)
            points.append(QJsonObject{{"x"_L1, 100.5 + p}, {"y"_L1, 40.25 + p}});
        const QString element = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"type"_L1, "line"_L1}, {"canvas_id"_L1, 1},
                                      {"line"_L1, QJsonObject{{"width"_L1, 3}, {"points"_L1, points}}}})
                .toJson(QJsonDocument::Compact));
        const QJsonObject body = i % 4 == 0
            ? QJsonObject{{"action"_L1, "heartbeat_ack"_L1}, {"code"_L1, 0}, {"message_id"_L1, QString::number(i)}}
            : QJsonObject{{"action"_L1, "message"_L1}, {"code"_L1, 0}, {"message_id"_L1, QString::number(i)},
                          {"message"_L1, QJsonArray{QJsonObject{{"begin_id"_L1, i}, {"end_id"_L1, i},
                                                                {"packet_id"_L1, i}, {"sender_id"_L1, u"7"_s},
                                                                {"message"_L1, element}}}}};
        bodies.append(QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    return bodies;
}

// The JSON parse alone.
qint64 parseOnly(const QList<QByteArray> &bodies)
{
    qint64 n = 0;
    for (const QByteArray &b : bodies)
        n += QJsonDocument::fromJson(b).object().size();
    return n;
}

// What the socket manager does with the bytes: frame reading, the UTF-8 check, the parse, the code
// and action, and for "message" bodies the conversion into complete messages.
qint64 readAndDispatch(const QByteArray &stream)
{
    qint64 n = 0;
    ZDRWBFrameReader reader;
    QByteArrayView rest(stream);
    while (auto frame = reader.read(rest)) {
        if (!QByteArrayView(frame->body).isValidUtf8())
            continue;
        const auto body = zdr::json::parseObject(frame->body);
        if (!body)
            continue;
        n += body->size() + zdr::json::int64(*body, "code"_L1);
        if (zdr::json::text(*body, "action"_L1) == "message"_L1)
            n += ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(*body).size();
    }
    return n;
}
} // namespace

class BenchWBProtocol : public QObject
{
    Q_OBJECT
private slots:
    void readingAgainstParsing()
    {
        const QList<QByteArray> bodies = sampleBodies();
        QByteArray stream;
        for (int i = 0; i < bodies.size(); ++i)
            stream += ZDRWBPackModel::frame(bodies[i], i);
        // One run, both sides, several rounds each so that the ratio is steady.
        QElapsedTimer t;
        qint64 sink = 0;
        t.start();
        for (int r = 0; r < 20; ++r)
            sink += parseOnly(bodies);
        const qint64 parseNs = t.nsecsElapsed();
        t.restart();
        for (int r = 0; r < 20; ++r)
            sink += readAndDispatch(stream);
        const qint64 readNs = t.nsecsElapsed();
        qInfo("parse alone %.2f ms, read and dispatch %.2f ms, ratio %.3f (sink %lld)", parseNs / 1e6,
              readNs / 1e6, double(readNs) / double(parseNs), sink);
        QBENCHMARK {
            readAndDispatch(stream);
        }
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
