// What drawing on the whiteboard costs as a lesson's board fills up. Run by hand (-DZDR_BENCH=ON,
// Release); never a timed test.
//
// 1. A point of the pupil's stroke: the real stroke view on a white board of 1600 x 900 that
//    already holds 10, 1,000 or 10,000 strokes; each point is a real mouse-move event followed by
//    the repaint that Qt would run next (the posted update request, with the backing store's
//    flush). Median over rounds of 10 points.
// 2. A received stroke at the same board sizes: the record handed to the view as the lesson
//    controller hands it, then the repaint.
// 3. The history replay of 1,000 and 10,000 elements: element JSON to board records, records to
//    the view, one repaint; against stroking the same polylines with a bare QPainter on an image
//    of the board's size.
//
// All figures come from one run, side by side, as medians; on a shared machine the absolute
// times are noisy and the ratios are what to read.

#include "classroom/whiteboard/ZDRWBBoardRecord.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
constexpr QSize kBoard(1600, 900);
constexpr int kRounds = 7;
constexpr int kPointsPerRound = 10;

struct Stroke
{
    QList<QPointF> points;
    QString color;
    double width = 0;
    bool eraser = false;
};

// Strokes as a lesson has them: 5 to 60 points a few pixels apart, one in twenty an eraser.
std::vector<Stroke> lessonStrokes(int count, quint32 seed)
{
    QRandomGenerator rng(seed);
    static const QStringList colors{u"#000000"_s, u"#FF3B30"_s, u"#3366CC"_s, u"#39B844"_s};
    std::vector<Stroke> strokes;
    strokes.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        Stroke s;
        QPointF p(rng.bounded(kBoard.width()), rng.bounded(kBoard.height()));
        const int n = 5 + int(rng.bounded(56));
        for (int k = 0; k < n; ++k) {
            s.points.append(p);
            p += QPointF(rng.bounded(9) - 4, rng.bounded(9) - 4);
        }
        s.eraser = rng.bounded(20) == 0;
        s.width = s.eraser ? 40 : 2 + rng.bounded(10);
        s.color = s.eraser ? u"#FFFFFF"_s : colors.at(int(rng.bounded(colors.size())));
        strokes.push_back(std::move(s));
    }
    return strokes;
}

void hand(ZDRWBView &view, const Stroke &s)
{
    view.setReceiveLineData(std::make_shared<ZDRWBSocketSendLineData>(s.points, s.color, s.width, s.eraser, 1));
    s.eraser ? view.setEraseLines() : view.setDrawLines();
}

// Counts the paints of the stroke view, so that the figures are known to include them.
struct PaintCounter : QObject
{
    qint64 paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

// The board of the lesson window: white, with the stroke view filling it.
struct Board
{
    QWidget board;
    ZDRWBView *view = nullptr;
    PaintCounter counter;

    Board()
    {
        board.setAutoFillBackground(true);
        QPalette pal = board.palette();
        pal.setColor(QPalette::Window, Qt::white);
        board.setPalette(pal);
        board.resize(kBoard);
        view = new ZDRWBView(&board);
        view->setGeometry(QRect(QPoint(0, 0), kBoard));
        view->setScaleValue(0.5);
        view->setLineWidth(8);
        view->setLineColor(QColor(0xFF3B30));
        view->installEventFilter(&counter);
        board.show();
        QTest::qWaitForWindowExposed(&board);
        repaintNow();
    }
    // Runs the repaint Qt has queued, as the event loop would next.
    void repaintNow() { QCoreApplication::sendPostedEvents(&board, QEvent::UpdateRequest); }
};

void mouse(QWidget *w, QEvent::Type type, QPointF p)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, p, w->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds per point of the pupil's stroke, median over the rounds.
double perPointMs(Board &b, QRandomGenerator &rng)
{
    std::vector<double> rounds;
    const qint64 paintsBefore = b.counter.paints;
    for (int r = 0; r < kRounds; ++r) {
        QPointF p(200 + rng.bounded(1200), 200 + rng.bounded(500));
        mouse(b.view, QEvent::MouseButtonPress, p);
        b.repaintNow();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kPointsPerRound; ++i) {
            p += QPointF(3 + rng.bounded(4), rng.bounded(7) - 3);
            mouse(b.view, QEvent::MouseMove, p);
            b.repaintNow();
        }
        rounds.push_back(t.nsecsElapsed() / 1e6 / kPointsPerRound);
        mouse(b.view, QEvent::MouseButtonRelease, p);
        b.repaintNow();
    }
    // A point, a press and a release each repaint once.
    if (b.counter.paints - paintsBefore < kRounds * (kPointsPerRound + 2))
        std::fprintf(stderr, "warning: fewer repaints than points\n");
    return median(rounds);
}

// Milliseconds per received stroke, median over the rounds.
double perReceivedMs(Board &b, const std::vector<Stroke> &incoming)
{
    std::vector<double> rounds;
    size_t next = 0;
    const qint64 paintsBefore = b.counter.paints;
    for (int r = 0; r < kRounds; ++r) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kPointsPerRound; ++i) {
            hand(*b.view, incoming.at(next++ % incoming.size()));
            b.repaintNow();
        }
        rounds.push_back(t.nsecsElapsed() / 1e6 / kPointsPerRound);
    }
    if (b.counter.paints - paintsBefore < kRounds * kPointsPerRound)
        std::fprintf(stderr, "warning: fewer repaints than received strokes\n");
    return median(rounds);
}

