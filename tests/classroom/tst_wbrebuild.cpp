// The stroke view's whole-board drawing on the worker threads: a canvas drawn again after a clear,
// a new size or scale, and many strokes at once (the history replay) fill in band by band off the
// GUI thread, a canvas turned back to comes back from its kept image, and a rebuild that a newer
// one replaced is dropped. At the end the layer is what painting every stroke again gives.

#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
constexpr QSize kViewSize(200, 150);
constexpr QSize kLargeViewSize(800, 500);

struct Stroke
{
    QList<QPointF> points;
    QString color;
    double width = 0;
    bool eraser = false;
};

// Enough points in all that drawing them goes to the worker threads; some one pixel wide, which
// Qt draws with another stroker than the wider ones.
QList<Stroke> strokes(int count, quint32 seed)
{
    QRandomGenerator rng(seed);
    static const QStringList colors{u"#000000"_s, u"#FF0000"_s, u"#3366CC"_s, u"#32CD32"_s};
    QList<Stroke> out;
    for (int i = 0; i < count; ++i) {
        Stroke s;
        QPointF p(rng.bounded(kViewSize.width()), rng.bounded(kViewSize.height()));
        for (int k = 0; k < 150; ++k) {
            s.points << p;
            p += QPointF(rng.bounded(9) - 4, rng.bounded(9) - 4);
        }
        s.eraser = i % 7 == 6;
        s.width = s.eraser ? 12 : 1 + rng.bounded(8);
        s.color = s.eraser ? u"#FFFFFF"_s : colors.at(int(rng.bounded(colors.size())));
        out << s;
    }
    return out;
}

void hand(ZDRWBView &view, const Stroke &s)
{
    view.setReceiveLineData(std::make_shared<ZDRWBSocketSendLineData>(s.points, s.color, s.width, s.eraser, 1));
    s.eraser ? view.setEraseLines() : view.setDrawLines();
}

void handAll(ZDRWBView &view, const QList<Stroke> &list)
{
    for (const Stroke &s : list)
        hand(view, s);
}

void moveTo(QWidget *w, QPointF p)
{
    QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// Empty when equal; otherwise where the images first differ. A channel may be one level off where
// a clipped pass cuts a span at the clip's edge (the pupil's stroke in progress is clipped to the
// rectangle a point touches, the workers' bands to their rows: a one-pixel line, which Qt's
// cosmetic stroker draws, can come out a level apart there).
QString firstDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return u"sizes %1x%2 and %3x%4"_s.arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    for (int y = 0; y < a.height(); ++y) {
        const auto *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            for (int shift : {0, 8, 16, 24}) {
                if (std::abs(int((pa[x] >> shift) & 0xff) - int((pb[x] >> shift) & 0xff)) > 1)
                    return u"pixel (%1, %2): %3 and %4"_s.arg(x).arg(y).arg(pa[x], 8, 16).arg(pb[x], 8, 16);
            }
        }
    }
    return {};
}

QString mismatch(ZDRWBView &view, qreal dpr)
{
    return firstDifference(view.strokeLayer(dpr), view.renderStrokes(view.size(), dpr));
}

// Runs the event loop until the workers' bands have arrived and the layer holds every stroke.
bool completes(ZDRWBView &view, qreal dpr)
{
    return QTest::qWaitFor([&] { return (view.strokeLayer(dpr), view.isLayerComplete()); }, 20000);
}
} // namespace

