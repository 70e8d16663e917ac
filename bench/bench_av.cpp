// The lesson's audio/video engine against a bare GStreamer pipeline doing the same send and
// receive, side by side in one run (rounds taken in turn), each in a process of its own:
//
// - engine: a pupil's platform::RtcEngine (test pattern 640x480@30 in VP8, a tone in Opus)
//   publishing into a Janus VideoRoom and receiving the teacher, who is another engine in a
//   process of its own (not measured);
// - bare: one gst pipeline with the same sources and encoders sending through one webrtcbin to a
//   second webrtcbin in the same pipeline, which decodes into appsinks (no server, no signalling
//   beyond handing the SDPs and candidates over).
//
// The engine runs twice a round: on the direct path, and through the development service's TURN
// server reached over TCP (relayed candidates only), the path of a pupil whose network lets no
// UDP through.
//
// Each prints its processor time (all threads) over the measured seconds as a share of one
// core, the time from its start (the engine's join; GStreamer started before it, in either) to
// the first decoded picture (the median and the slowest of the rounds), and the
// capture-to-display latency read from the time code of the pictures (the engine's: as its
// render surface gets them on the main thread; the bare one's: in its appsink).
//
// Each measure is taken on a clean loopback and again with 5 % of the UDP packets dropped by
// nftables in the namespace, side by side.
//
// Run as root inside a network namespace holding 127.0.0.2 (scripts/av-netns build/bench/bench_av);
// Janus comes from the development service's audio/video server, started in this process.
//
//   bench_av [rounds] [seconds]

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>

#include "devservice/AvServer.h"
#include "devservice/DevService.h"
#include "devservice/JanusServer.h"
#include "devservice/TurnServer.h"
#include "platform/RtcEngine.h"
#include "platform/media/MediaPipelines.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr quint64 kPupil = 10001;
constexpr quint64 kTeacher = 7;
constexpr int kWarmupMs = 3000;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

quint32 nowCode() { return quint32(quint64(QDateTime::currentMSecsSinceEpoch()) & 0xFFFFFFFFu); }

// What one subject measured; printed as one line for the driver.
struct Figures
{
    std::mutex lock;
    qint64 firstFrameMs = -1;
    QList<qint64> latencies;
    qint64 frames = 0;
    bool measuring = false;

    void picture(const QImage &img, qint64 sinceStartMs)
    {
        std::lock_guard l(lock);
        if (firstFrameMs < 0) {
            firstFrameMs = sinceStartMs;
        }
        if (!measuring)
            return;
        ++frames;
        if (auto code = platform::readTimeCode(img))
            latencies << qint64(qint32(nowCode() - *code));
    }
    void print(double cpu, double seconds)
    {
        std::lock_guard l(lock);
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double q) { return latencies.isEmpty() ? -1 : latencies.at(int(q * (latencies.size() - 1))); };
        std::printf("RESULT cpu=%.4f first=%lld latency50=%lld latency95=%lld fps=%.1f\n", cpu / seconds,
                    static_cast<long long>(firstFrameMs), static_cast<long long>(at(0.5)), static_cast<long long>(at(0.95)),
                    double(frames) / seconds);
        std::fflush(stdout);
    }
};

struct Surface : platform::RtcRenderSurface
{
    Figures *figures;
    QElapsedTimer *clock;
    void renderFrame(const QImage &frame) override
    {
        if (!frame.isNull())
            figures->picture(frame, clock->elapsed());
    }
};

