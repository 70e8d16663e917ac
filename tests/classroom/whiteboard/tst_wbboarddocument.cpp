// The board document without a window: the replay's scales, the merge of the history with what
// arrived meanwhile, the canvas on show, one picture per canvas.

#include "classroom/whiteboard/ZDRWBBoardDocument.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using Record = ZDRWBBoardDocument::Record;

namespace {
QJsonObject line(qint64 canvas, double x)
{
    return QJsonDocument::fromJson(
               uR"({"type":"line","canvas_id":%1,"line":{"width":4,"points":[{"x":%2,"y":10}]}})"_s.arg(canvas).arg(x).toUtf8())
        .object();
}
QJsonObject image(qint64 canvas, const char *id)
{
    return QJsonDocument::fromJson(uR"({"type":"image","canvas_id":%1,"image":{"image_id":"%2","url":"u","rect":{"x":0,"y":0,"w":4,"h":3}}})"_s
                                       .arg(canvas)
                                       .arg(QLatin1String(id))
                                       .toUtf8())
        .object();
}
QJsonObject ready(double canvasWidth) { return {{"canvas_width"_L1, canvasWidth}, {"canvas_height"_L1, canvasWidth * 9 / 16}}; }
ZDRWBHistoryReader::Step readyStep(double canvasWidth) { return {true, ready(canvasWidth), 0}; }
ZDRWBHistoryReader::Step elementStep(const QJsonObject &element) { return {false, element, 1}; }
double firstX(const Record &r) { return std::static_pointer_cast<ZDRWBSocketSendLineData>(r)->pointsArray.first().x(); }
QList<double> xs(const QList<Record> &records)
{
    QList<double> out;
    for (const Record &r : records)
        out << firstX(r);
    return out;
}
} // namespace

class TestWBBoardDocument : public QObject
{
    Q_OBJECT
    std::unique_ptr<ZDRWBBoardDocument> doc;

private slots:
    void init()
    {
        doc = std::make_unique<ZDRWBBoardDocument>();
        doc->setBackingScaleForTesting(1);
        doc->setBoardWidth(800);
    }

    void scaleFollowsTheCanvas_data()
    {
        QTest::addColumn<qint64>("pix");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("viewScale");
        QTest::newRow("canvas 1600") << qint64(1) << ready(1600) << 0.5 << 0.5;
        QTest::newRow("canvas 1600 on a 2x screen") << qint64(2) << ready(1600) << 1.0 << 0.5;
        QTest::newRow("no canvas size keeps the scale") << qint64(1) << QJsonObject() << 1.0 << 1.0;
    }
    void scaleFollowsTheCanvas()
    {
        QFETCH(qint64, pix);
        QFETCH(QJsonObject, body);
        QFETCH(double, scale);
        QFETCH(double, viewScale);
        doc->setBackingScaleForTesting(pix);
        QCOMPARE(doc->parseReadyPackage(body), viewScale);
        QCOMPARE(doc->scaleValue(), scale);
    }

    // Each recorded element takes the scale of the "ready" before it; the board, and what is live
    // between the replay's slices, takes the scale the whole history leaves.
    void replayFollowsTheRecordedScales()
    {
        const ZDRWBHistoryReader::Steps steps{readyStep(1600), elementStep(line(1, 100)), readyStep(400),
                                              elementStep(line(1, 100))};
        doc->beginReplay(steps);
        QCOMPARE(doc->scaleValue(), 2.0);
        const auto live = doc->readLive(line(1, 100), false);
        QCOMPARE(firstX(live.record), 200.0);
        for (const auto &step : steps)
            doc->replayStep(step);
        QCOMPARE(xs(doc->wbCacheDrawArray()), (QList<double>{50, 200}));
    }

    // The history holds the whole lesson: a replay rebuilds the cache from it and what arrived
    // meanwhile, in that order, and the board moves to the history's last canvas. A failed replay
    // keeps what the board had and adds what arrived.
    void historyMergesWithWhatArrivedMeanwhile_data()
    {
        QTest::addColumn<bool>("read");
        QTest::addColumn<QList<double>>("canvas1");
        QTest::addColumn<QList<double>>("canvas2");
        QTest::addColumn<qint64>("shown");
        QTest::newRow("read") << true << QList<double>{1} << QList<double>{2, 3} << qint64(2);
        QTest::newRow("failed") << false << QList<double>{9} << QList<double>{3} << qint64(1);
    }
    void historyMergesWithWhatArrivedMeanwhile()
    {
        QFETCH(bool, read);
        QFETCH(QList<double>, canvas1);
        QFETCH(QList<double>, canvas2);
        QFETCH(qint64, shown);
        doc->keep(doc->readLive(line(1, 9), true).record, true); // drawn before a reconnect
        doc->beginReplay({});
        if (read) {
            doc->replayStep(elementStep(line(1, 1)));
            doc->replayStep(elementStep(line(2, 2)));
        }
        const auto held = doc->readLive(line(2, 3), false);
        QVERIFY(!held.canvasChanged);
        doc->keep(held.record, false);
        QCOMPARE(doc->wbTempDrawArray().size(), 1);
        doc->applyHistory(read);
        QVERIFY(doc->wbTempDrawArray().isEmpty());
        QCOMPARE(xs(doc->cachedRecords(1)), canvas1);
        QCOMPARE(xs(doc->cachedRecords(2)), canvas2);
        QCOMPARE(doc->canvasId(), shown);
    }

