// The lesson's audio and video across two networks, through the real lesson window: the pupil's
// network (this test's process) and the service's network (the development service with its Janus,
// its TURN server and its scripted teacher, as the zdr-devservice program in a network namespace of
// the test's own), joined by a veth pair that holds 127.0.0.0/8 addresses only. A packet filter in
// the pupil's network plays a school network that lets no UDP through, or nothing at all.
//
// Root only, inside the private namespace of scripts/av-netns (which the test reshapes into the
// pupil's network); elsewhere, or without coturn, Janus, ip or nft, the test skips and says why.

#include "LessonTestSupport.h"

#include "classroom/ZDRTutorViewController.h"
#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/video/ZDRAgoraManager.h"
#include "classroom/video/ZDRTutorVideoView.h"
#include "classroom/video/ZDRVideoView.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "classroom/whiteboard/ZDRWBView.h"
#include "devservice/JanusServer.h"
#include "platform/RtcEngine.h"
#include "base/ZDRLoginManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRLogManager.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
constexpr quint64 kTeacher = 7;
// A bound on what cannot happen, not a speed: each step takes a few seconds at most on a loaded
// machine. How fast the pictures come is measured in bench/ (bench_av).
constexpr int kDeadlineMs = 30000;
const QString kCourse = u"42"_s;
const QString kPupilAddress = u"127.0.1.2"_s;
const QString kServiceAddress = u"127.0.0.2"_s;
const QString kPupilLink = u"zdr-pupil"_s;
const QString kServiceLink = u"zdr-service"_s;
// The text of the own tile when no media connection could be made on any path.
const QString kCouldNotConnect = u"音视频连接失败"_s;

bool near(QRgb c, int r, int g, int b)
{
    return std::abs(qRed(c) - r) < 40 && std::abs(qGreen(c) - g) < 40 && std::abs(qBlue(c) - b) < 40;
}

bool showsTestPattern(const QImage &picture)
{
    if (picture.isNull())
        return false;
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    const int y = img.height() / 3;
    return near(img.pixel(img.width() / 14, y), 255, 255, 255) && near(img.pixel(img.width() * 3 / 14, y), 255, 255, 0)
        && near(img.pixel(img.width() * 5 / 14, y), 0, 255, 255);
}

// Everything the process says, for the check that no credential reaches any log.
QMutex g_linesLock;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
void keepLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&g_linesLock);
        g_lines << text;
    }
    if (g_previous)
        g_previous(type, context, text);
}

// Runs a command; false (with what it said) when it fails.
bool run(const QString &program, const QStringList &arguments, QString *error = nullptr, const QByteArray &input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!input.isEmpty()) {
        p.write(input);
        p.closeWriteChannel();
    }
    const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && error)
        *error = program + u' ' + arguments.join(u' ') + u": "_s + QString::fromUtf8(p.readAll()).trimmed();
    return ok;
}
} // namespace

class TestLessonTurn : public QObject
{
    Q_OBJECT
    QString m_namespace; // the service's network
    std::unique_ptr<QProcess> m_service;
    QByteArray m_serviceOutput;
    platform::FakeReachability *m_reachability = nullptr;

    platform::RtcEngine *engine() const { return ZDRAgoraManager::defaultManager()->agoraRtcEngine(); }

    bool inService(const QStringList &command, QString *error)
    {
        return run(u"ip"_s, QStringList{u"netns"_s, u"exec"_s, m_namespace} + command, error);
    }

