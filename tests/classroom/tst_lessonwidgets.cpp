// The lesson window's small views: the clock, the people-online bar, the stroke view and the tool
// palette, offscreen.

#include "classroom/ZDRTutorBottomView.h"
#include "classroom/ZDRTutorTimeView.h"
#include "classroom/whiteboard/ZDRLeftButton.h"
#include "classroom/whiteboard/ZDRLeftView.h"
#include "classroom/whiteboard/ZDRTutorToolViewController.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBTutorViewDelegate.h"
#include "classroom/whiteboard/ZDRWBView.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
struct StrokeRecorder : ZDRWBTutorViewDelegate
{
    QList<QPointF> begun, moved;
    QList<QList<QPointF>> sent;
    void onBeginMove(QPointF p) override { begun << p; }
    void onMovedLine(QPointF p) override { moved << p; }
    void onSendLine(const QList<QPointF> &points) override { sent << points; }
};

struct PaletteRecorder : ZDRLeftViewDelegate
{
    QStringList calls;
    void onPenBtnClick(bool s) override { calls << u"pen:%1"_s.arg(s); }
    void onEraseBtnClick(bool s) override { calls << u"eraser:%1"_s.arg(s); }
};

void drag(QWidget *w, const QList<QPoint> &points)
{
    QTest::mousePress(w, Qt::LeftButton, {}, points.first());
    for (qsizetype i = 1; i < points.size(); ++i) {
        QMouseEvent move(QEvent::MouseMove, points.at(i), w->mapToGlobal(points.at(i)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, points.last());
}
} // namespace

class TestLessonWidgets : public QObject
{
    Q_OBJECT

private slots:
    void clockShowsElapsedTime_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one hour two minutes five seconds") << 3725.0 << u"01:02:05"_s;
        QTest::newRow("hours count modulo 24") << 25.0 * 3600 << u"01:00:00"_s;
        QTest::newRow("fractions are dropped") << 65.4 << u"00:01:05"_s;
        QTest::newRow("nothing elapsed") << 0.0 << u"00:00:00"_s;
    }
    void clockShowsElapsedTime()
    {
        QFETCH(double, elapsed);
        QFETCH(QString, shown);
        QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        ZDRTutorTimeView clock;
        clock.setClockForTesting([&] { return now; });
        clock.startUpdateTime(elapsed);
        now = now.addMSecs(ZDRTutorTimeView::kTickMs / 2);
        clock.updateTime();
        QCOMPARE(clock.timeLabel()->text(), shown);
    }

    void clockRestartMovesTheRunningClock()
    {
        QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        ZDRTutorTimeView clock;
        clock.setClockForTesting([&] { return now; });
        clock.stopUpdateTime(); // never started: nothing happens
        QCOMPARE(clock.timeLabel()->text(), u"00:00:00"_s);
        clock.startUpdateTime(100);
        QVERIFY(clock.isRunning());
        QTRY_COMPARE(clock.timeLabel()->text(), u"00:01:40"_s); // the timer ticks by itself
        clock.startUpdateTime(0);
        clock.updateTime();
        QCOMPARE(clock.timeLabel()->text(), u"00:00:00"_s);
        QVERIFY(clock.isRunning());
        clock.stopUpdateTime();
        QVERIFY(!clock.isRunning());
        QCOMPARE(clock.timeLabel()->text(), u"00:00:00"_s); // keeps its last text
    }

    void bottomBarNamesReadFromTheRight()
    {
        ZDRTutorBottomView bar;
        bar.resize(800, 60);
        bar.updateButtons({u"家长"_s, u"学管师"_s});
        const auto buttons = bar.buttons();
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons.at(0)->text(), u"家长"_s);
        QCOMPARE(buttons.at(2)->text(), u"其他在线人员"_s);
        QCOMPARE(buttons.at(0)->geometry().right() + 1, 800 - 30);
        QCOMPARE(buttons.at(1)->geometry().right() + 1, buttons.at(0)->x() - 15);
        QCOMPARE(buttons.at(2)->geometry().right() + 1, buttons.at(1)->x() - 20);
        for (QPushButton *b : buttons)
            QVERIFY(b->isHidden());
        bar.setSubViewsHidden(false);
        for (QPushButton *b : buttons)
            QVERIFY(!b->isHidden());
        bar.updateButtons({u"咨询师"_s}); // made later, still visible
        QVERIFY(!bar.buttons().first()->isHidden());
        bar.updateButtons({});
        QVERIFY(bar.buttons().isEmpty());
        QVERIFY(bar.findChildren<QPushButton *>().isEmpty());
    }

    void strokeEndsWhereItLeavesTheBoard_data()
    {
        QTest::addColumn<QList<QPoint>>("drag");
        QTest::addColumn<int>("moved");
        QTest::newRow("across the right edge") << QList<QPoint>{{10, 10}, {50, 10}, {120, 10}, {130, 10}} << 1;
        QTest::newRow("to x = 0 exactly") << QList<QPoint>{{10, 10}, {5, 10}, {0, 10}, {20, 20}} << 1;
        QTest::newRow("to y = 0 exactly") << QList<QPoint>{{10, 10}, {10, 0}} << 0;
    }
    void strokeEndsWhereItLeavesTheBoard()
    {
        QFETCH(QList<QPoint>, drag);
        QFETCH(int, moved);
        ZDRWBView view;
        view.resize(100, 100);
        StrokeRecorder rec;
        view.setDelegate(&rec);
        ::drag(&view, drag);
        QCOMPARE(rec.moved.size(), moved);
        // Once at the edge, with the first point outside; then the final mouse up reports nothing.
        QCOMPARE(rec.sent.size(), 2);
        QCOMPARE(rec.sent.at(0).size(), moved + 2);
        QVERIFY(rec.sent.at(1).isEmpty());
        QVERIFY(!view.isHavePath());
    }

    void strokeWidthsFollowTheScale()
    {
        ZDRWBView view;
        view.resize(200, 200);
        view.setScaleValue(0.5);
        view.setLineWidth(16);
        drag(&view, {{10, 10}, {50, 50}});
        view.setIsEraser(true);
        view.setLineWidth(8);
        drag(&view, {{10, 50}, {50, 10}});
        QCOMPARE(view.pathArray().size(), 2);
        QCOMPARE(view.pathArray().at(0).width, 8.0);
        QCOMPARE(view.pathArray().at(1).width, 40.0);
        QVERIFY(view.pathArray().at(1).isEraser());
    }

    void nothingIsDrawnWhileReconnecting()
    {
        ZDRWBView view;
        view.resize(100, 100);
        StrokeRecorder rec;
        view.setDelegate(&rec);
        view.setIsReconnecting(true);
        drag(&view, {{10, 10}, {50, 50}});
        QVERIFY(rec.begun.isEmpty());
        QVERIFY(rec.sent.isEmpty());
        QVERIFY(view.pathArray().isEmpty());
    }

    void eraserCutsStrokesBackToTransparency()
    {
        ZDRWBView view;
        view.resize(100, 100);
        auto line = std::make_shared<ZDRWBSocketSendLineData>(QList<QPointF>{{0, 50}, {100, 50}}, QString(), 10, false, 1);
        view.setReceiveLineData(line);
        view.setDrawLines();
        QCOMPARE(view.pathArray().first().color, QColor(Qt::green)); // no colour text: green
        QImage before = view.renderStrokes(view.size());
        QCOMPARE(qAlpha(before.pixel(20, 50)), 255);
        QCOMPARE(qAlpha(before.pixel(80, 50)), 255);
        view.setReceiveLineData(std::make_shared<ZDRWBSocketSendLineData>(QList<QPointF>{{70, 0}, {70, 100}}, u"#FFFFFF"_s, 30, true, 1));
        view.setEraseLines();
        const QImage after = view.renderStrokes(view.size());
        QCOMPARE(qAlpha(after.pixel(70, 50)), 0); // cut through: what lies beneath shows
        QCOMPARE(qAlpha(after.pixel(20, 50)), 255);
        QCOMPARE(qAlpha(after.pixel(70, 10)), 0);
    }

    void penAndEraserExcludeEachOther()
    {
        ZDRLeftView palette;
        palette.resize(60, 800);
        PaletteRecorder rec;
        palette.setDelegate(&rec);
        QVERIFY(palette.penBtn()->selected());
        QTest::mouseClick(palette.eraseBtn(), Qt::LeftButton);
        QVERIFY(palette.eraseBtn()->selected());
        QVERIFY(!palette.penBtn()->selected());
        QCOMPARE(palette.penBtn()->imageName(), u"zdr_pen"_s);
        QCOMPARE(palette.eraseBtn()->imageName(), u"zdr_xiangpi_down"_s);
        QTest::mouseClick(palette.penBtn(), Qt::LeftButton);
        QVERIFY(palette.penBtn()->selected());
        QVERIFY(!palette.eraseBtn()->selected());
        QCOMPARE(palette.eraseBtn()->imageName(), u"zdr_xiangpi"_s);
        QTest::mouseClick(palette.penBtn(), Qt::LeftButton); // the selected pen again: off
        QVERIFY(!palette.penBtn()->selected());
        QVERIFY(!palette.eraseBtn()->selected());
        QCOMPARE(rec.calls, (QStringList{u"eraser:1"_s, u"pen:1"_s, u"pen:0"_s}));
    }

    void paletteStacksUpFromTheUploadButton()
    {
        ZDRLeftView palette;
        palette.resize(60, 900);
        palette.show();
        QCOMPARE(palette.imageUploadBtn()->geometry().bottom() + 1, 900 - 80);
        QCOMPARE(palette.eraseBtn()->geometry().bottom() + 1, palette.imageUploadBtn()->y() - 10);
        QCOMPARE(palette.colorBtn()->geometry().bottom() + 1, palette.lineWidthBtn()->y() - 10);
        QVERIFY(palette.colorBtn()->y() > 0);
    }

    void popoverMakesButtonsForImagesThatExist()
    {
        ZDRTutorToolViewController tool(u"画笔颜色"_s,
                                        {u"zdr_black"_s, u"zdr_gray"_s, u"no_such_image"_s, u"zdr_ora"_s, u"zdr_pur"_s, u"zdr_gre"_s}, 0);
        QCOMPARE(tool.width(), 251);
        QCOMPARE(tool.height(), 76);
        QCOMPARE(tool.choiceButtons().size(), 5);
        QCOMPARE(tool.choiceButtons().at(2)->property("tag").toLongLong(), 3); // keeps its index
        QCOMPARE(tool.topTitleLabel()->text(), u"画笔颜色"_s);
        QCOMPARE(ZDRTutorToolViewController::widthForCount(3), 128);
    }
};

QTEST_MAIN(TestLessonWidgets)
#include "tst_lessonwidgets.moc"
