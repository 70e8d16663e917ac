// What drawing on the whiteboard costs as the board fills up and the stroke grows long, and how
// long the operations that draw the whole board hold the GUI thread. Run by hand (-DZDR_BENCH=ON,
// Release); never a timed test.
//
// Everything runs in the real lesson window: the development service is started as a child
// process, the lesson connects, replays its (short) history and begins, and the board's records
// are then put into the lesson's per-canvas cache and shown by turning to their canvas, as a live
// element of another canvas does.
//
// 1. A point of the pupil's stroke: one stroke of 2,010 points that snakes across the board
//    in rows farther apart than it reaches (a real mouse-move event to the stroke view, the
//    socket manager's work for it, then the repaint that Qt would run next). The figures are
//    the medians of points 5-15 and of points 1,995-2,005, on a canvas of 10 strokes and one of
//    100,000, rounds taken in turn.
//    Then a scribble of 2,010 points inside a box of 50 and of 200 pixels (a pupil shading or
//    circling: the stroke comes back over itself all the time), on the canvas of 10 strokes: the
//    GUI thread's processor time per point at points 5-15 and 1,995-2,005 (the medians), against
//    a bare canvas that strokes each new segment onto an image and repaints its rectangle.
// 2. Board operations at 10,000 and 100,000 strokes: turning back to the canvas (from a canvas of
//    10 strokes), a new board size (as a new screen gives), and the history replay (the records
//    of a canvas not shown before, handed to the board as the replay's completion hands them).
//    For each: the longest time the GUI thread went without returning to its event loop (the
//    longest gap between the ticks of a 1 ms timer), from the operation's start until the board
//    showed every stroke (with the GUI thread's processor time in that stretch, which a loaded
//    machine does not stretch), and the time until then; against one
//    bare full repaint: the same polylines stroked with QPainter onto an image of the board's
//    size by one thread, then shown once on a plain widget. Rounds interleave the three
//    operations and the bare repaint. During the replay a teacher's line arrives while the
//    workers draw; the GUI thread's time for it is printed as "(a stroke comes)".
//
// Building the records from the reply's element JSON is not in the replay's figure.
//
//     bench_wbdraw [rounds]      (default 3; offscreen unless QT_QPA_PLATFORM is set)
//     bench_wbdraw --screenshots DIR
//
// With --screenshots (on an X server: desktop-run) it takes no figures: on a board of 10,000
// strokes it draws a long stroke and an eraser pass, turns away and back, and replays a canvas,
// and after each step saves the screen as the X server shows it (DIR/<step>.png) beside what
// one full repaint of every stroke over the white board gives (DIR/<step>-full-repaint.png), and
// prints the largest difference of a channel between the two over the board, where it is and how
// many pixels are more than one level apart.

#include "DevService.h"
#include "classroom/ZDRQuestionImageBackgroudView.h"
#include "classroom/ZDRTutorViewController.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBView.h"
#include "platform/Screen.h"
#include "base/ZDRClientScheme.h"
#include "base/ZDRWebEngine.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr char kQuietLesson[] = R"([
    {"at": 0.5, "event": "class_begin"},
    {"at": 3600, "event": "class_over"}
])";
constexpr int kStrokePoints = 2010;

using Record = std::shared_ptr<ZDRWBSocketSendBaseData>;

// Strokes as a lesson has them: 5 to 60 points a few pixels apart, one in twenty an eraser.
QList<Record> lessonStrokes(int count, QSize board, qint64 canvas, quint32 seed)
{
    QRandomGenerator rng(seed);
    static const QStringList colors{u"#000000"_s, u"#FF0000"_s, u"#FF6820"_s, u"#32CD32"_s};
    QList<Record> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        QList<QPointF> points;
        QPointF p(rng.bounded(board.width()), rng.bounded(board.height()));
        const int n = 5 + int(rng.bounded(56));
        for (int k = 0; k < n; ++k) {
            points.append(p);
            p += QPointF(rng.bounded(9) - 4, rng.bounded(9) - 4);
        }
        const bool eraser = rng.bounded(20) == 0;
        out.append(std::make_shared<ZDRWBSocketSendLineData>(
            points, eraser ? u"#FFFFFF"_s : colors.at(int(rng.bounded(colors.size()))),
            eraser ? 40 : 2 + rng.bounded(10), eraser, canvas));
    }
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void mouse(QWidget *w, QEvent::Type type, QPointF p)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, p, w->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

struct Lesson
{
    ZDRTutorViewController *controller = nullptr;
    QWidget *window = nullptr;
    ZDRWBView *view = nullptr;

