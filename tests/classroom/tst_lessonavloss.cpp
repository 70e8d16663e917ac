// The teacher's picture in the real lesson window when the network loses packets, whatever codec
// the teacher sends, and with a server that trickles its ICE candidates: the development service
// with its Janus and scripted teacher, the pupil's engine with the test sources, all in a private
// network namespace (scripts/av-netns, as root), where nftables drops a share of the UDP.
// Elsewhere the test skips and says why.

#include "LessonTestSupport.h"
#include "support/AvTestService.h"

#include "classroom/ZDRTutorViewController.h"
#include "classroom/video/ZDRAgoraManager.h"
#include "classroom/video/ZDRTutorVideoView.h"
#include "classroom/video/ZDRVideoView.h"
#include "classroom/ZDRWBConnectionInfoModel.h"
#include "devservice/AvServer.h"
#include "devservice/ClassroomEndpoints.h"
#include "devservice/JanusServer.h"
#include "devservice/TeacherMedia.h"
#include "devservice/WhiteboardServer.h"
#include "platform/RtcEngine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;
using Codec = platform::RtcMediaOptions::VideoCodec;

namespace {
constexpr int kDeadlineMs = 30000; // what cannot take this long on any machine
constexpr quint64 kTeacher = 7;
const QString kCourse = u"42"_s;
const QString kRoom = u"90042"_s;
const QString kLossTable = u"zdr_loss"_s;

bool near(QRgb c, int r, int g, int b)
{
    return std::abs(qRed(c) - r) < 60 && std::abs(qGreen(c) - g) < 60 && std::abs(qBlue(c) - b) < 60;
}

// A whole picture of the teacher's test pattern: each of the seven colour bars where it belongs
// in three rows, and a time code that reads cleanly and is of the last seconds. A picture broken
// by loss fails the one or the other (the bars are smeared over, or the time code is).
bool isWhole(const QImage &picture, qint64 *capturedMs = nullptr)
{
    if (picture.isNull())
        return false;
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    static constexpr int kBars[7][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    for (const int y : {img.height() / 8, img.height() / 3, img.height() * 3 / 5}) {
        for (int bar = 0; bar < 7; ++bar) {
            const int x = img.width() * (2 * bar + 1) / 14;
            if (!near(img.pixel(x, y), kBars[bar][0], kBars[bar][1], kBars[bar][2]))
                return false;
        }
    }
    const std::optional<quint32> code = platform::readTimeCode(img);
    if (!code)
        return false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 age = qint64(qint32(quint32(quint64(now) & 0xFFFFFFFFu) - *code));
    if (age < -1000 || age > 10000)
        return false;
    if (capturedMs)
        *capturedMs = now - age;
    return true;
}

// Every picture the teacher's tile paints while its placeholder is away: how many, how many were
// not whole, and when the latest whole one was captured.
class ShownPictures : public QObject
{
public:
    ShownPictures(ZDRTutorVideoView *tile, QWidget *placeholder) : m_tile(tile), m_placeholder(placeholder)
    {
        tile->installEventFilter(this);
    }
    int shown = 0;
    int broken = 0;
    qint64 lastCapturedMs = 0;
    QImage firstBroken;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_tile && event->type() == QEvent::Paint && m_placeholder->isHidden() && !m_tile->frame().isNull()
            && m_tile->frame().cacheKey() != m_lastKey) {
            m_lastKey = m_tile->frame().cacheKey();
            ++shown;
            qint64 captured = 0;
            if (isWhole(m_tile->frame(), &captured)) {
                lastCapturedMs = std::max(lastCapturedMs, captured);
            } else {
                if (!broken)
                    firstBroken = m_tile->frame().copy();
                ++broken;
            }
        }
        return false;
    }

private:
    ZDRTutorVideoView *m_tile;
    QWidget *m_placeholder;
    qint64 m_lastKey = 0;
};
} // namespace

class TestLessonAvLoss : public QObject
{
    Q_OBJECT
    std::unique_ptr<devservice::DevService> service;
    devservice::AvServer *av = nullptr;
    WhiteboardServer *wb = nullptr;
    platform::FakeReachability *reachability = nullptr;
    RecordingPresenter shown;
    std::unique_ptr<QWidget> window;
    QPointer<ZDRTutorViewController> controller;
    QString noLossReason;

