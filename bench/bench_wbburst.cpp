// A teacher's burst: 1,000 strokes written at once by the development service's whiteboard server
// to the lesson window's connection, from the server's write until the board has painted the last
// of them, against a bare socket client that reads the same bytes (frames, JSON, the packets of
// each message joined), strokes each line onto an image of the board's size and paints it. Run by
// hand (-DZDR_BENCH=ON, Release); never a timed test.
//
// The development service runs in this process on a thread of its own (its work is not the
// lesson's), with a lesson that only begins; the bare client's server is another thread that
// writes the same bytes. The strokes come as the TCP copy of a teacher's messages (each line's
// element cut into packets of 400 characters), on one canvas, 5 to 60 points each. Both are
// timed on the wall clock (the board's workers may take part of the work), with the GUI
// thread's processor time beside it.
//
//     bench_wbburst [rounds]      (default 5; offscreen unless QT_QPA_PLATFORM is set)

#include "classroom/ZDRTutorViewController.h"
#include "classroom/whiteboard/ZDRWBView.h"
#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LessonScript.h"
#include "devservice/WhiteboardServer.h"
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr char kQuietLesson[] = R"([
    {"at": 0.5, "event": "class_begin"},
    {"at": 3600, "event": "class_over"}
])";
constexpr int kStrokes = 1000;
constexpr qsizetype kPacketChars = 400;

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Line
{
    QList<QPointF> points; // canvas units
    QString color;
    double width = 0;
};

QList<Line> teacherLines(quint32 seed)
{
    QRandomGenerator rng(seed);
    static const QStringList colors{u"#000000"_s, u"#FF0000"_s, u"#FF6820"_s, u"#32CD32"_s};
    QList<Line> out;
    for (int i = 0; i < kStrokes; ++i) {
        Line l;
        QPointF p(50 + rng.bounded(1500), 50 + rng.bounded(800));
        const int n = 5 + int(rng.bounded(56));
        for (int k = 0; k < n; ++k) {
            l.points.append(p);
            p += QPointF(rng.bounded(9) - 4, rng.bounded(9) - 4);
        }
        l.color = colors.at(int(rng.bounded(colors.size())));
        l.width = 2 + rng.bounded(8);
        out.append(l);
    }
    return out;
}

// The TCP stream of the lines as a teacher's messages, each framed as the server frames them.
QByteArray teacherStream(const QList<Line> &lines, qint64 &packetId, qint32 &messageId)
{
    QByteArray stream;
    for (const Line &l : lines) {
        QJsonArray points;
        for (const QPointF &p : l.points)
            points.append(QJsonObject{{"x"_L1, p.x()}, {"y"_L1, p.y()}});
        const QString element = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"type"_L1, "line"_L1},
                                      {"canvas_id"_L1, 1},
                                      {"line"_L1, QJsonObject{{"eraser"_L1, false},
                                                              {"width"_L1, l.width},
                                                              {"color"_L1, l.color},
                                                              {"points"_L1, points}}}})
                .toJson(QJsonDocument::Compact));
        const qint64 begin = packetId;
        const qint64 end = begin + (element.size() + kPacketChars - 1) / kPacketChars - 1;
        QJsonArray packets;
        for (qsizetype i = 0; i < element.size(); i += kPacketChars) {
            packets.append(QJsonObject{{"begin_id"_L1, begin},
                                       {"end_id"_L1, end},
                                       {"packet_id"_L1, packetId++},
                                       {"sender_id"_L1, "7"_L1},
                                       {"message"_L1, element.mid(i, kPacketChars)}});
        }
        const qint32 id = messageId++;
        const QJsonObject body{{"action"_L1, "message"_L1},
                               {"code"_L1, 0},
                               {"message_id"_L1, QString::number(id)},
                               {"message"_L1, packets}};
        stream += WhiteboardServer::frame(QJsonDocument(body).toJson(QJsonDocument::Compact), id);
    }
    return stream;
}

// The development service on a thread of its own.
class ServiceThread : public QThread
{
public:
    QString stateDir;
    QUrl url;
    WhiteboardServer *whiteboard = nullptr;
    QSemaphore ready;

protected:
    void run() override
    {
        devservice::DevService service;
        service.setStateDirectory(stateDir);
        devservice::registerAllEndpoints(service);
        whiteboard = devservice::classroomWhiteboardServer(service);
        if (auto script = devservice::LessonScript::fromJson(kQuietLesson))
            whiteboard->setLessonScript(*script);
        if (service.listen())
            url = service.baseUrl();
        ready.release();
        exec();
    }
};