    void repaintNow() const { QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest); }
    void turnTo(qint64 canvas) const
    {
        // An element of another canvas switches to it; an operation other than a clear adds nothing.
        controller->drawByMessage(
            QJsonObject{{"type"_L1, "operation"_L1}, {"operation"_L1, 0}, {"canvas_id"_L1, canvas}});
    }
};

// Runs `operation` from the event loop and the loop until the board shows every stroke; the
// longest stretch the GUI thread spent away from its loop, and the time until the board was
// complete, in milliseconds.
struct OperationFigures
{
    double stallMs = 0;
    double stallCpuMs = 0; // the GUI thread's processor time in that stretch
    double completeMs = 0;
    double duringMs = 0; // the GUI thread's time for `during`
};

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
// `during`, when given, runs from the loop a few ticks after the operation, while its workers draw.
OperationFigures measure(const Lesson &l, const std::function<void()> &operation,
                         const std::function<void()> &during = {})
{
    int ticks = 0;
    double duringMs = 0;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last = 0, longest = 0, complete = 0, lastCpu = threadCpuNs(), longestCpu = 0;
    bool started = false;
    // A 1 ms tick rather than a zero one: a GUI thread spinning through its loop would take
    // processor time from the workers that the application's idle GUI thread leaves them (on a
    // loaded machine the process's threads share one slice), which the bare repaint never pays.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed(), cpu = threadCpuNs();
        if (now - last > longest) {
            longest = now - last;
            longestCpu = cpu - lastCpu;
        }
        last = now;
        lastCpu = cpu;
        if (!started) {
            started = true;
            operation();
            return;
        }
        if (during && ++ticks == 5) {
            QElapsedTimer t;
            t.start();
            during();
            duringMs = t.nsecsElapsed() / 1e6;
        }
        if (l.view->isLayerComplete()) {
            l.repaintNow(); // the last band's repaint
            complete = clock.nsecsElapsed();
            if (complete - last > longest) {
                longest = complete - last;
                longestCpu = threadCpuNs() - lastCpu;
            }
            loop.quit();
        }
    });
    clock.start();
    tick.start();
    loop.exec();
    return {double(longest) / 1e6, double(longestCpu) / 1e6, double(complete) / 1e6, duringMs};
}

// One bare full repaint, as above.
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
double bareMs(const QList<Record> &records, QSize size)
{
    ImageWidget plain;
    plain.resize(size);
    plain.show();
    if (!QTest::qWaitForWindowExposed(&plain)) {
        // Painted unshown, the figure would not be a repaint's: the table says so instead.
        std::fprintf(stderr, "the bare board was not shown\n");
        return std::numeric_limits<double>::quiet_NaN();
    }
    QCoreApplication::sendPostedEvents(&plain, QEvent::UpdateRequest);
    QElapsedTimer t;
    t.start();
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    // One thread strokes everything, as the GUI thread would, but the GUI thread's loop runs on
    // meanwhile: held for the 20 s and more of 100,000 strokes on a loaded machine, it would let
    // the lesson's connection time out, and what follows would measure a lesson that has ended.
    QEventLoop painted;
    std::thread painter([&] {
        layer.fill(Qt::transparent);
        {
            QPainter p(&layer);
            p.setRenderHint(QPainter::Antialiasing);
            for (const Record &r : records) {
                const auto &s = static_cast<const ZDRWBSocketSendLineData &>(*r);
                QPainterPath path(s.pointsArray.first());
                for (qsizetype i = 1; i < s.pointsArray.size(); ++i)
                    path.lineTo(s.pointsArray.at(i));
                p.setCompositionMode(s.eraser ? QPainter::CompositionMode_Source
                                              : QPainter::CompositionMode_SourceOver);
                p.setPen(QPen(s.eraser ? QColor(0, 0, 0, 0) : QColor(s.color), s.width, Qt::SolidLine,
                              s.eraser ? Qt::FlatCap : Qt::RoundCap, s.eraser ? Qt::MiterJoin : Qt::RoundJoin));
                p.drawPath(path);
            }
        }
        QMetaObject::invokeMethod(&painted, &QEventLoop::quit, Qt::QueuedConnection);
    });
    painted.exec();
    painter.join();
    plain.image = std::move(layer);
    plain.update();
    QCoreApplication::sendPostedEvents(&plain, QEvent::UpdateRequest);
    return t.nsecsElapsed() / 1e6;
}