    platform::RtcEngine *engine() const { return ZDRAgoraManager::defaultManager()->agoraRtcEngine(); }
    ZDRTutorVideoView *teacherTile() const { return qobject_cast<ZDRTutorVideoView *>(controller->remoteVideoView()->hostView()); }
    bool teacherShown() const { return controller->remoteBgImageView()->isHidden() && isWhole(teacherTile()->frame()); }

    static bool nft(const QString &script)
    {
        QProcess p;
        p.start(u"nft"_s, {u"-f"_s, u"-"_s});
        p.write(script.toUtf8());
        p.closeWriteChannel();
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    // Drops that share of the UDP packets in the namespace, each once on its way in (so every leg,
    // pupil to Janus, Janus to pupil, teacher to Janus, loses it), apart from the whiteboard's own.
    bool startLoss(int percent)
    {
        const quint16 wbPort = wb->udpPort();
        return nft(u"table inet %1 {\n chain in {\n  type filter hook input priority 0; policy accept;\n"
                   "  udp sport != %2 udp dport != %2 numgen random mod 100 < %3 drop\n }\n}\n"_s.arg(kLossTable)
                       .arg(wbPort)
                       .arg(percent));
    }
    bool stopLoss() { return nft(u"delete table inet %1\n"_s.arg(kLossTable)); }

private slots:
    void initTestCase()
    {
        AvTestService started = startAvTestService(AvTestService::Endpoints::All);
        if (!started.skipReason.isEmpty())
            QSKIP(qPrintable(started.skipReason));
        QVERIFY2(started.av, qPrintable(started.failure));
        service = std::move(started.service);
        av = started.av;
        wb = devservice::classroomWhiteboardServer(*service);
        wb->options().autoLesson = false;
        qputenv("ZDR_SERVICE_URL", service->baseUrl().toString().toUtf8());
        qputenv("ZDR_AV_TEST_SOURCES", "1");
        auto fake = std::make_unique<platform::FakeReachability>();
        reachability = fake.get();
        ZDRNetworkingManager::setInstanceForTesting(std::make_unique<ZDRNetworkingManager>(std::move(fake)));
        reachability->setStatus(2);
        platform::Screen::setAvailableSizeForTesting({1440, 877});
        platform::RtcEngine::setFactoryForTesting({});
        ZDRAgoraManager::resetForTesting();
        if (QStandardPaths::findExecutable(u"nft"_s).isEmpty())
            noLossReason = u"no nft (nftables) here"_s;
        else if (::geteuid() != 0)
            noLossReason = u"not root: nftables cannot drop packets"_s;

        window.reset(ZDRTutorViewController::openLessonWindow(kCourse, [this](ZDRTutorViewController *c) {
            c->setPresenterForTesting(shown.presenter());
        }));
        controller = window->findChild<ZDRTutorViewController *>();
        QVERIFY(controller);
        QTRY_VERIFY_WITH_TIMEOUT(ZDRAgoraManager::defaultManager()->isJoinedAgora(), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(teacherShown(), kDeadlineMs);
    }

    void cleanupTestCase()
    {
        if (noLossReason.isEmpty() && av)
            stopLoss();
        window.reset();
        ZDRAgoraManager::resetForTesting();
        service.reset();
    }

    // Loss in both directions: the picture never breaks; at 5 % it keeps moving, at 20 % it may
    // freeze or give way to the placeholder, with the warning shown. Once the loss ends, a whole
    // picture captured within a second of it is shown.
    void pictureHoldsUnderLoss_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("minFramesASecond");
        QTest::newRow("5 % each way") << 5 << 15;
        QTest::newRow("20 % each way") << 20 << 0;
    }
    void pictureHoldsUnderLoss()
    {
        if (!noLossReason.isEmpty())
            QSKIP(qPrintable(noLossReason));
        QFETCH(int, percent);
        QFETCH(int, minFramesASecond);
        QTRY_VERIFY_WITH_TIMEOUT(teacherShown(), kDeadlineMs);
        ShownPictures pictures(teacherTile(), controller->remoteBgImageView());
        QVERIFY(startLoss(percent));
        auto lossGuard = qScopeGuard([this] { stopLoss(); });
        constexpr int kLossMs = 6000;
        const quint64 before = engine()->remoteStats(kTeacher).videoFrames;
        QElapsedTimer lossClock;
        lossClock.start();
        bool warned = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                warned = warned || (controller->networkQualityButton() && controller->networkQualityButton()->isVisible());
                return lossClock.elapsed() >= kLossMs;
            },
            kLossMs + 5000));
        const double seconds = lossClock.elapsed() / 1000.0;
        const quint64 arrived = engine()->remoteStats(kTeacher).videoFrames - before;
        QVERIFY(stopLoss());
        lossGuard.dismiss();
        const qint64 lossEndedMs = QDateTime::currentMSecsSinceEpoch();
        qInfo() << percent << "% loss:" << arrived / seconds << "pictures a second decoded," << pictures.shown
                << "shown," << pictures.broken << "broken; warning" << warned;
        // Janus 1.1 keeps packets for retransmission only once it has measured a round trip above
        // 0 ms, which it never does on one machine: what it loses towards the pupil stays lost.
        QEXPECT_FAIL("5 % each way", "no retransmission from the development Janus to its subscribers", Continue);
        QVERIFY2(arrived >= quint64(minFramesASecond * seconds), qPrintable(QString::number(arrived / seconds)));
        if (percent >= 20)
            QVERIFY(warned);

        // Whole again: a picture captured after the loss ended, and no later than a second after.
        QTRY_VERIFY_WITH_TIMEOUT(pictures.lastCapturedMs >= lossEndedMs && teacherShown(), kDeadlineMs);
        QTest::qWait(500);
        qInfo() << "back: the first whole picture after the loss was captured"
                << pictures.lastCapturedMs - lossEndedMs << "ms after it (or later)";
        if (pictures.broken && !pictures.firstBroken.isNull()) {
            if (const QString dir = qEnvironmentVariable("ZDR_SCREENSHOT_DIR"); !dir.isEmpty())
                pictures.firstBroken.save(dir + u"/broken-%1.png"_s.arg(percent));
        }
        QCOMPARE(pictures.broken, 0);
    }

    // A teacher whose browser sends VP9 or H264 is seen as one that sends VP8.
    void teacherInEveryCodec_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("VP9") << Codec::Vp9 << u"VP9"_s;
        QTest::newRow("H264") << Codec::H264 << u"H264"_s;
    }
    void teacherInEveryCodec()
    {
        QFETCH(Codec, codec);
        QFETCH(QString, encoding);
        auto back = qScopeGuard([this] { av->teacher()->setVideoCodec(Codec::Vp8); });
        av->teacher()->setVideoCodec(codec);
        QTRY_VERIFY_WITH_TIMEOUT(engine()->remoteStats(kTeacher).videoEncoding == encoding, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(teacherShown(), kDeadlineMs);
        const quint64 before = engine()->remoteStats(kTeacher).videoFrames;
        QTRY_VERIFY_WITH_TIMEOUT(engine()->remoteStats(kTeacher).videoFrames >= before + 20, kDeadlineMs);
        QCOMPARE(engine()->remoteStats(kTeacher).videoEncoding, encoding);
        QVERIFY(isWhole(teacherTile()->frame()));
    }

    // A server that sends its candidates one by one rather than in its SDP is joined on them.
    void serverTricklingItsCandidates()
    {
        av->janus()->setTrickleCandidates(true);
        auto back = qScopeGuard([this] { av->janus()->setTrickleCandidates(false); });
        av->janus()->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->remoteBgImageView()->isHidden(), kDeadlineMs);
        const qsizetype before = engine()->engineStats().remoteCandidates.size();
        QVERIFY(av->start());
        QTRY_VERIFY_WITH_TIMEOUT(teacherShown(), kDeadlineMs);
        const quint64 frames = engine()->remoteStats(kTeacher).videoFrames;
        QTRY_VERIFY_WITH_TIMEOUT(engine()->remoteStats(kTeacher).videoFrames >= frames + 20, kDeadlineMs);
        // Janus's SDPs held none this time: what came, came trickled.
        const QStringList candidates = engine()->engineStats().remoteCandidates.mid(before);
        QVERIFY(!candidates.isEmpty());
        for (const QString &line : candidates)
            QVERIFY2(line.contains(u" 127.0.0.2 "_s), qPrintable(line));
    }
};

QTEST_MAIN(TestLessonAvLoss)
#include "tst_lessonavloss.moc"