    // What arrives live between the reconnect and the history's reply may already be in the
    // history: the server sent it after the connection came back and recorded it before it
    // answered. It is kept once, where the history has it; an element that only looks like one
    // of the history's (a stroke drawn again, a second clear) is not taken for it.
    void historyAndLiveOverlapKeepEachElementOnce_data()
    {
        QTest::addColumn<QList<double>>("history");
        QTest::addColumn<QList<double>>("live");
        QTest::addColumn<QList<double>>("board");
        QTest::newRow("no overlap") << QList<double>{1, 2} << QList<double>{3} << QList<double>{1, 2, 3};
        QTest::newRow("one") << QList<double>{1, 2, 3} << QList<double>{3, 4} << QList<double>{1, 2, 3, 4};
        QTest::newRow("all live in the history") << QList<double>{1, 2, 3} << QList<double>{2, 3} << QList<double>{1, 2, 3};
        QTest::newRow("drawn again") << QList<double>{1, 2} << QList<double>{2, 2} << QList<double>{1, 2, 2};
        QTest::newRow("like an older one") << QList<double>{5, 1} << QList<double>{5} << QList<double>{5, 1, 5};
    }
    void historyAndLiveOverlapKeepEachElementOnce()
    {
        QFETCH(QList<double>, history);
        QFETCH(QList<double>, live);
        QFETCH(QList<double>, board);
        doc->beginReplay({});
        for (double x : live)
            doc->keep(doc->readLive(line(1, x), false), false);
        for (double x : history)
            doc->replayStep(elementStep(line(1, x)));
        doc->applyHistory(true);
        QCOMPARE(xs(doc->cachedRecords(1)), board);
    }

    // The pupil's stroke drawn while the history was on its way is in the history too, among
    // the teacher's elements that arrived meanwhile: the two still line up around it.
    void ownStrokeInTheOverlap()
    {
        ZDRWBSocketManager *manager = ZDRWBSocketManager::ZDRWBSocketManagerInstance();
        manager->setBackingScaleForTesting(1);
        auto own = std::make_shared<ZDRWBSocketSendLineData>(QList<QPointF>{{7, 10}}, u"#000000"_s, 8, false, 1);
        manager->beganToDrawLine({7, 10}, 1, false);
        manager->LogicSendLine(own); // no connection: it waits in the outbox
        QCOMPARE(manager->strokeOutbox().size(), 1);
        const QJsonObject stored =
            QJsonDocument::fromJson(manager->strokeOutbox().strokes().first().elementKeys.values().first()).object();
        doc->beginReplay({});
        doc->keep(doc->readLive(line(1, 2), false), false);
        doc->keep(own, false);
        doc->keep(doc->readLive(line(1, 3), false), false);
        for (const QJsonObject &e : {line(1, 1), line(1, 2), stored})
            doc->replayStep(elementStep(e));
        doc->applyHistory(true);
        QCOMPARE(xs(doc->cachedRecords(1)), (QList<double>{1, 2, 7, 3}));
        QCOMPARE(manager->strokeOutbox().size(), 0); // the history holds it: not sent again
    }

    void liveElementsTurnTheCanvasOnceReplayed()
    {
        QVERIFY(!doc->readLive(line(3, 1), false).canvasChanged);
        QCOMPARE(doc->canvasId(), 1);
        QVERIFY(!doc->readLive(QJsonObject{{"type"_L1, u"size"_s}, {"canvas_id"_L1, 5}}, true).canvasChanged);
        QVERIFY(!doc->readLive(line(-1, 1), true).record);
        QCOMPARE(doc->canvasId(), 1);
        const auto live = doc->readLive(line(3, 1), true);
        QVERIFY(live.canvasChanged);
        QCOMPARE(doc->canvasId(), 3);
        QVERIFY(doc->cachedRecords(3).isEmpty()); // kept only when asked
        doc->keep(live.record, true);
        QCOMPARE(doc->cachedRecords(3).size(), 1);
    }

    // A canvas shows one picture: a new one takes the old one's place, one by one and in a batch.
    void oneImagePerCanvas()
    {
        doc->addDrawDataToCacheDic(doc->readLive(image(1, "a"), true).record);
        doc->addDrawDataToCacheDic(doc->readLive(line(1, 1), true).record);
        doc->addDrawDataToCacheDic(QList<Record>{doc->readLive(image(1, "b"), true).record, doc->readLive(image(2, "c"), true).record,
                                                 doc->readLive(line(1, 2), true).record});
        const QList<Record> one = doc->cachedRecords(1);
        QCOMPARE(one.size(), 3);
        QCOMPARE(one.at(0)->type, u"line"_s);
        QCOMPARE(std::dynamic_pointer_cast<ZDRWBSocketSendImageData>(one.at(1))->imageId, u"b"_s);
        QCOMPARE(doc->cachedRecords(2).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestWBBoardDocument)
#include "tst_wbboarddocument.moc"