// The points of one long stroke, back and forth across the board in rows 60 points apart: farther
// than a segment reaches, so that a late point has the same neighbours as an early one and only
// the stroke's length differs.
QList<QPointF> snake(QSize board, quint32 seed)
{
    QRandomGenerator rng(seed);
    QList<QPointF> out;
    const double left = 40, right = board.width() - 40;
    double x = left, y = 40 + rng.bounded(40);
    int direction = 1;
    while (out.size() < kStrokePoints) {
        out.append(QPointF(x, y + rng.bounded(3.0)));
        x += direction * (3 + rng.bounded(3.0));
        if (x > right || x < left) {
            direction = -direction;
            x = std::clamp(x, left, right);
            y += 60;
        }
    }
    return out;
}

struct PointFigures
{
    std::vector<double> early, late; // milliseconds per point
};
void drawStroke(const Lesson &l, PointFigures &figures, quint32 seed)
{
    const QList<QPointF> points = snake(l.view->size(), seed);
    mouse(l.view, QEvent::MouseButtonPress, points.first());
    l.repaintNow();
    QElapsedTimer t;
    for (qsizetype i = 1; i < points.size(); ++i) {
        t.start();
        mouse(l.view, QEvent::MouseMove, points.at(i));
        l.repaintNow();
        const double ms = t.nsecsElapsed() / 1e6;
        if (i >= 5 && i <= 15)
            figures.early.push_back(ms);
        else if (i >= 1995 && i <= 2005)
            figures.late.push_back(ms);
    }
    mouse(l.view, QEvent::MouseButtonRelease, points.last());
    l.repaintNow();
}

// A pupil shading inside a square box of `side` pixels: steps of 3 to 6 pixels, turning by up to
// 60 degrees at each, bouncing off the box's sides.
QList<QPointF> scribble(QPointF centre, double side, quint32 seed)
{
    QRandomGenerator rng(seed);
    QList<QPointF> out;
    QPointF p = centre;
    double angle = rng.bounded(6.283);
    const QRectF box(centre - QPointF(side / 2, side / 2), QSizeF(side, side));
    while (out.size() < kStrokePoints) {
        out.append(p);
        angle += rng.bounded(2.094) - 1.047;
        const double step = 3 + rng.bounded(3.0);
        QPointF next = p + QPointF(std::cos(angle), std::sin(angle)) * step;
        if (!box.contains(next)) {
            angle += 3.1416;
            next = p + QPointF(std::cos(angle), std::sin(angle)) * step;
            next = QPointF(std::clamp(next.x(), box.left(), box.right()), std::clamp(next.y(), box.top(), box.bottom()));
        }
        p = next;
    }
    return out;
}

// The same figures as drawStroke's, in the GUI thread's processor time.
void drawScribble(const Lesson &l, PointFigures &figures, const QList<QPointF> &points)
{
    mouse(l.view, QEvent::MouseButtonPress, points.first());
    l.repaintNow();
    for (qsizetype i = 1; i < points.size(); ++i) {
        const qint64 before = threadCpuNs();
        mouse(l.view, QEvent::MouseMove, points.at(i));
        l.repaintNow();
        const double ms = (threadCpuNs() - before) / 1e6;
        if (i >= 5 && i <= 15)
            figures.early.push_back(ms);
        else if (i >= 1995 && i <= 2005)
            figures.late.push_back(ms);
    }
    mouse(l.view, QEvent::MouseButtonRelease, points.last());
    l.repaintNow();
}

