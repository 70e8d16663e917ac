// The whiteboard history read into replay steps: both recorded forms, what gives no step, and a
// long lesson's history read off the main thread and handed out without holding the main loop.

#include "classroom/whiteboard/ZDRWBHistoryReader.h"
#include "base/util/ZDRWorkerPool.h"
#include "support/MainLoopWatchdog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
QString json(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

QJsonObject line(qint64 canvas, int points)
{
    QJsonArray pts;
    for (int i = 0; i < points; ++i)
        pts.append(QJsonObject{{"x"_L1, i}, {"y"_L1, 2 * i}});
    return QJsonObject{{"type"_L1, "line"_L1}, {"canvas_id"_L1, canvas},
                       {"line"_L1, QJsonObject{{"color"_L1, "#FF0000"_L1}, {"width"_L1, 6}, {"points"_L1, pts}}}};
}

QJsonObject item(double timestamp, const QJsonObject &value)
{
    return QJsonObject{{"timestamp"_L1, timestamp}, {"value"_L1, value}};
}

QJsonObject tcpMessage(const QJsonObject &element)
{
    return QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, json(element)}};
}

// A recorded packet list: the element's text cut into `parts` packets of one message.
QJsonObject udpMessage(const QJsonObject &element, qint64 beginId, int parts)
{
    const QString text = json(element);
    const qsizetype size = (text.size() + parts - 1) / parts;
    QJsonArray packets;
    for (int i = 0; i < parts; ++i) {
        packets.append(QJsonObject{{"begin_id"_L1, beginId}, {"end_id"_L1, beginId + parts - 1},
                                   {"packet_id"_L1, beginId + i}, {"sender_id"_L1, "7"_L1},
                                   {"message"_L1, text.mid(i * size, size)}});
    }
    return QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, packets}};
}

QJsonObject reply(const QJsonArray &items, const QString &protocol)
{
    QJsonObject o{{"meta"_L1, QJsonObject{{"status"_L1, 0}}}, {"data"_L1, QJsonObject{{"items"_L1, items}}}};
    if (!protocol.isEmpty())
        o.insert("data_protocol"_L1, protocol);
    return o;
}

// A long lesson's history in the text form: `count` strokes of 40 points, several MiB of JSON.
QJsonObject longHistory(int count)
{
    QJsonArray items;
    items.append(item(0, QJsonObject{{"action"_L1, "ready"_L1}, {"canvas_width"_L1, 1600}, {"canvas_height"_L1, 900}}));
    for (int i = 0; i < count; ++i)
        items.append(item(i + 1, tcpMessage(line(1 + i % 3, 40))));
    return reply(items, u"tcp"_s);
}
} // namespace