QJsonObject lineElement(const Stroke &s)
{
    QJsonArray points;
    for (const QPointF &p : s.points)
        points.append(QJsonObject{{"x"_L1, p.x()}, {"y"_L1, p.y()}});
    return QJsonObject{{"type"_L1, "line"_L1},
                       {"canvas_id"_L1, 1},
                       {"line"_L1, QJsonObject{{"eraser"_L1, s.eraser},
                                               {"width"_L1, s.width},
                                               {"color"_L1, s.color},
                                               {"points"_L1, points}}}};
}

// The replay as the lesson runs it for its lines: records built from the elements, handed to the
// view, one repaint.
double replayMs(const QList<QJsonObject> &elements)
{
    Board b;
    QElapsedTimer t;
    t.start();
    for (const QJsonObject &e : elements) {
        const auto record = ZDRWBBoardRecord::fromElement(e, 1.0, ZDRWBBoardRecord::kReplayDefaultLineWidth);
        const auto *line = static_cast<const ZDRWBSocketSendLineData *>(record.get());
        b.view->setReceiveLineData(std::make_shared<ZDRWBSocketSendLineData>(*line));
        line->eraser ? b.view->setEraseLines() : b.view->setDrawLines();
    }
    b.repaintNow();
    return t.nsecsElapsed() / 1e6;
}

// Shows a finished image, as a bare program would show what it drew.
class ImageWidget : public QWidget
{
public:
    QImage image;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawImage(0, 0, image);
    }
};

// The same polylines stroked with a bare QPainter, as the view's pens stroke them, onto a
// transparent image of the board's size, then shown once on a plain widget.
double bareMs(const std::vector<Stroke> &strokes)
{
    ImageWidget plain;
    plain.resize(kBoard);
    plain.show();
    QTest::qWaitForWindowExposed(&plain);
    QCoreApplication::sendPostedEvents(&plain, QEvent::UpdateRequest);
    QElapsedTimer t;
    t.start();
    QImage layer(kBoard, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        for (const Stroke &s : strokes) {
            QPainterPath path(s.points.first());
            for (qsizetype i = 1; i < s.points.size(); ++i)
                path.lineTo(s.points.at(i));
            p.setCompositionMode(s.eraser ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
            p.setPen(QPen(s.eraser ? QColor(0, 0, 0, 0) : QColor(s.color), s.width, Qt::SolidLine,
                          s.eraser ? Qt::FlatCap : Qt::RoundCap, s.eraser ? Qt::MiterJoin : Qt::RoundJoin));
            p.drawPath(path);
        }
    }
    plain.image = std::move(layer);
    plain.update();
    QCoreApplication::sendPostedEvents(&plain, QEvent::UpdateRequest);
    return t.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("Whiteboard drawing, board %dx%d, medians of %d rounds of %d (one run, side by side)\n\n",
                kBoard.width(), kBoard.height(), kRounds, kPointsPerRound);

    const std::vector<Stroke> incoming = lessonStrokes(200, 7);
    const std::vector<int> sizes{10, 1000, 10000};
    std::vector<double> point, received;
    for (int n : sizes) {
        Board b;
        for (const Stroke &s : lessonStrokes(n, 1000 + quint32(n)))
            hand(*b.view, s);
        b.repaintNow();
        QRandomGenerator rng(42);
        point.push_back(perPointMs(b, rng));
        received.push_back(perReceivedMs(b, incoming));
    }
    std::printf("%-26s %12s %12s %12s   %s\n", "strokes on the board", "10", "1,000", "10,000", "10,000 / 10");
    std::printf("%-26s %12.4f %12.4f %12.4f   %.2f x\n", "per point (ms)", point[0], point[1], point[2],
                point[2] / point[0]);
    std::printf("%-26s %12.4f %12.4f %12.4f   %.2f x\n\n", "per received stroke (ms)", received[0], received[1],
                received[2], received[2] / received[0]);

    // Replay: alternate the two sides round after round so that the machine's load hits both.
    std::printf("%-26s %12s %12s %12s\n", "history replay", "view (ms)", "bare (ms)", "view / bare");
    std::vector<double> replayMedian;
    for (int n : {1000, 10000}) {
        const std::vector<Stroke> strokes = lessonStrokes(n, 77 + quint32(n));
        QList<QJsonObject> elements;
        for (const Stroke &s : strokes)
            elements.append(lineElement(s));
        std::vector<double> view, bare;
        const int rounds = n >= 10000 ? 3 : kRounds;
        for (int r = 0; r < rounds; ++r) {
            view.push_back(replayMs(elements));
            bare.push_back(bareMs(strokes));
        }
        const double v = median(view), b = median(bare);
        replayMedian.push_back(v);
        std::printf("%-26s %12.2f %12.2f %11.2f x\n", qPrintable(u"%1 elements"_s.arg(n)), v, b, v / b);
    }
    std::printf("%-26s %12.2f x\n", "replay 10,000 / 1,000", replayMedian[1] / replayMedian[0]);
    return 0;
}