// A server for the bare client, on a thread of its own: it writes what it is given.
class BareServerThread : public QThread
{
public:
    quint16 port = 0;
    QSemaphore ready;
    QTcpSocket *client = nullptr; // on this thread
    QObject *context = nullptr;   // on this thread

protected:
    void run() override
    {
        QTcpServer server;
        QObject ctx;
        context = &ctx;
        QObject::connect(&server, &QTcpServer::newConnection, &ctx, [&] {
            client = server.nextPendingConnection();
            client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        });
        server.listen(QHostAddress::LocalHost);
        port = server.serverPort();
        ready.release();
        exec();
        delete client;
    }
};

// What the board shows, for the bare client.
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

// A client that reads the frames, joins each message's packets, reads the line and strokes it.
class BareClient : public QObject
{
public:
    QTcpSocket socket;
    ImageWidget *canvas = nullptr;
    double scale = 1;
    int lines = 0;

    BareClient()
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { read(); });
    }

private:
    QByteArray m_buffer;
    void read()
    {
        m_buffer += socket.readAll();
        // One painter for all that one read brings.
        QPainter painter(&canvas->image);
        painter.setRenderHint(QPainter::Antialiasing);
        qsizetype at = 0;
        while (m_buffer.size() - at >= 16) {
            const qint32 length = qFromLittleEndian<qint32>(m_buffer.constData() + at + 4);
            if (length < 0 || m_buffer.size() - at - 16 < length)
                break;
            frame(painter, QByteArrayView(m_buffer.constData() + at + 16, length));
            at += 16 + length;
        }
        m_buffer.remove(0, at);
    }
    void frame(QPainter &painter, QByteArrayView body)
    {
        const QJsonObject o = QJsonDocument::fromJson(body.toByteArray()).object();
        if (o.value("action"_L1).toString() != "message"_L1)
            return;
        QString element;
        for (const QJsonValue &p : o.value("message"_L1).toArray())
            element += p.toObject().value("message"_L1).toString();
        const QJsonObject line = QJsonDocument::fromJson(element.toUtf8()).object().value("line"_L1).toObject();
        const QJsonArray points = line.value("points"_L1).toArray();
        if (points.isEmpty())
            return;
        QPainterPath path;
        QRectF bounds;
        for (qsizetype i = 0; i < points.size(); ++i) {
            const QJsonObject pt = points.at(i).toObject();
            const QPointF p(pt.value("x"_L1).toDouble() * scale, pt.value("y"_L1).toDouble() * scale);
            i == 0 ? path.moveTo(p) : path.lineTo(p);
            bounds = bounds.united(QRectF(p, QSizeF(0.01, 0.01)));
        }
        const double width = line.value("width"_L1).toDouble() * scale;
        painter.setPen(QPen(QColor(line.value("color"_L1).toString()), width, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        painter.drawPath(path);
        canvas->update(bounds.adjusted(-width, -width, width, width).toAlignedRect());
        ++lines;
    }
};

struct Figures
{
    double wallMs = 0;
    double guiCpuMs = 0;
};

// Runs the loop until `done()` holds, checking every millisecond; then paints what is pending.
template <typename Done>
Figures runUntil(QWidget *window, const QElapsedTimer &clock, const std::atomic<qint64> &startNs, qint64 cpuBefore,
                 Done done)
{
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    Figures f;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (!done())
            return;
        QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
        f.wallMs = (clock.nsecsElapsed() - startNs.load()) / 1e6;
        f.guiCpuMs = (threadCpuNs() - cpuBefore) / 1e6;
        loop.quit();
    });
    tick.start();
    loop.exec();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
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
    platform::Screen::setAvailableSizeForTesting(QSize(1920, 1080));

    ServiceThread service;
    service.stateDir = home.filePath(u"service"_s);
    QDir().mkpath(service.stateDir);
    service.start();
    service.ready.acquire();
    const auto stop = [&](const char *why) {
        std::fprintf(stderr, "%s\n", why);
        service.quit();
        service.wait();
        std::exit(1);
    };
    if (service.url.isEmpty())
        stop("the development service did not start");
    qputenv("ZDR_SERVICE_URL", service.url.toString().toUtf8());
    ZDRAppUtils::setCurrentUserIdProvider([] { return qint64(42); });
    if (!QTest::qWaitFor([] { return ZDRNetworkingManager::ZDRNetManagerInstance()->canConnect(); }, 10000))
        stop("the reachability monitor reports no network");
    std::unique_ptr<QWidget> window(ZDRTutorViewController::openLessonWindow(u"9001"_s));
    auto *controller = window ? window->findChild<ZDRTutorViewController *>() : nullptr;
    if (!controller || !QTest::qWaitFor([&] { return controller->isCacheCompleted(); }, 30000) || !controller->wbView())
        stop("the lesson did not start");
    if (!QTest::qWaitForWindowExposed(window.get()))
        stop("the lesson window was not shown");
    ZDRWBView *view = controller->wbView();
    // The lesson's begin notice comes and goes first.
    QTest::qWait(2500);
    const QSize board = view->size();

    BareServerThread bareServer;
    bareServer.start();
    bareServer.ready.acquire();
    ImageWidget canvas;
    canvas.resize(board);
    canvas.image = QImage(board * view->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    canvas.image.setDevicePixelRatio(view->devicePixelRatioF());
    canvas.image.fill(Qt::transparent);
    canvas.show();
    if (!QTest::qWaitForWindowExposed(&canvas))
        stop("the bare board was not shown");
    BareClient bare;
    bare.canvas = &canvas;
    bare.scale = controller->scaleValue();
    bare.socket.connectToHost(QHostAddress::LocalHost, bareServer.port);
    if (!bare.socket.waitForConnected(10000) || !QTest::qWaitFor([&] { return bareServer.client != nullptr; }, 10000))
        stop("the bare client did not connect");

    std::printf("A teacher's burst of %d strokes (5-60 points each), board %dx%d, %d rounds (one run, side by side)\n\n",
                kStrokes, board.width(), board.height(), rounds);
    std::vector<double> lessonWall, lessonCpu, bareWall, bareCpu;
    qint64 packetId = 5000000;
    qint32 messageId = 5000000;
    QElapsedTimer clock;
    clock.start();
    for (int r = 0; r < rounds; ++r) {
        const QList<Line> lines = teacherLines(7 + quint32(r));
        const QByteArray stream = teacherStream(lines, packetId, messageId);
        std::atomic<qint64> startNs{0};

        // The lesson: each round's strokes go over the last round's.
        const qsizetype before = view->pathArray().size();
        qint64 cpu = threadCpuNs();
        QMetaObject::invokeMethod(
            service.whiteboard,
            [&, server = service.whiteboard] {
                startNs = clock.nsecsElapsed();
                server->sendRaw(stream);
            },
            Qt::QueuedConnection);
        const Figures lesson = runUntil(window.get(), clock, startNs, cpu, [&] {
            return startNs.load() != 0 && view->isLayerComplete() && view->pathArray().size() >= before + kStrokes;
        });
        lessonWall.push_back(lesson.wallMs);
        lessonCpu.push_back(lesson.guiCpuMs);

        // The bare client.
        startNs = 0;
        const int bareBefore = bare.lines;
        cpu = threadCpuNs();
        QMetaObject::invokeMethod(
            bareServer.context,
            [&, client = bareServer.client] {
                startNs = clock.nsecsElapsed();
                client->write(stream);
            },
            Qt::QueuedConnection);
        const Figures plain = runUntil(&canvas, clock, startNs, cpu,
                                       [&] { return startNs.load() != 0 && bare.lines >= bareBefore + kStrokes; });
        bareWall.push_back(plain.wallMs);
        bareCpu.push_back(plain.guiCpuMs);
        std::fprintf(stderr, "round %d: lesson %.1f ms, bare %.1f ms\n", r + 1, lesson.wallMs, plain.wallMs);
        QTest::qWait(200);
    }
    const double lw = median(lessonWall), bw = median(bareWall), lc = median(lessonCpu), bc = median(bareCpu);
    std::printf("%-28s %18s %16s\n", "", "first byte to", "GUI thread's");
    std::printf("%-28s %18s %16s\n", "", "last painted (ms)", "CPU (ms)");
    std::printf("%-28s %18.1f %16.1f\n", "lesson window", lw, lc);
    std::printf("%-28s %18.1f %16.1f\n", "bare socket client", bw, bc);
    std::printf("%-28s %17.2f x %15.2f x\n", "lesson / bare", lw / bw, lc / bc);

    window.reset();
    bare.socket.abort();
    bareServer.quit();
    bareServer.wait();
    service.quit();
    service.wait();
    return 0;
}