class TestWBHistory : public QObject
{
    Q_OBJECT

private slots:
    void bothFormsGiveTheSameSteps_data()
    {
        QTest::addColumn<QJsonObject>("history");
        const QJsonObject ready{{"action"_L1, "ready"_L1}, {"canvas_width"_L1, 1600}, {"canvas_height"_L1, 900}};
        const QJsonArray common{
            QJsonValue(5), // not an item
            item(1, QJsonObject{{"action"_L1, "message_ack"_L1}, {"message"_L1, json(line(9, 2))}}),
            item(2, QJsonObject{{"action"_L1, "join"_L1}}),
            item(3, QJsonObject{}),
            item(4, ready),
        };
        QJsonArray tcp = common;
        tcp.append(item(5, tcpMessage(line(1, 3))));
        tcp.append(item(6, QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, "{not json"_L1}}));
        tcp.append(item(7, QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, "[1,2]"_L1}}));
        tcp.append(item(8, tcpMessage(line(2, 1))));
        QJsonArray udp = common;
        udp.append(item(5, udpMessage(line(1, 3), 10, 3)));
        udp.append(item(6, QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, "not a list"_L1}}));
        udp.append(item(7, udpMessage(line(7, 3), 20, 3).value("message"_L1).toArray().at(0).toObject())); // part of a message
        udp.append(item(8, udpMessage(line(2, 1), 30, 1)));
        QTest::newRow("text form") << reply(tcp, u"tcp"_s);
        QTest::newRow("packet form") << reply(udp, QString());
        QTest::newRow("packet form, named") << reply(udp, u"udp"_s);
    }
    void bothFormsGiveTheSameSteps()
    {
        QFETCH(QJsonObject, history);
        const ZDRWBHistoryReader::Steps steps = ZDRWBHistoryReader::steps(history);
        QCOMPARE(steps.size(), 3);
        QVERIFY(steps.at(0).isReady);
        QCOMPARE(steps.at(0).body.value("canvas_width"_L1).toInt(), 1600);
        QVERIFY(!steps.at(1).isReady);
        QCOMPARE(steps.at(1).body, line(1, 3));
        QCOMPARE(steps.at(1).timestamp, 5.0);
        QCOMPARE(steps.at(2).body, line(2, 1));
        QCOMPARE(steps.at(2).timestamp, 8.0);
    }

    void repliesWithoutItemsGiveNoSteps_data()
    {
        QTest::addColumn<QJsonValue>("history");
        QTest::newRow("not an object") << QJsonValue(QJsonArray{1, 2});
        QTest::newRow("no data") << QJsonValue(QJsonObject{{"data_protocol"_L1, "tcp"_L1}});
        QTest::newRow("items not a list") << QJsonValue(QJsonObject{{"data"_L1, QJsonObject{{"items"_L1, "x"_L1}}}});
        QTest::newRow("empty") << QJsonValue(reply({}, u"tcp"_s));
    }
    void repliesWithoutItemsGiveNoSteps()
    {
        QFETCH(QJsonValue, history);
        QVERIFY(ZDRWBHistoryReader::steps(history).isEmpty());
    }

    // Several MiB of history: every step arrives, in order, and the main loop never waits for the
    // reading or the handing out beyond what tells a frame from a freeze.
    void aLongHistoryLeavesTheMainLoopItsTurns()
    {
        const QJsonObject history = longHistory(8000);
        QVERIFY(QJsonDocument(history).toJson(QJsonDocument::Compact).size() > 6 * 1024 * 1024);
        ZDRWBHistoryReader reader;
        QList<double> timestamps;
        bool done = false;
        MainLoopWatchdog watchdog;
        qsizetype begun = -1;
        reader.read(
            reader.cancel(), history,
            [&](const ZDRWBHistoryReader::Steps &steps) {
                QVERIFY(timestamps.isEmpty()); // the whole replay is seen before its first step
                begun = steps.size();
            },
            [&](const ZDRWBHistoryReader::Step &step) { timestamps.append(step.isReady ? -1 : step.timestamp); },
            [&] { done = true; });
        QVERIFY(timestamps.isEmpty()); // nothing before the main loop runs
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        // Taken before the checks below, which hold the loop themselves.
        const qint64 longestTurnMs = watchdog.longestTurnMs();
        QCOMPARE(begun, 8001);
        QCOMPARE(timestamps.size(), 8001);
        QCOMPARE(timestamps.first(), -1.0);
        for (qsizetype i = 1; i < timestamps.size(); ++i)
            QCOMPARE(timestamps.at(i), double(i));
        QCOMPARE_LT(longestTurnMs, MainLoopWatchdog::kFreezeMs);
    }

    // A read cancelled while its steps are handed out stops at once and never says it is done.
    void aReadCancelledMidwayStops()
    {
        ZDRWBHistoryReader reader;
        int applied = 0;
        bool done = false;
        reader.read(
            reader.cancel(), longHistory(3000), {},
            [&](const ZDRWBHistoryReader::Step &) {
                if (++applied == 10)
                    reader.cancel();
            },
            [&] { done = true; });
        QTRY_COMPARE(applied, 10);
        QTest::qWait(100);
        QCOMPARE(applied, 10);
        QVERIFY(!done);
    }

    // A read cancelled before its worker is back calls nothing, nor does a read with the ticket of
    // an earlier request (its reply arriving late); one with the latest ticket runs whole.
    void aReadCancelledEarlyCallsNothing()
    {
        ZDRWBHistoryReader reader;
        bool staleCalled = false;
        const auto stale = [&](const ZDRWBHistoryReader::Step &) { staleCalled = true; };
        const quint64 first = reader.cancel();
        reader.read(first, longHistory(2000), {}, stale, [&] { staleCalled = true; });
        const quint64 second = reader.cancel();
        reader.read(first, longHistory(5), {}, stale, [&] { staleCalled = true; });
        int later = 0;
        bool laterDone = false;
        reader.read(second, longHistory(5), {}, [&](const ZDRWBHistoryReader::Step &) { ++later; }, [&] { laterDone = true; });
        QTRY_VERIFY(laterDone);
        QCOMPARE(later, 6);
        ZDRWorkerPool::pool().waitForDone(); // the cancelled read's worker is back too
        QTest::qWait(50);
        QVERIFY(!staleCalled);
    }

    // A reader that goes while its worker reads is not called back (its completion went with it).
    void aReaderThatGoesIsNotCalledBack()
    {
        bool called = false;
        {
            auto reader = std::make_unique<ZDRWBHistoryReader>();
            reader->read(
                reader->cancel(), longHistory(2000), {}, [&](const ZDRWBHistoryReader::Step &) { called = true; },
                [&] { called = true; });
        }
        ZDRWorkerPool::pool().waitForDone();
        QTest::qWait(50);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestWBHistory)
#include "tst_wbhistory.moc"