// One engine in this process: the pupil (measured) or the teacher. A relayed pupil reaches the
// server through the TURN server over TCP only.
int runEngine(bool pupil, bool relayed, const QUrl &url, const QString &room, int seconds)
{
    Figures figures;
    QElapsedTimer clock;
    Surface surface;
    surface.figures = &figures;
    surface.clock = &clock;
    // GStreamer started before the clock, as for the bare pipeline (an application's engine has
    // started it in the background long before its first lesson).
    if (!platform::media::mediaUnavailableReason().isEmpty())
        return 1;
    platform::RtcEngineDelegate delegate;
    auto engine = platform::RtcEngine::create(QString(), &delegate);
    platform::RtcMediaOptions o;
    o.serverUrl = url;
    o.sources = pupil ? platform::RtcMediaOptions::Sources::TestPattern : platform::RtcMediaOptions::Sources::TestTeacher;
    if (relayed) {
        o.relayOnly = true;
        o.iceServers = {{u"turn:%1:%2?transport=tcp"_s.arg(QLatin1StringView(devservice::JanusServer::kIceAddress))
                             .arg(devservice::TurnServer::kPort),
                         QString::fromLatin1(devservice::TurnServer::kUsername),
                         QString::fromLatin1(devservice::TurnServer::kCredential)}};
    }
    engine->setMediaOptions(o);
    platform::RtcVideoCanvas canvas{&surface, 2, pupil ? kTeacher : kPupil};
    engine->setupRemoteVideo(&canvas);
    clock.start();
    engine->joinChannel({}, room, {}, pupil ? kPupil : kTeacher, {});
    if (!pupil) {
        QTimer::singleShot((seconds + 10) * 1000, qApp, &QCoreApplication::quit);
        return QCoreApplication::exec();
    }
    double cpuStart = 0;
    QTimer::singleShot(kWarmupMs, qApp, [&] {
        std::lock_guard l(figures.lock);
        figures.measuring = true;
        cpuStart = cpuSeconds();
    });
    QTimer::singleShot(kWarmupMs + seconds * 1000, qApp, [&] {
        figures.print(cpuSeconds() - cpuStart, seconds);
        QCoreApplication::quit();
    });
    const int rc = QCoreApplication::exec();
    engine->leaveChannel();
    return rc;
}

// ---------------------------------------------------------------- the bare pipeline

struct Bare
{
    GstElement *pipeline = nullptr;
    GstElement *send = nullptr;
    GstElement *recv = nullptr;
    Figures figures;
    QElapsedTimer clock;
};

void onAnswer(GstPromise *promise, gpointer p)
{
    auto *b = static_cast<Bare *>(p);
    // webrtcbin's description, handed on as it is (the engine's note says why without its header).
    gpointer answer = g_value_get_boxed(gst_structure_get_value(gst_promise_get_reply(promise), "answer"));
    g_signal_emit_by_name(b->recv, "set-local-description", answer, nullptr);
    g_signal_emit_by_name(b->send, "set-remote-description", answer, nullptr);
    gst_promise_unref(promise);
}

void onOffer(GstPromise *promise, gpointer p)
{
    auto *b = static_cast<Bare *>(p);
    gpointer offer = g_value_get_boxed(gst_structure_get_value(gst_promise_get_reply(promise), "offer"));
    g_signal_emit_by_name(b->send, "set-local-description", offer, nullptr);
    g_signal_emit_by_name(b->recv, "set-remote-description", offer, nullptr);
    gst_promise_unref(promise);
    g_signal_emit_by_name(b->recv, "create-answer", nullptr, gst_promise_new_with_change_func(onAnswer, b, nullptr));
}