    // The two networks: this process's namespace (made for this test alone by scripts/av-netns)
    // becomes the pupil's, a new one the service's. Each end of the veth pair holds one 127.x
    // address; loopback keeps 127.0.0.1 alone, so that the other end's address is routed over the
    // pair instead of answered locally.
    QString makeNetworks()
    {
        QString error;
        m_namespace = u"zdr-svc-%1"_s.arg(::getpid());
        const auto all = [&](const QList<QStringList> &commands, bool service) {
            for (const QStringList &c : commands) {
                if (!(service ? inService(c, &error) : run(c.first(), c.mid(1), &error)))
                    return false;
            }
            return true;
        };
        const QStringList routeLocal{u"sysctl"_s, u"-qw"_s, u"net.ipv4.conf.all.route_localnet=1"_s};
        const bool ok =
            all({{u"ip"_s, u"link"_s, u"del"_s, u"zdr-av"_s},
                 {u"ip"_s, u"netns"_s, u"add"_s, m_namespace}},
                false)
            && all({{u"sysctl"_s, u"-qw"_s, u"net.ipv6.conf.all.disable_ipv6=1"_s, u"net.ipv6.conf.default.disable_ipv6=1"_s},
                    routeLocal,
                    {u"ip"_s, u"link"_s, u"set"_s, u"lo"_s, u"up"_s},
                    {u"ip"_s, u"addr"_s, u"del"_s, u"127.0.0.1/8"_s, u"dev"_s, u"lo"_s},
                    {u"ip"_s, u"addr"_s, u"add"_s, u"127.0.0.1/32"_s, u"dev"_s, u"lo"_s}},
                   true)
            && all({routeLocal,
                    {u"ip"_s, u"addr"_s, u"del"_s, u"127.0.0.1/8"_s, u"dev"_s, u"lo"_s},
                    {u"ip"_s, u"addr"_s, u"add"_s, u"127.0.0.1/32"_s, u"dev"_s, u"lo"_s},
                    {u"ip"_s, u"link"_s, u"add"_s, kPupilLink, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, kServiceLink,
                     u"netns"_s, m_namespace},
                    {u"ip"_s, u"addr"_s, u"add"_s, kPupilAddress + u"/32"_s, u"dev"_s, kPupilLink},
                    {u"ip"_s, u"link"_s, u"set"_s, kPupilLink, u"up"_s},
                    {u"sysctl"_s, u"-qw"_s, u"net.ipv4.conf.%1.route_localnet=1"_s.arg(kPupilLink)},
                    {u"ip"_s, u"route"_s, u"add"_s, kServiceAddress + u"/32"_s, u"dev"_s, kPupilLink, u"src"_s, kPupilAddress}},
                   false)
            && all({{u"ip"_s, u"addr"_s, u"add"_s, kServiceAddress + u"/32"_s, u"dev"_s, kServiceLink},
                    {u"ip"_s, u"link"_s, u"set"_s, kServiceLink, u"up"_s},
                    {u"sysctl"_s, u"-qw"_s, u"net.ipv4.conf.%1.route_localnet=1"_s.arg(kServiceLink)},
                    {u"ip"_s, u"route"_s, u"add"_s, kPupilAddress + u"/32"_s, u"dev"_s, kServiceLink, u"src"_s, kServiceAddress}},
                   true);
        return ok ? QString() : error;
    }