class TestWBRebuild : public QObject
{
    Q_OBJECT

private slots:
    void rebuildEqualsAFullRepaint_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<QSize>("boardSize");
        QTest::newRow("many strokes at once") << u"replay"_s << qreal(1) << kViewSize;
        QTest::newRow("many strokes at once, fractional scale") << u"replay"_s << qreal(1.5) << kViewSize;
        QTest::newRow("the canvas drawn again after a clear") << u"redraw"_s << qreal(1) << kViewSize;
        QTest::newRow("a new size") << u"resize"_s << qreal(1) << kViewSize;
        QTest::newRow("a new scale") << u"rescale"_s << qreal(1) << kViewSize;
        // Large enough that a worker makes its new images.
        QTest::newRow("a new size of a large board") << u"resize"_s << qreal(1) << kLargeViewSize;
        QTest::newRow("a new scale of a large board") << u"rescale"_s << qreal(1) << kLargeViewSize;
    }
    void rebuildEqualsAFullRepaint()
    {
        QFETCH(QString, operation);
        QFETCH(qreal, dpr);
        QFETCH(QSize, boardSize);
        ZDRWBView view;
        view.resize(boardSize);
        view.setScaleValue(0.5);
        const QList<Stroke> board = strokes(60, 11);
        handAll(view, board);
        QSignalSpy completed(&view, &ZDRWBView::layerCompleted);
        if (operation != u"replay"_s) {
            QVERIFY(completes(view, dpr));
            QCOMPARE(mismatch(view, dpr), QString());
            completed.clear();
        }
        if (operation == u"redraw"_s) {
            view.clearScreen();
            handAll(view, strokes(40, 12));
        } else if (operation == u"resize"_s) {
            view.resize(boardSize + QSize(37, 21));
        } else if (operation == u"rescale"_s) {
            dpr = 2;
        }
        view.strokeLayer(dpr);
        QVERIFY(!view.isLayerComplete()); // left to the workers

        // The pupil draws meanwhile and a stroke arrives: both lie over the rebuilt strokes.
        view.setLineWidth(16);
        view.setLineColor(QColor(u"#A020F0"_s));
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(20, 20));
        for (QPointF p : QList<QPointF>{{60, 40}, {100, 30}, {140, 120}})
            moveTo(&view, p);
        hand(view, {{{5, 140}, {190, 10}}, u"#000000"_s, 5, false});
        QVERIFY(completes(view, dpr));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(mismatch(view, dpr), QString());
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(140, 120));
        QCOMPARE(mismatch(view, dpr), QString());
        // The stroke that arrived under the rebuild and the pupil's come last, in that order.
        const QList<ZDRWBViewModel> &all = view.pathArray();
        QCOMPARE(all.at(all.size() - 2).width, 5.0);
        QCOMPARE(all.last().width, 16 * 0.5);
    }

    // Where two bands meet the board is what a full repaint draws, wherever the machine's number
    // of workers puts that meeting: here rows where a band's last row, crossed by the outlines of
    // these strokes, came out up to half a pixel's coverage off.
    void bandEdgesEqualAFullRepaint_data()
    {
        QTest::addColumn<int>("workers");
        QTest::addColumn<int>("height");
        QTest::newRow("4 bands of 37 rows") << 4 << 148;
        QTest::newRow("4 bands of 127 rows") << 4 << 508;
        QTest::newRow("4 bands of 131 rows") << 4 << 524;
    }
    void bandEdgesEqualAFullRepaint()
    {
        QFETCH(int, workers);
        QFETCH(int, height);
        ZDRWBView::setRebuildThreadsForTesting(workers);
        const auto restore = qScopeGuard([] { ZDRWBView::setRebuildThreadsForTesting(0); });
        ZDRWBView view;
        view.resize(QSize(220, height));
        handAll(view, strokes(60, 11));
        view.strokeLayer(1);
        QVERIFY(!view.isLayerComplete());
        QVERIFY(completes(view, 1));
        QCOMPARE(mismatch(view, 1), QString());
    }

    // The pupil's finished stroke is kept as it was drawn while it grew, not stroked again: the
    // layer is then what a full repaint draws, at once, and stays so under the next stroke.
    void finishedStrokeIsKeptAsDrawn_data()
    {
        QTest::addColumn<bool>("eraser");
        QTest::addColumn<bool>("paintEachPoint");
        QTest::newRow("pen") << false << true;
        QTest::newRow("eraser") << true << true;
        QTest::newRow("pen, released before the last points were painted") << false << false;
    }
    void finishedStrokeIsKeptAsDrawn()
    {
        QFETCH(bool, eraser);
        QFETCH(bool, paintEachPoint);
        ZDRWBView view;
        view.resize(kViewSize);
        view.setScaleValue(0.5);
        handAll(view, strokes(60, 51));
        QVERIFY(completes(view, 1));
        view.setIsEraser(eraser);
        view.setLineWidth(eraser ? 2 : 16);
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 10));
        for (int i = 1; i < 400; ++i) {
            moveTo(&view, QPointF(10 + (i * 7) % 180, 10 + i * 0.3));
            if (paintEachPoint || i < 390)
                view.strokeLayer(1);
        }
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(150, 130));
        view.strokeLayer(1);
        QVERIFY(view.isLayerComplete()); // nothing left to the workers
        QCOMPARE(mismatch(view, 1), QString());
        view.setIsEraser(false);
        view.setLineWidth(8);
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 5));
        moveTo(&view, QPointF(100, 140));
        view.strokeLayer(1);
        QCOMPARE(mismatch(view, 1), QString());
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(100, 140));
        QCOMPARE(mismatch(view, 1), QString());
    }

    // The eraser's miter joins reach farthest from their points: at a sharp turn the miter is
    // cut off at twice the width along each side's edge, which lies half a width beside the point.
    // A clipped pass that leaves out the segments around such a turn must still draw its corner
    // wherever it reaches. The pupil's eraser, composed point by point (each point clipped to what
    // its segment touches), ends as a full repaint draws it; the workers' bands rest on the same
    // reach (a received eraser at a band's edge lost the tip of a turn the same way).
    void sharpEraserTurnsEqualAFullRepaint()
    {
        ZDRWBView view;
        view.resize(QSize(400, 300));
        view.setScaleValue(1);
        // Ink under the whole board, so that every pixel the eraser cuts shows.
        hand(view, {{{-100, 150}, {500, 150}}, u"#FF0000"_s, 400, false});
        handAll(view, strokes(40, 71));
        QVERIFY(completes(view, 1));
        view.setIsEraser(true);
        view.setLineWidth(4); // 40 wide
        // Back and forth, each turn some degrees off a full reversal, so that the cut-off miters
        // point every way.
        QRandomGenerator rng(72);
        for (int stroke = 0; stroke < 6; ++stroke) {
            QList<QPointF> pts{QPointF(60 + stroke * 50, 150)};
            double angle = rng.bounded(360.0);
            for (int i = 0; i < 80; ++i) {
                angle += 180 - 5 - rng.bounded(30.0);
                const double rad = qDegreesToRadians(angle), length = 8 + rng.bounded(30.0);
                const QPointF next = pts.last() + QPointF(std::cos(rad), std::sin(rad)) * length;
                pts << QPointF(std::clamp(next.x(), 5.0, 395.0), std::clamp(next.y(), 5.0, 295.0));
            }
            QMouseEvent press(QEvent::MouseButtonPress, pts.first(), view.mapToGlobal(pts.first()), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&view, &press);
            for (qsizetype i = 1; i < pts.size(); ++i) {
                moveTo(&view, pts.at(i));
                view.strokeLayer(1);
            }
            QTest::mouseRelease(&view, Qt::LeftButton, {}, pts.last().toPoint());
            view.strokeLayer(1);
            QCOMPARE(mismatch(view, 1), QString());
        }
    }

    // A stroke that comes back over itself (a pupil shading inside a small box) is drawn in
    // pieces, each point composed over an image of the pieces before: point by point, and under
    // what changes meanwhile, the layer is what a full repaint draws.
    void crossingStrokeEqualsAFullRepaint_data()
    {
        QTest::addColumn<bool>("eraser");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("paintEvery");
        QTest::newRow("pen") << false << qreal(1) << QString() << 1;
        QTest::newRow("pen, fractional scale") << false << qreal(1.5) << QString() << 1;
        QTest::newRow("eraser") << true << qreal(1) << QString() << 1;
        QTest::newRow("pen, points painted a few at a time") << false << qreal(1) << QString() << 7;
        QTest::newRow("a stroke arrives under it") << false << qreal(1) << u"stroke"_s << 1;
        QTest::newRow("many strokes arrive under it") << false << qreal(1) << u"strokes"_s << 1;
        QTest::newRow("eraser, many strokes arrive under it") << true << qreal(1) << u"strokes"_s << 1;
        QTest::newRow("the tool changes") << false << qreal(1) << u"tool"_s << 1;
        QTest::newRow("a new size") << false << qreal(1) << u"resize"_s << 1;
        QTest::newRow("a clear") << false << qreal(1) << u"clear"_s << 1;
        // Rows across the board, each row of its own piece, long enough to have segments well
        // behind the last.
        QTest::newRow("wide, the tool changes") << false << qreal(1) << u"tool, wide"_s << 1;
        QTest::newRow("wide, a stroke arrives under it") << false << qreal(1) << u"stroke, wide"_s << 1;
    }
    void crossingStrokeEqualsAFullRepaint()
    {
        QFETCH(bool, eraser);
        QFETCH(qreal, dpr);
        QFETCH(QString, meanwhile);
        QFETCH(int, paintEvery);
        const bool wide = meanwhile.endsWith(u", wide"_s);
        meanwhile.chop(wide ? 6 : 0);
        ZDRWBView view;
        view.resize(kViewSize);
        view.setScaleValue(1);
        // Ink under the box, so that every pixel an eraser cuts shows.
        hand(view, {{{40, 60}, {140, 70}}, u"#FF0000"_s, 60, false});
        handAll(view, strokes(20, 61));
        QVERIFY(completes(view, dpr));
        view.setIsEraser(eraser);
        view.setLineWidth(eraser ? 2 : 8);
        QRandomGenerator rng(62);
        QPointF at = wide ? QPointF(10, 10) : QPointF(80, 60);
        QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        for (int i = 1; i <= 900; ++i) {
            if (wide)
                at = QPointF(10 + (i * 7) % 180, 10 + i * 0.15);
            else
                at = QPointF(std::clamp(at.x() + rng.bounded(13.0) - 6, 60.0, 110.0),
                             std::clamp(at.y() + rng.bounded(13.0) - 6, 40.0, 90.0));
            moveTo(&view, at);
            if (i == 450) {
                if (meanwhile == u"stroke"_s) {
                    hand(view, {{{50, 30}, {120, 100}, {60, 95}}, u"#000000"_s, 5, false});
                } else if (meanwhile == u"strokes"_s) {
                    handAll(view, strokes(30, 63));
                    QVERIFY(completes(view, dpr));
                } else if (meanwhile == u"tool"_s) {
                    view.setLineColor(QColor(u"#A020F0"_s));
                    view.setLineWidth(5);
                } else if (meanwhile == u"resize"_s) {
                    view.resize(kViewSize + QSize(23, 11));
                    QVERIFY(completes(view, dpr));
                } else if (meanwhile == u"clear"_s) {
                    view.clearScreen();
                }
            }
            if (i % paintEvery == 0)
                view.strokeLayer(dpr);
            if (i % 150 == 0)
                QCOMPARE(mismatch(view, dpr), QString());
        }
        QTest::mouseRelease(&view, Qt::LeftButton, {}, at.toPoint());
        QVERIFY(completes(view, dpr));
        QCOMPARE(mismatch(view, dpr), QString());
    }

    // A stroke that never comes back near itself (within twice its reach) is one outline, as Qt
    // strokes a polyline: its overlaps, the joins of points a pixel apart among them, filled once.
    void strokeThatNeverComesBackIsOneOutline_data()
    {
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<bool>("eraser");
        QList<QPointF> diagonal, sparseDiagonal, wave, zigzag;
        for (int i = 0; i < 400; ++i)
            diagonal << QPointF(5 + i * 0.45, 5 + i * 0.35);
        for (int i = 0; i < 400; i += 6)
            sparseDiagonal << diagonal.at(i);
        for (int i = 0; i < 300; ++i)
            wave << QPointF(5 + i * 0.65, 75 + 40 * std::sin(i / 60.0));
        for (int i = 0; i < 8; ++i)
            zigzag << QPointF(10 + i * 25, 70 + (i % 2 ? 50 : -50));
        QTest::newRow("a dense diagonal") << diagonal << false;
        QTest::newRow("a wave") << wave << false;
        QTest::newRow("a zigzag") << zigzag << false;
        // An eraser reaches farther: points far enough apart that its last 64 segments span
        // its reach.
        QTest::newRow("an eraser's diagonal") << sparseDiagonal << true;
    }
    void strokeThatNeverComesBackIsOneOutline()
    {
        QFETCH(QList<QPointF>, points);
        QFETCH(bool, eraser);
        const double width = eraser ? 14 : 9;
        ZDRWBView view;
        view.resize(kViewSize);
        const Stroke ink{{{-10, 75}, {210, 75}}, u"#3366CC"_s, 160, false};
        hand(view, ink);
        hand(view, {points, u"#000000"_s, width, eraser});
        QImage outline(kViewSize, QImage::Format_ARGB32_Premultiplied);
        outline.fill(Qt::transparent);
        {
            QPainter p(&outline);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(QColor(ink.color), ink.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(ink.points.constData(), int(ink.points.size()));
            QPen pen(eraser ? QColor(0, 0, 0, 0) : QColor(Qt::black), width, Qt::SolidLine,
                     eraser ? Qt::FlatCap : Qt::RoundCap, eraser ? Qt::MiterJoin : Qt::RoundJoin);
            pen.setMiterLimit(2);
            p.setPen(pen);
            p.setCompositionMode(eraser ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
            QPainterPath path(points.first());
            for (const QPointF &pt : points)
                path.lineTo(pt);
            p.drawPath(path);
        }
        QCOMPARE(firstDifference(view.renderStrokes(kViewSize), outline), QString());
    }

    // A large board's new images come from a worker, and the old one is shown until then; what
    // happens meanwhile (another new size, a clear, strokes that arrive, the pupil's stroke) is in
    // the board once they are there.
    void changesWhileTheNewImagesAreMade_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("another new size") << u"resize"_s;
        QTest::newRow("a clear") << u"clear"_s;
        QTest::newRow("strokes arrive and the pupil draws") << u"draw"_s;
    }
    void changesWhileTheNewImagesAreMade()
    {
        QFETCH(QString, change);
        ZDRWBView view;
        view.resize(kLargeViewSize);
        view.setScaleValue(0.5);
        handAll(view, strokes(60, 81));
        QVERIFY(completes(view, 1));
        const QImage before = view.strokeLayer(1);
        view.resize(kLargeViewSize + QSize(40, 30));
        // The old board, as it was, until the new images are there.
        QCOMPARE(view.strokeLayer(1).size(), before.size());
        QVERIFY(!view.isLayerComplete());
        if (change == u"resize"_s) {
            view.resize(kLargeViewSize - QSize(30, 20));
            view.strokeLayer(1);
        } else if (change == u"clear"_s) {
            view.clearScreen();
            hand(view, {{{20, 20}, {150, 100}}, u"#000000"_s, 8, false});
        } else {
            hand(view, {{{5, 140}, {190, 10}}, u"#000000"_s, 5, false});
            view.setLineWidth(16);
            QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(20, 20));
            for (QPointF p : QList<QPointF>{{60, 40}, {100, 30}, {140, 120}})
                moveTo(&view, p);
        }
        QVERIFY(completes(view, 1));
        QCOMPARE(mismatch(view, 1), QString());
        if (change == u"draw"_s) {
            QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(140, 120));
            QCOMPARE(mismatch(view, 1), QString());
        }
    }

    // A canvas turned away from and back to comes back at once from the image it left, with what
    // was added to it since drawn over that.
    void turningBackIsACopy()
    {
        ZDRWBView view;
        view.resize(kViewSize);
        const QList<Stroke> first = strokes(60, 21), second = strokes(50, 22);
        handAll(view, first);
        QVERIFY(completes(view, 1));
        view.clearScreen();
        handAll(view, second);
        QVERIFY(completes(view, 1));
        view.clearScreen();
        handAll(view, first);
        hand(view, {{{10, 10}, {190, 140}}, u"#FF6820"_s, 6, false});
        view.strokeLayer(1);
        QVERIFY(view.isLayerComplete()); // no rebuild
        QCOMPARE(mismatch(view, 1), QString());
        // The other canvas, changed: its kept image no longer fits and it is drawn again.
        view.clearScreen();
        QList<Stroke> changed = second;
        changed[3].width += 1;
        handAll(view, changed);
        view.strokeLayer(1);
        QVERIFY(!view.isLayerComplete());
        QVERIFY(completes(view, 1));
        QCOMPARE(mismatch(view, 1), QString());
    }

    // The images of canvases turned away from stay within their bounds in count and in bytes: a
    // small board keeps the last four, a large one at scale 2 what fits. The canvas turned away from
    // last comes back from its image; one that the bounds let go is drawn again.
    void keptLayersStayWithinTheirBounds_data()
    {
        QTest::addColumn<QSize>("boardSize");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<int>("kept");
        QTest::newRow("a small board") << kViewSize << qreal(1) << int(ZDRWBView::kKeptLayers);
        QTest::newRow("a large board at scale 2") << QSize(1600, 900) << qreal(2) << 1;
    }
    void keptLayersStayWithinTheirBounds()
    {
        QFETCH(QSize, boardSize);
        QFETCH(qreal, dpr);
        QFETCH(int, kept);
        ZDRWBView view;
        view.resize(boardSize);
        constexpr int kCanvases = 7;
        for (int canvas = 0; canvas < kCanvases; ++canvas) {
            handAll(view, strokes(60, 100 + canvas));
            QVERIFY(completes(view, dpr));
            view.clearScreen();
            QVERIFY2(view.keptBytes() <= ZDRWBView::kKeptLayerBytes, qPrintable(QString::number(view.keptBytes())));
            QVERIFY(view.keptLayerCount() <= ZDRWBView::kKeptLayers);
        }
        QCOMPARE(view.keptLayerCount(), kept);
        handAll(view, strokes(60, 100 + kCanvases - 1));
        view.strokeLayer(dpr);
        QVERIFY(view.isLayerComplete());
        QCOMPARE(mismatch(view, dpr), QString());
        view.clearScreen();
        handAll(view, strokes(60, 100));
        view.strokeLayer(dpr);
        QVERIFY(!view.isLayerComplete());
        QVERIFY(completes(view, dpr));
        QCOMPARE(mismatch(view, dpr), QString());
        QVERIFY(view.keptBytes() <= ZDRWBView::kKeptLayerBytes);
    }

    // A canvas that comes back other than it left (drawn again after a reconnect with a stroke
    // more in its middle) is kept once, as it was last.
    void aCanvasIsKeptOnce()
    {
        ZDRWBView view;
        view.resize(kViewSize);
        const QList<Stroke> first = strokes(60, 51);
        handAll(view, first);
        QVERIFY(completes(view, 1));
        view.clearScreen();
        QList<Stroke> changed = first;
        changed.insert(30, first.at(29));
        handAll(view, changed);
        QVERIFY(completes(view, 1));
        view.clearScreen();
        QCOMPARE(view.keptLayerCount(), 1);
        handAll(view, changed);
        view.strokeLayer(1);
        QVERIFY(view.isLayerComplete());
        QCOMPARE(mismatch(view, 1), QString());
    }

    // Qt's raster engine splits a large drawImage or conversion on the GUI thread into tasks on
    // the global pool and waits for them: a rebuild queued there made every repaint under way wait
    // for the whole rebuild.
    void rebuildLeavesTheGlobalPoolFree()
    {
        ZDRWBView view;
        view.resize(kViewSize);
        handAll(view, strokes(400, 41));
        view.strokeLayer(1);
        QVERIFY(!view.isLayerComplete());
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QVERIFY(completes(view, 1));
        QCOMPARE(mismatch(view, 1), QString());
    }

    // Bands of a rebuild that a clear or a new size replaced arrive after the new board is drawn:
    // they must not land on it. A view deleted under a rebuild takes no late band.
    void staleRebuildIsDropped_data()
    {
        QTest::addColumn<bool>("resize");
        QTest::newRow("a clear") << false;
        QTest::newRow("a new size") << true;
    }
    void staleRebuildIsDropped()
    {
        QFETCH(bool, resize);
        ZDRWBView view;
        view.resize(kViewSize);
        handAll(view, strokes(200, 31));
        view.strokeLayer(1);
        QVERIFY(!view.isLayerComplete());
        if (resize) {
            view.resize(kViewSize - QSize(50, 40));
        } else {
            view.clearScreen();
            hand(view, {{{20, 20}, {150, 100}}, u"#000000"_s, 8, false});
        }
        view.strokeLayer(1);
        ZDRWBView::waitForWorkersForTesting();
        QCoreApplication::sendPostedEvents();
        QVERIFY(completes(view, 1));
        QCOMPARE(mismatch(view, 1), QString());

        auto *gone = new ZDRWBView;
        gone->resize(kViewSize);
        handAll(*gone, strokes(100, 32));
        gone->strokeLayer(1);
        delete gone;
        ZDRWBView::waitForWorkersForTesting();
        QCoreApplication::sendPostedEvents();
    }
};

QTEST_MAIN(TestWBRebuild)
#include "tst_wbrebuild.moc"