// A bare canvas: each new segment stroked onto an image of the board's size and its rectangle
// repainted, as a drawing program that keeps no strokes would; processor time per segment.
PointFigures bareScribble(const QList<QPointF> &points, QSize size, double width)
{
    ImageWidget plain;
    plain.resize(size);
    plain.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    plain.image.fill(Qt::white);
    plain.show();
    PointFigures figures;
    if (!QTest::qWaitForWindowExposed(&plain))
        return figures;
    QCoreApplication::sendPostedEvents(&plain, QEvent::UpdateRequest);
    const QPen pen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (qsizetype i = 1; i < points.size(); ++i) {
        const qint64 before = threadCpuNs();
        {
            QPainter p(&plain.image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(pen);
            p.drawLine(points.at(i - 1), points.at(i));
        }
        const QRectF r = QRectF(points.at(i - 1), points.at(i)).normalized().adjusted(-width, -width, width, width);
        plain.update(r.toAlignedRect());
        QCoreApplication::sendPostedEvents(&plain, QEvent::UpdateRequest);
        const double ms = (threadCpuNs() - before) / 1e6;
        if (i >= 5 && i <= 15)
            figures.early.push_back(ms);
        else if (i >= 1995 && i <= 2005)
            figures.late.push_back(ms);
    }
    return figures;
}

// The board on screen against a full repaint of every stroke over its white; the largest
// difference of a channel.
int screenshot(const Lesson &l, const QString &dir, const QString &step)
{
    QWidget *board = l.controller->questionImageBackgroundView();
    QTest::qWait(500); // until the X server shows the last frame
    const QPoint at = board->mapToGlobal(QPoint(0, 0));
    QScreen *screen = board->screen();
    const QImage shown = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal dpr = l.view->devicePixelRatioF();
    QImage full(board->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::white);
    {
        QPainter p(&full);
        p.drawImage(0, 0, l.view->renderStrokes(l.view->size(), dpr));
    }
    shown.save(dir + u"/"_s + step + u".png"_s);
    full.save(dir + u"/"_s + step + u"-full-repaint.png"_s);
    int worst = 0, beyondOne = 0;
    QPoint where;
    for (int y = 0; y < full.height(); ++y) {
        for (int x = 0; x < full.width(); ++x) {
            const QRgb a = shown.pixel(QPoint(at.x() * dpr + x, at.y() * dpr + y)), b = full.pixel(x, y);
            int d = 0;
            for (int shift : {0, 8, 16})
                d = std::max(d, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
            beyondOne += d > 1;
            if (d > worst) {
                worst = d;
                where = QPoint(x, y);
            }
        }
    }
    std::printf("%-28s largest channel difference from a full repaint: %d (at %d, %d; %d pixels off by more "
                "than 1)\n",
                qPrintable(step), worst, where.x(), where.y(), beyondOne);
    return worst;
}

// A teacher's line of 40 points as the lesson's socket hands it over.
QJsonObject lineMessage(qint64 canvas)
{
    QJsonArray points;
    for (int i = 0; i < 40; ++i)
        points.append(QJsonObject{{"x"_L1, 300 + i * 4}, {"y"_L1, 200 + (i % 7) * 3}});
    return QJsonObject{{"type"_L1, "line"_L1},
                       {"canvas_id"_L1, canvas},
                       {"line"_L1, QJsonObject{{"eraser"_L1, false},
                                               {"width"_L1, 6},
                                               {"color"_L1, "#FF0000"_L1},
                                               {"points"_L1, points}}}};
}

void put(const Lesson &l, const QList<Record> &records)
{
    for (const Record &r : records)
        l.controller->addDrawDataToCacheDic(r);
}

} // namespace

int main(int argc, char **argv)
{
    const bool screenshots = argc > 2 && qstrcmp(argv[1], "--screenshots") == 0;
    const int rounds = argc > 1 && !screenshots ? std::max(1, atoi(argv[1])) : 3;
    // Only the points' figures (for a profiler): BENCH_WBDRAW_POINTS_ONLY=1.
    const bool pointsOnly = qEnvironmentVariableIntValue("BENCH_WBDRAW_POINTS_ONLY") == 1;

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    for (const char *xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(xdg));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(xdg, dir.toUtf8());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ZDRClientScheme::registerClientScheme();
    ZDRWebEngine::switchSandboxOffForRoot();
    QApplication app(argc, argv);
    if (!screenshots)
        platform::Screen::setAvailableSizeForTesting(QSize(1920, 1080));

    QFile script(home.filePath(u"quiet-lesson.json"_s));
    if (!script.open(QIODevice::WriteOnly) || script.write(kQuietLesson) < 0)
        return 1;
    script.close();
    QProcess service;
    const QString url = benchutil::startDevService(service, {u"--lesson-script"_s, script.fileName()});
    if (url.isEmpty())
        return 1;
    qputenv("ZDR_SERVICE_URL", url.toUtf8());
    ZDRAppUtils::setCurrentUserIdProvider([] { return qint64(42); });
    if (!QTest::qWaitFor([] { return ZDRNetworkingManager::ZDRNetManagerInstance()->canConnect(); }, 10000)) {
        std::fprintf(stderr, "the reachability monitor reports no network\n");
        return 1;
    }
    std::unique_ptr<QWidget> window(ZDRTutorViewController::openLessonWindow(u"9001"_s));
    Lesson l;
    l.window = window.get();
    l.controller = window ? window->findChild<ZDRTutorViewController *>() : nullptr;
    if (!l.controller || !QTest::qWaitFor([&] { return l.controller->isCacheCompleted(); }, 30000)
        || !l.controller->wbView()) {
        std::fprintf(stderr, "the lesson did not start\n");
        return 1;
    }
    // The figures after a wait that gave up would be of a board still drawing: the run stops.
    const auto giveUp = [&](const char *what) {
        std::fprintf(stderr, "%s\n", what);
        window.reset();
        service.kill();
        service.waitForFinished(5000);
        std::exit(1);
    };
    if (!QTest::qWaitForWindowExposed(window.get()))
        giveUp("the lesson window was not shown");
    l.view = l.controller->wbView();
    QWidget *board = l.controller->questionImageBackgroundView();
    const QSize boardSize = l.view->size();
    const auto wait = [&] {
        if (!QTest::qWaitFor([&] { return (l.repaintNow(), l.view->isLayerComplete()); }, 600000))
            giveUp("the board was not complete within 10 minutes");
    };

    if (screenshots) {
        const QString dir = QString::fromLocal8Bit(argv[2]);
        // The lesson's begin notice lies over the board for a second after the lesson begins.
        QTest::qWait(2500);
        put(l, lessonStrokes(10000, boardSize, 3, 3));
        put(l, lessonStrokes(10, boardSize, 1, 1));
        l.turnTo(3);
        wait();
        PointFigures ignored;
        drawStroke(l, ignored, 7);
        wait();
        screenshot(l, dir, u"1-long-stroke"_s);
        l.controller->onEraseBtnClick(true);
        const QList<QPointF> pass = snake(boardSize, 8).mid(0, 600);
        mouse(l.view, QEvent::MouseButtonPress, pass.first());
        for (const QPointF &p : pass)
            mouse(l.view, QEvent::MouseMove, p + QPointF(0, 10));
        mouse(l.view, QEvent::MouseButtonRelease, pass.last() + QPointF(0, 10));
        l.controller->onPenBtnClick(true);
        wait();
        screenshot(l, dir, u"2-eraser-pass"_s);
        l.turnTo(1);
        wait();
        l.turnTo(3);
        wait();
        screenshot(l, dir, u"3-page-turned-back"_s);
        l.turnTo(9);
        wait();
        const QList<Record> history = lessonStrokes(10000, boardSize, 9, 99);
        l.controller->addDrawDataToCacheDic(history);
        l.controller->drawCanvas(9);
        wait();
        screenshot(l, dir, u"4-replay"_s);
        window.reset();
        service.terminate();
        service.waitForFinished(5000);
        return 0;
    }

    std::printf("Whiteboard drawing in the lesson window, board %dx%d, %d rounds (one run, side by side)\n\n",
                boardSize.width(), boardSize.height(), rounds);

    // Canvases: 1 holds 10 strokes, 2 holds 100,000, 3 holds 10,000; the replays use new ones.
    put(l, lessonStrokes(10, boardSize, 1, 1));
    put(l, lessonStrokes(100000, boardSize, 2, 2));
    put(l, lessonStrokes(10000, boardSize, 3, 3));

    std::fprintf(stderr, "boards filled; drawing long strokes\n");
    PointFigures small, large;
    for (int r = 0; r < rounds; ++r) {
        for (qint64 canvas : {1, 2}) {
            l.turnTo(canvas);
            wait();
            drawStroke(l, canvas == 1 ? small : large, 100 + quint32(r * 2 + canvas));
        }
    }
    const double s10 = median(small.early), s2000 = median(small.late), l10 = median(large.early),
                 l2000 = median(large.late);
    std::printf("%-24s %14s %16s %14s\n", "strokes on the board", "point 10 (ms)", "point 2,000 (ms)", "2,000 / 10");
    std::printf("%-24s %14.4f %16.4f %13.2f x\n", "10", s10, s2000, s2000 / s10);
    std::printf("%-24s %14.4f %16.4f %13.2f x\n", "100,000", l10, l2000, l2000 / l10);
    std::printf("%-24s %13.2f x %15.2f x\n\n", "100,000 / 10", l10 / s10, l2000 / s2000);

    std::fprintf(stderr, "scribbles\n");
    l.turnTo(1);
    wait();
    std::printf("%-24s %14s %16s %14s %12s %14s\n", "scribble (GUI CPU)", "point 10 (ms)", "point 2,000 (ms)",
                "2,000 / 10", "bare (ms)", "2,000 / bare");
    for (double side : {50.0, 200.0}) {
        PointFigures mine, bare;
        for (int r = 0; r < rounds; ++r) {
            const QList<QPointF> points = scribble(QPointF(boardSize.width() / 2, boardSize.height() / 2), side,
                                                   300 + quint32(r) + quint32(side));
            drawScribble(l, mine, points);
            const PointFigures b = bareScribble(points, boardSize, l.view->lineWidth() * l.view->scaleValue());
            bare.early.insert(bare.early.end(), b.early.begin(), b.early.end());
            bare.late.insert(bare.late.end(), b.late.begin(), b.late.end());
            // The next round on a clean canvas.
            l.turnTo(200 + r + qint64(side));
            wait();
        }
        const double e = median(mine.early), late = median(mine.late), b = median(bare.late);
        std::printf("%-24s %14.4f %16.4f %13.2f x %12.4f %13.2f x\n",
                    qPrintable(u"in a %1-px box"_s.arg(side)), e, late, late / e, b, late / b);
    }
    std::printf("\n");

    if (pointsOnly) {
        window.reset();
        service.terminate();
        service.waitForFinished(5000);
        return 0;
    }
    std::printf("%-10s %-16s %14s %12s %16s %14s %16s\n", "strokes", "operation", "longest stall", "(GUI CPU)",
                "complete board", "bare repaint", "complete / bare");
    std::printf("%-10s %-16s %14s %12s %16s %14s\n", "", "", "(ms)", "(ms)", "(ms)", "(ms)");
    qint64 nextCanvas = 100;
    for (const auto &[count, canvas] : std::vector<std::pair<int, qint64>>{{10000, 3}, {100000, 2}}) {
        std::vector<double> turnStall, turnDone, resizeStall, resizeDone, replayStall, replayDone, bare;
        std::vector<double> turnCpu, resizeCpu, replayCpu, arrivingMs;
        std::fprintf(stderr, "board operations at %d strokes\n", count);
        QList<Record> shown = l.controller->cachedRecords(canvas);
        for (int r = 0; r < rounds; ++r) {
            l.turnTo(canvas);
            wait();
            l.turnTo(1);
            wait();
            const OperationFigures turn = measure(l, [&] { l.turnTo(canvas); });
            turnStall.push_back(turn.stallMs);
            turnCpu.push_back(turn.stallCpuMs);
            turnDone.push_back(turn.completeMs);

            // Always a size other than the board's: the board has its own size back before each.
            const QSize other = boardSize - QSize(16, 16);
            const OperationFigures resized = measure(l, [&] {
                board->resize(other);
                l.view->resize(other);
            });
            resizeStall.push_back(resized.stallMs);
            resizeCpu.push_back(resized.stallCpuMs);
            resizeDone.push_back(resized.completeMs);
            board->resize(boardSize);
            l.view->resize(boardSize);
            wait();

            // A canvas this board has not shown: its strokes must all be drawn.
            const qint64 fresh = nextCanvas++;
            const QList<Record> history = lessonStrokes(count, boardSize, fresh, 1000 + quint32(fresh));
            l.turnTo(fresh);
            wait();
            const QJsonObject arriving = lineMessage(fresh);
            const OperationFigures replay = measure(
                l,
                [&] {
                    // As the replay's completion: the cache filled, then the canvas cleared and drawn.
                    l.controller->addDrawDataToCacheDic(history);
                    l.controller->drawCanvas(fresh);
                },
                [&] { l.controller->drawByMessage(arriving); });
            arrivingMs.push_back(replay.duringMs);
            replayStall.push_back(replay.stallMs);
            replayCpu.push_back(replay.stallCpuMs);
            replayDone.push_back(replay.completeMs);

            bare.push_back(bareMs(shown, boardSize * l.view->devicePixelRatioF()));
        }
        const double b = median(bare);
        const auto row = [&](const char *strokes, const char *name, const std::vector<double> &stall,
                             const std::vector<double> &cpu, const std::vector<double> &done) {
            std::printf("%-10s %-16s %14.1f %12.1f %16.1f %14.1f %15.2f x\n", strokes, name, median(stall), median(cpu),
                        median(done), b, median(done) / b);
        };
        const char *label = count == 10000 ? "10,000" : "100,000";
        row(label, "page turn back", turnStall, turnCpu, turnDone);
        row("", "new size", resizeStall, resizeCpu, resizeDone);
        row("", "replay", replayStall, replayCpu, replayDone);
        std::printf("%-10s %-16s %14.1f\n", "", "(a stroke comes)", median(arrivingMs));
    }

    window.reset();
    service.terminate();
    service.waitForFinished(5000);
    return 0;
}