GstFlowReturn onBareVideo(GstAppSink *sink, gpointer p)
{
    auto *b = static_cast<Bare *>(p);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const QImage img(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                         GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGB32);
        b->figures.picture(img, b->clock.elapsed());
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn onBareAudio(GstAppSink *sink, gpointer)
{
    gst_sample_unref(gst_app_sink_pull_sample(sink));
    return GST_FLOW_OK;
}

void onBarePad(GstElement *, GstPad *pad, gpointer p)
{
    auto *b = static_cast<Bare *>(p);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    const bool video = qstrcmp(gst_structure_get_string(gst_caps_get_structure(caps, 0), "media"), "video") == 0;
    gst_caps_unref(caps);
    GstElement *bin = gst_parse_bin_from_description(
        video ? "rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=BGRx ! appsink name=s sync=false max-buffers=1 drop=true"
              : "rtpopusdepay ! opusdec ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=s sync=false",
        TRUE, nullptr);
    GstElement *s = gst_bin_get_by_name(GST_BIN(bin), "s");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = video ? onBareVideo : onBareAudio;
    gst_app_sink_set_callbacks(GST_APP_SINK(s), &callbacks, b, nullptr);
    gst_object_unref(s);
    gst_bin_add(GST_BIN(b->pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad *sinkPad = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

GstPadProbeReturn onBareStamp(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        platform::media::stampTestPicture(map.data, 640 * 4, 640, 480, QDateTime::currentMSecsSinceEpoch());
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

int runBare(const QString &address, int seconds)
{
    if (!platform::media::mediaUnavailableReason().isEmpty())
        return 1;
    auto *b = new Bare;
    // The engine's sources and encoder settings, sent to a second webrtcbin of the same pipeline.
    const char *description =
        "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=BGRx,width=640,height=480,framerate=30/1"
        " ! identity name=stamp ! videoconvert ! video/x-raw,format=I420 ! queue max-size-buffers=2 leaky=downstream"
        " ! vp8enc threads=1 deadline=1 cpu-used=8 lag-in-frames=0 end-usage=cbr target-bitrate=600000 keyframe-max-dist=90"
        " ! rtpvp8pay pt=96 ssrc=1111 picture-id-mode=15-bit mtu=1200 ! queue ! send."
        "  audiotestsrc is-live=true wave=sine freq=660 volume=0.3 samplesperbuffer=480"
        " ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! audioconvert ! opusenc bitrate=32000 frame-size=20 audio-type=voice"
        " ! rtpopuspay pt=111 ssrc=2222 ! queue ! send."
        "  webrtcbin name=send bundle-policy=max-bundle  webrtcbin name=recv bundle-policy=max-bundle latency=50";
    b->pipeline = gst_parse_launch(description, nullptr);
    b->send = gst_bin_get_by_name(GST_BIN(b->pipeline), "send");
    b->recv = gst_bin_get_by_name(GST_BIN(b->pipeline), "recv");
    GstElement *stamp = gst_bin_get_by_name(GST_BIN(b->pipeline), "stamp");
    GstPad *stampPad = gst_element_get_static_pad(stamp, "sink");
    gst_pad_add_probe(stampPad, GST_PAD_PROBE_TYPE_BUFFER, onBareStamp, nullptr, nullptr);
    gst_object_unref(stampPad);
    gst_object_unref(stamp);
    for (GstElement *w : {b->send, b->recv}) {
        GObject *ice = nullptr;
        g_object_get(w, "ice-agent", &ice, nullptr);
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        gboolean ok = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(), &ok);
        gst_object_unref(ice);
    }
    g_signal_connect(b->send, "on-negotiation-needed", G_CALLBACK(+[](GstElement *send, gpointer p) {
        g_signal_emit_by_name(send, "create-offer", nullptr, gst_promise_new_with_change_func(onOffer, p, nullptr));
    }), b);
    g_signal_connect(b->send, "on-ice-candidate", G_CALLBACK(+[](GstElement *, guint m, gchar *c, gpointer p) {
        g_signal_emit_by_name(static_cast<Bare *>(p)->recv, "add-ice-candidate", m, c);
    }), b);
    g_signal_connect(b->recv, "on-ice-candidate", G_CALLBACK(+[](GstElement *, guint m, gchar *c, gpointer p) {
        g_signal_emit_by_name(static_cast<Bare *>(p)->send, "add-ice-candidate", m, c);
    }), b);
    g_signal_connect(b->recv, "pad-added", G_CALLBACK(onBarePad), b);
    b->clock.start();
    gst_element_set_state(b->pipeline, GST_STATE_PLAYING);
    double cpuStart = 0;
    QTimer::singleShot(kWarmupMs, qApp, [&] {
        std::lock_guard l(b->figures.lock);
        b->figures.measuring = true;
        cpuStart = cpuSeconds();
    });
    QTimer::singleShot(kWarmupMs + seconds * 1000, qApp, [&] {
        b->figures.print(cpuSeconds() - cpuStart, seconds);
        QCoreApplication::quit();
    });
    const int rc = QCoreApplication::exec();
    gst_element_set_state(b->pipeline, GST_STATE_NULL);
    return rc;
}

// ---------------------------------------------------------------- the driver

struct Result
{
    double cpu = 0;
    double first = 0;
    double latency50 = 0;
    double latency95 = 0;
    double fps = 0;
};

// Waits with this thread's events going (the service, Janus's relay among it, runs on it), yet
// without QTest::qWaitFor's naps of 10 ms between rounds of events: each message through the
// relay would wait out one, and the engine's first picture carry a dozen of them.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(5);
    loop.exec();
    return done();
}

std::optional<Result> runChild(const QStringList &args, int seconds)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    // The service (Janus's relay among it) runs on this thread: wait with its events going, or the
    // child's connection would find nobody to take it.
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, (kWarmupMs / 1000 + seconds + 30) * 1000)) {
        p.kill();
        p.waitForFinished();
        return std::nullopt;
    }
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n')) {
        if (!line.startsWith(u"RESULT"_s))
            continue;
        Result r;
        for (const QString &kv : line.split(u' ')) {
            const QString k = kv.section(u'=', 0, 0);
            const double v = kv.section(u'=', 1).toDouble();
            if (k == u"cpu"_s) r.cpu = v;
            else if (k == u"first"_s) r.first = v;
            else if (k == u"latency50"_s) r.latency50 = v;
            else if (k == u"latency95"_s) r.latency95 = v;
            else if (k == u"fps"_s) r.fps = v;
        }
        return r;
    }
    return std::nullopt;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