    // The pupil's network drops what the rules name on the way out to the service's network and,
    // as any firewall of such a network does, every connection that the other side opens.
    bool filter(const QString &rules)
    {
        run(u"nft"_s, {u"delete"_s, u"table"_s, u"inet"_s, u"zdrtest"_s});
        if (rules.isEmpty())
            return true;
        const QString table = u"table inet zdrtest {"
                              " chain out { type filter hook output priority 0; policy accept; %1; };"
                              " chain in { type filter hook input priority 0; policy accept; iifname \"%2\" ct state new drop; };"
                              " }\n"_s.arg(rules, kPupilLink);
        QString error;
        const bool ok = run(u"nft"_s, {u"-f"_s, u"-"_s}, &error, table.toUtf8());
        if (!ok)
            qWarning().noquote() << error;
        return ok;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("ZDR_AV_NETNS_UNAVAILABLE"))
            QSKIP(qPrintable(u"no network namespace of the test's own: "_s + qEnvironmentVariable("ZDR_AV_NETNS_UNAVAILABLE")));
        for (const char *program : {"ip", "nft", "turnserver", "janus"}) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
                QSKIP(qPrintable(u"%1 is not installed (scripts/install-deps installs it)"_s.arg(QLatin1String(program))));
        }
        g_previous = qInstallMessageHandler(keepLine);
        const QString error = makeNetworks();
        QVERIFY2(error.isEmpty(), qPrintable(error));

        m_service = std::make_unique<QProcess>();
        m_service->setProcessChannelMode(QProcess::MergedChannels);
        // The service (which "ip netns exec" becomes) goes with the test even when the test dies.
        m_service->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_service->start(u"ip"_s, {u"netns"_s, u"exec"_s, m_namespace, QStringLiteral(ZDR_DEVSERVICE_PATH), u"--port"_s, u"0"_s});
        QVERIFY(m_service->waitForStarted());
        // The service says where it listens, and that its Janus and its TURN server run.
        const QRegularExpression listening(u"listening on (http://\\S+)"_s);
        QString url;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000 && !m_serviceOutput.contains("TURN:")) {
            m_service->waitForReadyRead(1000);
            m_serviceOutput += m_service->readAll();
        }
        const QString said = QString::fromUtf8(m_serviceOutput);
        const auto match = listening.match(said);
        QVERIFY2(match.hasMatch() && said.contains(u"audio/video: Janus at"_s) && said.contains(u"TURN: coturn at"_s),
                 qPrintable(said));
        url = match.captured(1);
        QVERIFY2(url.startsWith(u"http://"_s + kServiceAddress), qPrintable(url));
        connect(m_service.get(), &QProcess::readyRead, this, [this] { m_serviceOutput += m_service->readAll(); });

        qputenv("ZDR_SERVICE_URL", url.toUtf8());
        qputenv("ZDR_AV_TEST_SOURCES", "1");
        auto fake = std::make_unique<platform::FakeReachability>();
        m_reachability = fake.get();
        ZDRNetworkingManager::setInstanceForTesting(std::make_unique<ZDRNetworkingManager>(std::move(fake)));
        m_reachability->setStatus(2);
        platform::Screen::setAvailableSizeForTesting({1440, 877});
        platform::RtcEngine::setFactoryForTesting({}); // the real engine
        ZDRAgoraManager::resetForTesting();
        // The service answers a lesson only to a signed-in pupil.
        bool signedIn = false;
        ZDRLoginManager::shareZDRLoginManager()->loginWithPhoneNum(
            u"13800138000"_s, u"zdr2026"_s,
            [&](const std::optional<ZDRUserInfoModel> &user, const std::optional<ZDRError> &) { signedIn = bool(user); });
        QTRY_VERIFY_WITH_TIMEOUT(signedIn, 30000);
    }

    void cleanupTestCase()
    {
        ZDRAgoraManager::resetForTesting(); // the engine stops before the service goes
        if (m_service) {
            m_service->disconnect(this);
            m_service->terminate();
            if (!m_service->waitForFinished(10000))
                m_service->kill();
            m_service->waitForFinished(3000);
        }
        if (!m_namespace.isEmpty())
            run(u"ip"_s, {u"netns"_s, u"del"_s, m_namespace});
        filter({});
        qInstallMessageHandler(g_previous);
    }

    void mediaAcrossNetworks_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("path"); // what the pairs in use match; empty: no media at all
        const QString noUdp = u"oifname \"%1\" meta l4proto udp drop"_s.arg(kPupilLink);
        // Janus's media ports, which ICE-TCP reaches straight; the TURN server's.
        const QString noMediaTcp = u"oifname \"%1\" tcp dport %2-%3 drop"_s.arg(kPupilLink)
                                       .arg(devservice::JanusServer::kMinMediaPort)
                                       .arg(devservice::JanusServer::kMaxMediaPort);
        const QString noTurn = u"oifname \"%1\" tcp dport %2 drop"_s.arg(kPupilLink).arg(zdr::service::kDevTurnPort);
        QTest::newRow("open network: the direct path") << QString() << u"^host/udp host/udp$"_s;
        QTest::newRow("no UDP: ICE-TCP to the server") << noUdp << u"^(host|prflx)/tcp host/tcp$"_s;
        QTest::newRow("no UDP, web and TURN only: TURN over TCP") << noUdp + u"; "_s + noMediaTcp << u"^relay/tcp "_s;
        QTest::newRow("web only: nothing") << noUdp + u"; "_s + noMediaTcp + u"; "_s + noTurn << QString();
    }
    void mediaAcrossNetworks()
    {
        QFETCH(QString, rules);
        QFETCH(QString, path);
        QVERIFY(filter(rules));
        RecordingPresenter shown;
        std::unique_ptr<QWidget> window(ZDRTutorViewController::openLessonWindow(kCourse, [&shown](ZDRTutorViewController *c) {
            c->setPresenterForTesting(shown.presenter());
        }));
        QPointer<ZDRTutorViewController> c = window->findChild<ZDRTutorViewController *>();
        QVERIFY(c);
        QTRY_VERIFY_WITH_TIMEOUT(ZDRAgoraManager::defaultManager()->isJoinedAgora(), kDeadlineMs);
        QElapsedTimer sinceJoin;
        sinceJoin.start();
        auto *teacherTile = qobject_cast<ZDRTutorVideoView *>(c->remoteVideoView()->hostView());
        QVERIFY(teacherTile);

        if (path.isEmpty()) {
            // The pupil hears of it within 15 s, on the own tile; the board goes on.
            QTRY_VERIFY_WITH_TIMEOUT(c->localVideoView()->notice() == kCouldNotConnect, 15000);
            qInfo() << "could not connect, said" << sinceJoin.elapsed() << "ms after the join";
            QVERIFY(!c->remoteBgImageView()->isHidden());
            ZDRWBSocketManager *board = ZDRWBSocketManager::ZDRWBSocketManagerInstance();
            QTRY_VERIFY_WITH_TIMEOUT(c->isCacheCompleted(), kDeadlineMs);
            QVERIFY(board->isSocketConnected());
            QVERIFY(!c->wbView()->isReconnecting());
        } else {
            // The teacher's picture and sound arrive, over the path the network leaves.
            QTRY_VERIFY_WITH_TIMEOUT(showsTestPattern(teacherTile->frame()) && c->remoteBgImageView()->isHidden(), kDeadlineMs);
            qInfo() << "teacher's picture" << sinceJoin.elapsed() << "ms after the join";
            QTRY_VERIFY_WITH_TIMEOUT(engine()->remoteStats(kTeacher).audioLevel > 0.1, kDeadlineMs);
            // The pictures go on coming, whichever the path.
            const quint64 before = engine()->remoteStats(kTeacher).videoFrames;
            QTRY_VERIFY_WITH_TIMEOUT(engine()->remoteStats(kTeacher).videoFrames - before >= 40, kDeadlineMs);
            QTRY_VERIFY_WITH_TIMEOUT(engine()->engineStats().selectedPairs.size() >= 2, kDeadlineMs);
            const QStringList pairs = engine()->engineStats().selectedPairs;
            const QRegularExpression expected(path);
            for (const QString &pair : pairs)
                QVERIFY2(expected.match(pair).hasMatch(), qPrintable(pairs.join(u", "_s)));
            QVERIFY(c->localVideoView()->notice() != kCouldNotConnect);
        }
        // Nothing of the pupil's is off loopback.
        for (const QString &line : engine()->engineStats().localCandidates)
            QVERIFY2(line.contains(u" 127."_s), qPrintable(line));
        c->leaveAction();
        QTRY_VERIFY_WITH_TIMEOUT(!ZDRAgoraManager::defaultManager()->isJoinedAgora(), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(!engine()->engineStats().inRoom, kDeadlineMs);
        filter({});
    }

    // Neither the console nor the log file nor the service ever shows a TURN credential.
    void noCredentialInTheLog()
    {
        ZDRLogManager::shareZDRLogManager().waitForWrites();
        QFile file(ZDRLogManager::shareZDRLogManager().fetchLogFilePath());
        const QString logged = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        QStringList lines;
        {
            QMutexLocker lock(&g_linesLock);
            lines = g_lines;
        }
        QVERIFY(lines.size() > 10);
        const QString everything = lines.join(u'\n') + logged + QString::fromUtf8(m_serviceOutput);
        QVERIFY(everything.contains(u"rtc: "_s));
        for (const zdr::service::IceServer &server : zdr::service::avIceServers()) {
            if (!server.credential.isEmpty())
                QVERIFY2(!everything.contains(server.credential), qPrintable(server.url));
        }
    }
};

QTEST_MAIN(TestLessonTurn)
#include "tst_lessonturn.moc"
