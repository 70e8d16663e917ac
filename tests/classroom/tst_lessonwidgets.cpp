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
#include <QPaintEvent>
#include <QPushButton>
#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
// Records each delegate callback's argument, in call order, so a test can count stroke starts,
// moves and sends afterwards; nothing is passed on.
struct StrokeRecorder : ZDRWBTutorViewDelegate
{
    QList<QPointF> begun, moved;
    // One entry per onSendLine call, kept even when the list is empty, so a trailing empty send
    // still shows up in the count.
    QList<QList<QPointF>> sent;
    void onBeginMove(QPointF p) override { begun << p; }
    void onMovedLine(QPointF p) override { moved << p; }
    void onSendLine(const QList<QPointF> &points) override { sent << points; }
};

// Turns each palette callback into text such as "pen:1" or "eraser:0"; the bool goes through arg()
// as an integer, which gives 1 or 0.
struct PaletteRecorder : ZDRLeftViewDelegate
{
    QStringList calls;
    void onPenBtnClick(bool s) override { calls << u"pen:%1"_s.arg(s); }
    void onEraseBtnClick(bool s) override { calls << u"eraser:%1"_s.arg(s); }
};

// Presses at the first point, sends a move with the left button held for each later point, and
// releases at the last point. The list must not be empty, because first() and last() are read
// without a check.
void drag(QWidget *w, const QList<QPoint> &points)
{
    QTest::mousePress(w, Qt::LeftButton, {}, points.first());
    for (qsizetype i = 1; i < points.size(); ++i) {
        // The move is built by hand so that its buttons mask carries Qt::LeftButton, as if the
        // press were still held.
        QMouseEvent move(QEvent::MouseMove, points.at(i), w->mapToGlobal(points.at(i)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, points.last());
}

// Sends one held-button move without pressing or releasing, so a stroke opened with mousePress can
// be extended and checked point by point.
void moveTo(QWidget *w, QPointF p)
{
    QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// Empty when equal; otherwise where and how the two images first differ. A channel may be one
// level off: where a clipped pass cuts a span at the clip's edge, Qt blends the cut span by
// another code path, which can round the other way.
QString firstDifference(const QImage &a, const QImage &b)
{
    // Sizes are compared first, because the pixel scan below indexes both images with a's bounds.
    if (a.size() != b.size())
        return u"sizes %1x%2 and %3x%4"_s.arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    // Checks each 8-bit channel of the ARGB value. For example, 0xFF336699 against 0xFF33669A
    // passes (blue differs by 1), but against 0xFF33669B it fails (difference 2).
    const auto near = [](QRgb p, QRgb q) {
        for (int shift : {0, 8, 16, 24})
            if (std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)) > 1)
                return false;
        return true;
    };
    // Scans row by row, so the message names the top-most difference, and within that row the
    // left-most; values print as 8 hex digits.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!near(a.pixel(x, y), b.pixel(x, y)))
                return u"pixel (%1, %2): %3 and %4"_s.arg(x).arg(y).arg(a.pixel(x, y), 8, 16).arg(b.pixel(x, y), 8, 16);
    return {};
}

// Feeds a stroke as if it came over the socket, then applies it through the erase path or the draw
// path, chosen by the same flag that went into the line data.
void receive(ZDRWBView &view, const QList<QPointF> &points, const QString &color, double width, bool eraser)
{
    view.setReceiveLineData(std::make_shared<ZDRWBSocketSendLineData>(points, color, width, eraser, 1));
    eraser ? view.setEraseLines() : view.setDrawLines();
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
        // 25 × 3600 = 90000 s is 25 hours; the label shows 01 because hours wrap at 24.
        QTest::newRow("hours count modulo 24") << 25.0 * 3600 << u"01:00:00"_s;
        // 65.4 s shows as 00:01:05: the 0.4 s is truncated, not rounded.
        QTest::newRow("fractions are dropped") << 65.4 << u"00:01:05"_s;
        QTest::newRow("nothing elapsed") << 0.0 << u"00:00:00"_s;
    }
    void clockShowsElapsedTime()
    {
        QFETCH(double, elapsed);
        QFETCH(QString, shown);
        // A fixed UTC instant. The lambda captures now by reference, so moving now moves the clock
        // the view reads.
        QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        ZDRTutorTimeView clock;
        clock.setClockForTesting([&] { return now; });
        clock.startUpdateTime(elapsed);
        // Half a tick passes before the manual update. Every row expects that extra time not to
        // carry the shown second over.
        now = now.addMSecs(ZDRTutorTimeView::kTickMs / 2);
        clock.updateTime();
        QCOMPARE(clock.timeLabel()->text(), shown);
    }

    void clockRestartMovesTheRunningClock()
    {
        QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        ZDRTutorTimeView clock;
        clock.setClockForTesting([&] { return now; });
        // Stopping a clock that never ran must leave its initial text.
        clock.stopUpdateTime(); // never started: nothing happens
        QCOMPARE(clock.timeLabel()->text(), u"00:00:00"_s);
        clock.startUpdateTime(100);
        QVERIFY(clock.isRunning());
        // No updateTime call is made here; only the view's own timer can bring the label to 100 s.
        QTRY_COMPARE(clock.timeLabel()->text(), u"00:01:40"_s); // the timer ticks by itself
        // Restarting while running resets the base to 0, and the clock keeps running.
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
        // Two names give three buttons: the names in the order given, followed by one fixed
        // button.
        bar.updateButtons({u"家长"_s, u"学管师"_s});
        const auto buttons = bar.buttons();
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons.at(0)->text(), u"家长"_s);
        QCOMPARE(buttons.at(2)->text(), u"其他在线人员"_s);
        // right() is x + width − 1, hence the + 1. Buttons are laid out from the right: the first
        // ends 30 px from the edge (at 770), then gaps of 15 px and 20 px follow.
        QCOMPARE(buttons.at(0)->geometry().right() + 1, 800 - 30);
        QCOMPARE(buttons.at(1)->geometry().right() + 1, buttons.at(0)->x() - 15);
        QCOMPARE(buttons.at(2)->geometry().right() + 1, buttons.at(1)->x() - 20);
        // Buttons start hidden until setSubViewsHidden(false) is called.
        for (QPushButton *b : buttons)
            QVERIFY(b->isHidden());
        bar.setSubViewsHidden(false);
        for (QPushButton *b : buttons)
            QVERIFY(!b->isHidden());
        bar.updateButtons({u"咨询师"_s}); // made later, still visible
        QVERIFY(!bar.buttons().first()->isHidden());
        // An empty list leaves no push button among the bar's children, including the fixed one.
        bar.updateButtons({});
        QVERIFY(bar.buttons().isEmpty());
        QVERIFY(bar.findChildren<QPushButton *>().isEmpty());
    }

    void strokeEndsWhereItLeavesTheBoard_data()
    {
        QTest::addColumn<QList<QPoint>>("drag");
        QTest::addColumn<int>("moved");
        // On a 100×100 board, (50,10) is inside and reported as a move, and (120,10) leaves the
        // board and ends the stroke. The later point (130,10) starts nothing new.
        QTest::newRow("across the right edge") << QList<QPoint>{{10, 10}, {50, 10}, {120, 10}, {130, 10}} << 1;
        // Reaching x = 0 counts as leaving the board; the point after it, back inside, is not
        // reported as a move.
        QTest::newRow("to x = 0 exactly") << QList<QPoint>{{10, 10}, {5, 10}, {0, 10}, {20, 20}} << 1;
        // The very first move reaches y = 0, so no move is reported and the sent stroke has just
        // two points.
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
        // Worked for the first row: the press point, (50,10) and the first outside point (120,10)
        // make 1 + 2 = 3.
        QCOMPARE(rec.sent.at(0).size(), moved + 2);
        QVERIFY(rec.sent.at(1).isEmpty());
        // Ending at the edge also clears the view's open path, which is why the release has
        // nothing to send.
        QVERIFY(!view.isHavePath());
    }

    void strokeWidthsFollowTheScale()
    {
        ZDRWBView view;
        view.resize(200, 200);
        // At scale 0.5, the pen's 16 is stored as 8 and the eraser's 8 as 40. The test fixes both
        // numbers, so a change to either width rule shows up here.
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
        // While reconnecting, a full drag must neither start a stroke, send one, nor store a path.
        view.setIsReconnecting(true);
        drag(&view, {{10, 10}, {50, 50}});
        QVERIFY(rec.begun.isEmpty());
        QVERIFY(rec.sent.isEmpty());
        QVERIFY(view.pathArray().isEmpty());
    }

    // Each received stroke takes its own colour text, however the texts of the strokes before it
    // ran: an empty one is green, one that does not read is black.
    void receivedStrokesTakeTheirOwnColour()
    {
        ZDRWBView view;
        view.resize(100, 100);
        // Each stroke is paired with the colour it must get. The pairs mix valid, empty and
        // unreadable texts so that one stroke's parse cannot leak into the next.
        const QList<std::pair<QString, QColor>> strokes{
            {u"#FF0000"_s, QColor(255, 0, 0)}, {u"#FF0000"_s, QColor(255, 0, 0)}, {QString(), QColor(Qt::green)},
            {u"#FF0000"_s, QColor(255, 0, 0)}, {u"#3366CC"_s, QColor(0x33, 0x66, 0xCC)}, {u"red"_s, QColor(Qt::black)},
            {u"#3366CC"_s, QColor(0x33, 0x66, 0xCC)}, {u"0x00FF00"_s, QColor(0, 255, 0)}};
        // All eight strokes share the same geometry and width; only the colour text differs.
        for (const auto &[text, colour] : strokes)
            receive(view, {{10, 10}, {90, 90}}, text, 4, false);
        QCOMPARE(view.pathArray().size(), strokes.size());
        for (qsizetype i = 0; i < strokes.size(); ++i)
            QCOMPARE(view.pathArray().at(i).color, strokes.at(i).second);
    }

    void eraserCutsStrokesBackToTransparency()
    {
        ZDRWBView view;
        view.resize(100, 100);
        // A horizontal stroke 10 wide across y = 50, with no colour text.
        auto line = std::make_shared<ZDRWBSocketSendLineData>(QList<QPointF>{{0, 50}, {100, 50}}, QString(), 10, false, 1);
        view.setReceiveLineData(line);
        view.setDrawLines();
        QCOMPARE(view.pathArray().first().color, QColor(Qt::green)); // no colour text: green
        QImage before = view.renderStrokes(view.size());
        QCOMPARE(qAlpha(before.pixel(20, 50)), 255);
        QCOMPARE(qAlpha(before.pixel(80, 50)), 255);
        // A vertical eraser stroke 30 wide at x = 70. Its white colour text must not paint white:
        // the covered pixels become fully transparent.
        view.setReceiveLineData(std::make_shared<ZDRWBSocketSendLineData>(QList<QPointF>{{70, 0}, {70, 100}}, u"#FFFFFF"_s, 30, true, 1));
        view.setEraseLines();
        const QImage after = view.renderStrokes(view.size());
        QCOMPARE(qAlpha(after.pixel(70, 50)), 0); // cut through: what lies beneath shows
        QCOMPARE(qAlpha(after.pixel(20, 50)), 255);
        // (70,10) lies only under the eraser; the layer there stays transparent.
        QCOMPARE(qAlpha(after.pixel(70, 10)), 0);
    }

    // The view draws each stroke once into its cached layer and re-composes only what a new point
    // touches; at every step that layer must be what painting every stroke again gives.
    void cachedLayerEqualsAFullRepaint_data()
    {
        QTest::addColumn<qreal>("dpr");
        QTest::newRow("standard display") << qreal(1);
        QTest::newRow("high-density display") << qreal(2);
        QTest::newRow("fractional scale") << qreal(1.5);
    }
    void cachedLayerEqualsAFullRepaint()
    {
        QFETCH(qreal, dpr);
        ZDRWBView view;
        view.resize(160, 120);
        view.setScaleValue(0.5);
        // Compares the cached layer at this device pixel ratio with a fresh paint of every stroke
        // at the same size and ratio. An empty string means they agree within one level per
        // channel.
        const auto mismatch = [&] { return firstDifference(view.strokeLayer(dpr), view.renderStrokes(view.size(), dpr)); };

        // Two received strokes and a received eraser go into the cache before any local drawing.
        receive(view, {{5, 60}, {150, 60}, {150, 100}}, u"#3366CC"_s, 9, false);
        receive(view, {{80, 5}, {82, 110}}, QString(), 4.5, false);
        QCOMPARE(mismatch(), QString());
        receive(view, {{20, 20}, {140, 100}}, u"#FFFFFF"_s, 20, true);
        QCOMPARE(mismatch(), QString());

        // The pupil's stroke, point by point: sharp turns, a repeated point, a sub-pixel step.
        view.setLineColor(QColor(u"#E04020"_s));
        view.setLineWidth(16);
        // The press alone opens a local stroke, and the cache must already match at that point.
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(30, 30));
        QCOMPARE(mismatch(), QString());
        // The list includes a sharp reversal, the repeated point (35,50) and a 0.3 px step from
        // (90,48.4).
        for (QPointF p : QList<QPointF>{{60, 32}, {35, 50}, {35, 50}, {90, 48.4}, {90.3, 48.6}, {120, 90}}) {
            moveTo(&view, p);
            QCOMPARE(mismatch(), QString());
        }
        receive(view, {{10, 10}, {150, 15}}, u"#000000"_s, 6, false); // arrives mid-stroke
        QCOMPARE(mismatch(), QString());
        view.setLineWidth(24); // the tool changes under a stroke in progress
        QCOMPARE(mismatch(), QString());
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(120, 90));
        QCOMPARE(mismatch(), QString());

        // The pupil's eraser: cuts through the cached strokes, miter joins and all.
        view.setIsEraser(true);
        view.setLineWidth(8);
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 100));
        for (QPointF p : QList<QPointF>{{70, 40}, {75, 110}, {140, 50}}) {
            moveTo(&view, p);
            QCOMPARE(mismatch(), QString());
        }
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(140, 50));
        QCOMPARE(mismatch(), QString());
        const QImage erased = view.strokeLayer(dpr);
        // QPoint scaled by the ratio is rounded; at 1.5, (70,40) becomes (105,60). That is a
        // corner of the eraser path and must be cleared, while (10,60) on the first received
        // stroke keeps full alpha.
        QCOMPARE(qAlpha(erased.pixel(QPoint(70, 40) * dpr)), 0);
        QCOMPARE(qAlpha(erased.pixel(QPoint(10, 60) * dpr)), 255);

        // A resize and a clear must each leave the cache equal to a full repaint.
        view.resize(200, 150);
        QCOMPARE(mismatch(), QString());
        view.clearScreen();
        receive(view, {{20, 20}, {30, 30}}, u"#00FF00"_s, 3, false);
        QCOMPARE(mismatch(), QString());
    }

    // A new point strokes only the segments near it: a long stroke that comes back over itself,
    // and a received stroke under it, must still look as the whole outline stroked at once.
    void longStrokeEqualsAFullRepaint_data()
    {
        QTest::addColumn<bool>("eraser");
        QTest::addColumn<qreal>("dpr");
        QTest::newRow("pen") << false << qreal(1);
        QTest::newRow("pen, fractional scale") << false << qreal(1.5);
        QTest::newRow("eraser") << true << qreal(1);
    }
    void longStrokeEqualsAFullRepaint()
    {
        QFETCH(bool, eraser);
        QFETCH(qreal, dpr);
        ZDRWBView view;
        view.resize(160, 120);
        view.setScaleValue(0.5);
        // A thin eraser and a thick pen, both drawn over the received stroke below.
        view.setLineWidth(eraser ? 2 : 16);
        view.setLineColor(QColor(u"#A020F0"_s));
        view.setIsEraser(eraser);
        // A received open outline around the middle of the board, so the local stroke crosses it.
        receive(view, {{0, 30}, {160, 30}, {160, 90}, {0, 90}}, u"#32CD32"_s, 14, false);
        const auto mismatch = [&] { return firstDifference(view.strokeLayer(dpr), view.renderStrokes(view.size(), dpr)); };
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(80, 60));
        QCOMPARE(mismatch(), QString());
        // A spiral out and a zigzag back across it: later segments cross and retrace earlier ones.
        QList<QPointF> points;
        // The radius grows by 0.55 px in x and 0.45 px in y per step, over 0.3 rad. At i = 120
        // that reaches x 14–146 and y 6–114 around (80,60), still inside the 160×120 view.
        for (int i = 1; i <= 120; ++i)
            points << QPointF(80 + i * 0.55 * std::cos(i * 0.3), 60 + i * 0.45 * std::sin(i * 0.3));
        // x runs from 20 to 138 in steps of 2, with y alternating between 20 and 100, so the
        // zigzag crosses the spiral many times.
        for (int i = 0; i < 60; ++i)
            points << QPointF(20 + i * 2, i % 2 ? 20 : 100);
        for (qsizetype i = 0; i < points.size(); ++i) {
            moveTo(&view, points.at(i));
            // Checks at i = 0, 15, …, 165, with one more check after the loop.
            if (i % 15 == 0)
                QCOMPARE(mismatch(), QString());
            // The received stroke arrives in the middle of the spiral, under a stroke still in
            // progress.
            if (i == 100)
                receive(view, {{5, 5}, {150, 110}}, u"#000000"_s, 5, false);
        }
        QCOMPARE(mismatch(), QString());
        QTest::mouseRelease(&view, Qt::LeftButton, {}, points.last().toPoint());
        QCOMPARE(mismatch(), QString());
    }

    // Drawing on a full board stays cheap only if a new point or a received stroke repaints what it
    // touched, not the board.
    void onlyTheTouchedRectangleIsRepainted_data()
    {
        QTest::addColumn<bool>("received");
        QTest::newRow("a new point of the pupil's stroke") << false;
        QTest::newRow("a received stroke") << true;
    }
    void onlyTheTouchedRectangleIsRepainted()
    {
        QFETCH(bool, received);
        // Adds up every paint region the view receives and returns false, so the view still
        // paints.
        struct PaintSpy : QObject
        {
            QRegion painted;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    painted += static_cast<QPaintEvent *>(e)->region();
                return false;
            }
        } spy;
        QWidget board;
        board.resize(800, 600);
        // The view fills a shown top-level widget, so it actually receives paint events.
        auto *view = new ZDRWBView(&board);
        view->setGeometry(board.rect());
        view->setScaleValue(1);
        view->setLineWidth(8);
        board.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board));
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 100));
        // Pending repaints from the press are flushed before the spy is installed, so the spy sees
        // only what the next step causes.
        QCoreApplication::sendPostedEvents(&board, QEvent::UpdateRequest);
        view->installEventFilter(&spy);
        if (received)
            receive(*view, {{400, 300}, {420, 310}}, u"#000000"_s, 8, false);
        else
            moveTo(view, QPointF(110, 104));
        QTRY_VERIFY(!spy.painted.isEmpty());
        const QRect r = spy.painted.boundingRect();
        // Worked example: a move from (100,100) to (110,104) with width 8 touches roughly 18×12,
        // well under the 60×60 bound. A full-board repaint would be 800×600.
        QVERIFY2(r.width() <= 60 && r.height() <= 60, qPrintable(u"%1x%2"_s.arg(r.width()).arg(r.height())));
        // The segment's midpoint must fall inside the repainted area.
        QVERIFY(r.contains(received ? QPoint(410, 305) : QPoint(105, 102)));
    }

    void penAndEraserExcludeEachOther()
    {
        ZDRLeftView palette;
        palette.resize(60, 800);
        PaletteRecorder rec;
        palette.setDelegate(&rec);
        // The pen starts selected.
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
        // Clicking the already selected pen turns it off, and neither tool is left selected.
        QTest::mouseClick(palette.penBtn(), Qt::LeftButton); // the selected pen again: off
        QVERIFY(!palette.penBtn()->selected());
        QVERIFY(!palette.eraseBtn()->selected());
        // Switching tools reports only the tool clicked: choosing the eraser reports no pen:0.
        QCOMPARE(rec.calls, (QStringList{u"eraser:1"_s, u"pen:1"_s, u"pen:0"_s}));
    }

    void paletteStacksUpFromTheUploadButton()
    {
        ZDRLeftView palette;
        palette.resize(60, 900);
        palette.show();
        // The layout stacks upward from the upload button, whose bottom edge sits at 900 − 80 =
        // 820.
        QCOMPARE(palette.imageUploadBtn()->geometry().bottom() + 1, 900 - 80);
        QCOMPARE(palette.eraseBtn()->geometry().bottom() + 1, palette.imageUploadBtn()->y() - 10);
        QCOMPARE(palette.colorBtn()->geometry().bottom() + 1, palette.lineWidthBtn()->y() - 10);
        // Even at this height, the top-most button stays below the view's top edge.
        QVERIFY(palette.colorBtn()->y() > 0);
    }

    void popoverMakesButtonsForImagesThatExist()
    {
        ZDRTutorToolViewController tool(u"画笔颜色"_s,
                                        {u"zdr_black"_s, u"zdr_gray"_s, u"no_such_image"_s, u"zdr_ora"_s, u"zdr_pur"_s, u"zdr_gre"_s}, 0);
        QCOMPARE(tool.width(), 251);
        QCOMPARE(tool.height(), 76);
        QCOMPARE(tool.choiceButtons().size(), 5);
        // The third button carries tag 3 because the missing name at index 2 is skipped, and tags
        // keep the list index.
        QCOMPARE(tool.choiceButtons().at(2)->property("tag").toLongLong(), 3); // keeps its index
        QCOMPARE(tool.topTitleLabel()->text(), u"画笔颜色"_s);
        QCOMPARE(ZDRTutorToolViewController::widthForCount(3), 128);
    }
};

// Creates the application object the widgets need and runs each private slot, feeding each test
// from its _data slot.
QTEST_MAIN(TestLessonWidgets)
#include "tst_lessonwidgets.moc"