// The network a round runs on. Loss is nftables dropping that share of the UDP packets in the
// namespace on their way in (each packet once: every leg, the engine's to and from Janus, the
// teacher's to Janus, the relay's to Janus, and the bare pipeline's one, loses it). A condition
// that cannot be set up here is left out, said once.
struct Condition
{
    const char *name;
    int lossPercent = 0;
};

constexpr char kLossTable[] = "zdr_bench_loss";

bool nft(const QString &script)
{
    QProcess p;
    p.start(u"nft"_s, {u"-f"_s, u"-"_s});
    p.write(script.toUtf8());
    p.closeWriteChannel();
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool applyCondition(const Condition &c)
{
    nft(u"delete table inet %1\n"_s.arg(QLatin1String(kLossTable)));
    if (c.lossPercent == 0)
        return true;
    return nft(u"table inet %1 {\n chain in {\n  type filter hook input priority 0; policy accept;\n"
               "  meta l4proto udp numgen random mod 100 < %2 drop\n }\n}\n"_s.arg(QLatin1String(kLossTable))
                   .arg(c.lossPercent));
}

int drive(int rounds, int seconds)
{
    devservice::DevService service;
    if (!service.listen(0, QHostAddress(u"127.0.0.2"_s))) {
        std::fprintf(stderr, "bench_av: no 127.0.0.2 here: run it in scripts/av-netns\n");
        return 1;
    }
    devservice::registerAvEndpoints(service);
    devservice::AvServer *av = devservice::avServer(service);
    if (!av || !waitFor([&] { return av->isReady(); }, 15000)) {
        std::fprintf(stderr, "bench_av: Janus did not start: %s\n", av ? qPrintable(av->unavailableReason()) : "");
        return 1;
    }
    if (!waitFor([&] { return av->turn()->isReady(); }, 15000)) {
        std::fprintf(stderr, "bench_av: the TURN server did not start: %s\n", qPrintable(av->turn()->lastError()));
        return 1;
    }
    const QString url = service.baseUrl().toString().replace(u"http://"_s, u"ws://"_s) + u"/janus"_s;
    // What is measured, in this order each round; the last is the yardstick of the ratio.
    struct Subject
    {
        const char *name;
        const char *mode; // the child's first argument
        bool needsTeacher;
    };
    const QList<Subject> subjects{{"engine", "--pupil", true}, {"TCP relay", "--pupil-relayed", true}, {"bare", "--bare", false}};
    QList<Condition> conditions{{"no loss", 0}, {"5 % UDP loss each way", 5}};
    for (qsizetype i = conditions.size() - 1; i > 0; --i) {
        if (!applyCondition(conditions.at(i))) {
            std::printf("%s: left out (nftables cannot drop packets here)\n", conditions.at(i).name);
            conditions.removeAt(i);
        }
    }
    applyCondition(conditions.first());
    // results[condition][subject]
    QList<QList<QList<Result>>> results(conditions.size(), QList<QList<Result>>(subjects.size()));
    int roomNumber = 0;
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype c = 0; c < conditions.size(); ++c) {
            const QString room = u"bench-%1"_s.arg(roomNumber++);
            av->openRoom(room);
            if (!waitFor([&] { return av->isRoomReady(room); }, 5000))
                continue;
            QProcess teacher;
            teacher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            teacher.start(QCoreApplication::applicationFilePath(),
                          {u"--teacher"_s, url, room, QString::number(seconds)});
            teacher.waitForStarted();
            waitFor([] { return false; }, 1500); // the teacher publishes before the pupil joins, as in a lesson
            QStringList line;
            for (qsizetype s = 0; s < subjects.size(); ++s) {
                const Subject &subject = subjects.at(s);
                if (!subject.needsTeacher && teacher.state() != QProcess::NotRunning) {
                    teacher.kill();
                    teacher.waitForFinished();
                }
                const QStringList args = subject.needsTeacher
                                             ? QStringList{QLatin1String(subject.mode), url, room, QString::number(seconds)}
                                             : QStringList{QLatin1String(subject.mode), u"127.0.0.2"_s, QString::number(seconds)};
                // The loss starts with the subject, so that it meets it from its first packet.
                applyCondition(conditions.at(c));
                const std::optional<Result> r = runChild(args, seconds);
                applyCondition(conditions.first());
                if (r)
                    results[c][s] << *r;
                line << u"%1 %2"_s.arg(QLatin1String(subject.name), r ? u"ok"_s : u"FAILED"_s);
            }
            teacher.kill();
            teacher.waitForFinished();
            std::printf("round %d, %s: %s\n", round + 1, conditions.at(c).name, qPrintable(line.join(u", "_s)));
        }
    }
    const auto col = [](const QList<Result> &rs, double Result::*f, bool slowest) {
        QList<double> v;
        for (const Result &r : rs)
            v << r.*f;
        return slowest ? (v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end())) : median(v);
    };
    bool complete = true;
    for (qsizetype c = 0; c < conditions.size(); ++c) {
        std::printf("\n%-34s", "median of rounds");
        for (const Subject &subject : subjects)
            std::printf(" %10s", subject.name);
        std::printf(" %8s   (%s; ratio: engine / %s)\n", "ratio", conditions.at(c).name, subjects.last().name);
        const auto row = [&](const char *name, double Result::*f, bool slowest = false) {
            std::printf("%-34s", name);
            for (const QList<Result> &rs : results.at(c))
                std::printf(" %10.2f", col(rs, f, slowest));
            const double e = col(results.at(c).first(), f, slowest), b = col(results.at(c).last(), f, slowest);
            std::printf(" %8.2f\n", b > 0 ? e / b : 0.0);
        };
        row("processor time (share of a core)", &Result::cpu);
        row("first picture after start (ms)", &Result::first);
        // A connection's handshake waiting out a retransmission shows here, not in the median.
        row("first picture, slowest round (ms)", &Result::first, true);
        row("capture to display, median (ms)", &Result::latency50);
        row("capture to display, p95 (ms)", &Result::latency95);
        row("pictures a second", &Result::fps);
        for (const QList<Result> &rs : results.at(c))
            complete = complete && !rs.isEmpty();
    }
    return complete ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() >= 5 && (a.at(1) == u"--pupil"_s || a.at(1) == u"--pupil-relayed"_s || a.at(1) == u"--teacher"_s))
        return runEngine(a.at(1) != u"--teacher"_s, a.at(1) == u"--pupil-relayed"_s, QUrl(a.at(2)), a.at(3),
                         a.at(4).toInt());
    if (a.size() >= 4 && a.at(1) == u"--bare"_s)
        return runBare(a.at(2), a.at(3).toInt());
    const int rounds = a.size() > 1 ? std::max(1, a.at(1).toInt()) : 3;
    const int seconds = a.size() > 2 ? std::max(2, a.at(2).toInt()) : 10;
    return drive(rounds, seconds);
}
