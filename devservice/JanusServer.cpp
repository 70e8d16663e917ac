/*
 * Runs a Janus process of its own. start checks that the program, its VideoRoom plugin and
 * WebSocket transport, and an interface other than loopback holding kIceAddress are all there. It
 * then writes a fresh configuration into a temporary folder with links to only those two
 * libraries, and launches janus on that folder. Readiness is polled: the log must first hold the
 * transport's start line, then a TCP probe must connect to the API port, and only then is ready()
 * emitted. The state goes Stopped → Starting → Ready and back to Stopped. m_endAsked tells an
 * asked-for end from a crash, so only a crash emits crashed().
 */
#include "devservice/JanusServer.h"

#include "devservice/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// File names looked up under Janus's library folder and linked into the configuration folder.
constexpr auto kVideoRoomLibrary = "libjanus_videoroom.so"_L1;
constexpr auto kWebSocketsLibrary = "libjanus_websockets.so"_L1;
// The log line of the WebSocket transport's start, the last plugin Janus loads.
constexpr auto kReadyLine = "WebSockets transport plugin initialized"_L1;

QString janusProgram()
{
    return QStandardPaths::findExecutable(u"janus"_s);
}

// The folder holding Janus's plugins/ and transports/, next to the program's prefix:
// /usr/bin/janus -> /usr/lib/<multiarch>/janus, /opt/janus/bin/janus -> /opt/janus/lib/janus.
QString janusLibraryDir()
{
    const QString program = janusProgram();
    if (program.isEmpty())
        return {};
    // canonicalFilePath follows symbolic links first, so the prefix is the real program's folder's
    // parent.
    const QDir prefix(QFileInfo(QFileInfo(program).canonicalFilePath()).dir().filePath(u".."_s));
    QStringList candidates{prefix.filePath(u"lib/janus"_s)};
    const QDir lib(prefix.filePath(u"lib"_s));
    for (const QString &sub : lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        candidates.append(lib.filePath(sub + u"/janus"_s));
    // lib/janus is tried first, then each lib/<sub>/janus in entryList's order. The first folder
    // holding both libraries wins.
    for (const QString &dir : std::as_const(candidates)) {
        if (QFileInfo::exists(dir + u"/plugins/"_s + kVideoRoomLibrary)
            && QFileInfo::exists(dir + u"/transports/"_s + kWebSocketsLibrary))
            return QDir::cleanPath(dir);
    }
    return {};
}

bool pseudoInterfaceHoldsIceAddress()
{
    const QHostAddress wanted{QString::fromLatin1(JanusServer::kIceAddress)};
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : interfaces) {
        // Loopback interfaces and interfaces that are down do not count, even when they hold the
        // address.
        if (i.flags().testFlag(QNetworkInterface::IsLoopBack) || !i.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : i.addressEntries()) {
            if (entry.ip() == wanted)
                return true;
        }
    }
    return false;
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe gives that port back when it goes out of
    // scope.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString randomSecret()
{
    QString out;
    // Four 64-bit numbers in base 36, each of up to 13 characters, give a secret of up to 52
    // characters.
    for (int i = 0; i < 4; ++i)
        out += QString::number(QRandomGenerator::system()->generate64(), 36);
    return out;
}

} // namespace

JanusServer::JanusServer(QObject *parent)
    : QObject(parent), m_adminKey(randomSecret()), m_adminSecret(randomSecret())
{
    m_poll.setInterval(kReadyPollMs);
    connect(&m_poll, &QTimer::timeout, this, &JanusServer::pollReady);
}

JanusServer::~JanusServer()
{
    // Nobody hears of the end any more.
    if (m_process)
        m_process->disconnect(this);
    m_poll.stop();
    terminateProcess(m_process.get(), kStopGraceMs);
}

QString JanusServer::unavailableReason()
{
    // The checks run in order and the first that fails gives the reason. An empty string means
    // Janus can run.
    if (janusProgram().isEmpty())
        return u"the janus program is not installed (scripts/install-deps installs it)"_s;
    if (janusLibraryDir().isEmpty())
        return u"Janus's VideoRoom plugin or WebSocket transport is missing"_s;
    if (!pseudoInterfaceHoldsIceAddress())
        return u"no network interface but loopback holds %1, so Janus could gather no ICE candidate on loopback "
               "(as root, scripts/av-netns runs the service in a network namespace with one)"_s
            .arg(QLatin1StringView(kIceAddress));
    return {};
}

QUrl JanusServer::url() const
{
    // Before the first start, m_port is 0 and the URL names port 0.
    return QUrl(u"ws://127.0.0.1:%1"_s.arg(m_port));
}

QUrl JanusServer::adminUrl() const
{
    return QUrl(u"ws://127.0.0.1:%1"_s.arg(m_adminPort));
}

QString JanusServer::configDirectory() const
{
    return m_dir ? m_dir->path() : QString();
}

QString JanusServer::logPath() const
{
    return m_dir ? m_dir->filePath(u"janus.log"_s) : QString();
}

qint64 JanusServer::processId() const
{
    return m_process ? m_process->processId() : 0;
}

bool JanusServer::writeConfiguration(const QString &libraryDir)
{
    // Janus's configuration has no variables and no include: every start writes it whole. The
    // plugin and transport folders hold links to the two libraries wanted, so that Janus loads
    // nothing else (no HTTP transport, whose sessions outlive a crashed client, no other plugin).
    const QDir dir(m_dir->path());
    // "none" stays empty, so Janus finds no event handlers and no loggers.
    for (const QString &sub : {u"plugins"_s, u"transports"_s, u"none"_s}) {
        if (!dir.mkpath(sub))
            return false;
    }
    const QString videoRoomLink = dir.filePath(u"plugins/"_s + kVideoRoomLibrary);
    const QString webSocketsLink = dir.filePath(u"transports/"_s + kWebSocketsLibrary);
    // QFile::link does not replace an existing file, so the links of a previous start are removed
    // first.
    QFile::remove(videoRoomLink);
    QFile::remove(webSocketsLink);
    if (!QFile::link(libraryDir + u"/plugins/"_s + kVideoRoomLibrary, videoRoomLink)
        || !QFile::link(libraryDir + u"/transports/"_s + kWebSocketsLibrary, webSocketsLink))
        return false;

    const QString base = dir.absolutePath();
    const QString ice = QString::fromLatin1(kIceAddress);
    // One arg() with three values fills %1 to %3, and each single arg() after it fills the lowest
    // placeholder left: %4, then %5, then %6. The ICE address serves both as Janus's interface and
    // as ice_enforce_list.
    const QString janus = uR"(general: {
	configs_folder = "%1"
	plugins_folder = "%1/plugins"
	transports_folder = "%1/transports"
	events_folder = "%1/none"
	loggers_folder = "%1/none"
	debug_level = 4
	debug_colors = false
	server_name = "zdr-devservice"
	interface = "%2"
	admin_secret = "%3"
	hide_dependencies = true
	session_timeout = 60
}
certificates: {
}
media: {
	ipv6 = false
	rtp_port_range = "%4-%5"
}
nat: {
	nice_debug = false
	ice_tcp = true
	ignore_mdns = true
	ice_enforce_list = "%2"
	full_trickle = %6
}
plugins: {
}
transports: {
}
loggers: {
}
events: {
}
)"_s.arg(base, ice, m_adminSecret).arg(kMinMediaPort).arg(kMaxMediaPort).arg(m_trickleCandidates ? u"true"_s : u"false"_s);
    const QString webSockets = uR"(general: {
	json = "compact"
	ws = true
	ws_port = %1
	ws_ip = "127.0.0.1"
	wss = false
	ws_logging = "err,warn"
}
admin: {
	admin_ws = true
	admin_ws_port = %2
	admin_ws_ip = "127.0.0.1"
	admin_wss = false
}
certificates: {
}
)"_s.arg(m_port).arg(m_adminPort);
    // Rooms are made by the service alone (with the admin key), named by the lessons' text ids.
    const QString videoRoom = uR"(general: {
	admin_key = "%1"
	lock_rtp_forward = true
	string_ids = true
}
)"_s.arg(m_adminKey);
    // Writing stops at the first file that fails.
    return writeTextFile(dir.filePath(u"janus.jcfg"_s), janus)
           && writeTextFile(dir.filePath(u"janus.transport.websockets.jcfg"_s), webSockets)
           && writeTextFile(dir.filePath(u"janus.plugin.videoroom.jcfg"_s), videoRoom);
}

bool JanusServer::start()
{
    // When starting or ready, start() does nothing and reports success.
    if (m_state != State::Stopped)
        return true;
    m_lastError = unavailableReason();
    if (!m_lastError.isEmpty())
        return false;
    if (!m_dir) {
        // The folder is kept for the object's lifetime and reused by every restart.
        m_dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(u"zdr-janus-XXXXXX"_s));
        if (!m_dir->isValid()) {
            m_dir.reset();
            m_lastError = u"cannot make a temporary folder for Janus's configuration"_s;
            return false;
        }
    }
    // The ports of the first start stay, so that a restarted Janus is where it was.
    if (m_port == 0)
        m_port = freeLoopbackPort();
    if (m_adminPort == 0)
        m_adminPort = freeLoopbackPort();
    if (m_port == 0 || m_adminPort == 0) {
        m_lastError = u"no free loopback port for Janus"_s;
        return false;
    }
    if (!writeConfiguration(janusLibraryDir())) {
        m_lastError = u"cannot write Janus's configuration in "_s + m_dir->path();
        return false;
    }
    // An old log could still hold the ready line, which would make a new start look ready at once.
    QFile::remove(logPath());

    m_process = std::make_unique<QProcess>();
    m_process->setProgram(janusProgram());
    m_process->setArguments({u"-F"_s, m_dir->path(), u"-C"_s, m_dir->filePath(u"janus.jcfg"_s), u"-L"_s, logPath(), u"-N"_s});
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    // Janus goes with the service even when the service is killed.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(m_process.get(), &QProcess::finished, this, &JanusServer::onFinished);
    m_process->start();
    // Blocks until the process is launched or fails to launch.
    if (!m_process->waitForStarted()) {
        m_lastError = u"janus did not start: "_s + m_process->errorString();
        m_process.reset();
        return false;
    }
    // These fields are reset only once the process has started, so a failed launch leaves the
    // earlier state as it was.
    m_state = State::Starting;
    m_endAsked = false;
    m_waitedMs = 0;
    m_logSaysReady = false;
    m_poll.start();
    return true;
}

void JanusServer::pollReady()
{
    // The time waited is counted in poll ticks, not read from a clock.
    m_waitedMs += kReadyPollMs;
    if (m_waitedMs > kReadyTimeoutMs) {
        fail(u"Janus was not ready within %1 s: %2"_s.arg(kReadyTimeoutMs / 1000).arg(logTail(logPath())));
        return;
    }
    if (!m_logSaysReady) {
        QFile log(logPath());
        // The whole log is read on each tick until the line turns up. After that, the flag skips
        // the reading.
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains(QByteArray(kReadyLine.data(), kReadyLine.size())))
            m_logSaysReady = true;
        else
            return;
    }
    // The transport says it started; ready once its port takes a connection.
    if (m_probe)
        return;
    m_probe = new QTcpSocket(this);
    connect(m_probe, &QTcpSocket::connected, this, [this] {
        m_probe->abort();
        m_probe->deleteLater();
        m_probe = nullptr;
        // A stop() while the probe was connecting leaves the state Stopped, so no ready() is
        // emitted.
        if (m_state != State::Starting)
            return;
        m_poll.stop();
        m_state = State::Ready;
        emit ready();
    });
    connect(m_probe, &QTcpSocket::errorOccurred, this, [this] {
        // A failed probe is dropped, and the next tick tries again.
        m_probe->deleteLater();
        m_probe = nullptr;
    });
    m_probe->connectToHost(QHostAddress::LocalHost, m_port);
}

void JanusServer::fail(const QString &reason)
{
    m_lastError = reason;
    // stop() marks the end as asked, so the exit that follows emits no crashed().
    stop();
    emit failed(reason);
}

void JanusServer::onFinished()
{
    const bool starting = m_state == State::Starting;
    // Reads whether the end was asked for and marks it asked in one step.
    const bool asked = std::exchange(m_endAsked, true);
    QString how;
    if (m_process)
        how = m_process->exitStatus() == QProcess::CrashExit ? u"ended by a signal"_s
                                                              : u"exited with code %1"_s.arg(m_process->exitCode());
    m_poll.stop();
    m_state = State::Stopped;
    if (m_probe) {
        m_probe->abort();
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    if (m_process) {
        m_process->disconnect(this);
        // The process is deleted later because this runs inside its own finished signal.
        m_process.release()->deleteLater();
    }
    emit exited();
    // An asked-for stop has already set the state to Stopped, so only an exit during startup
    // reports failed.
    if (starting) {
        m_lastError = u"janus ended while starting: "_s + logTail(logPath());
        emit failed(m_lastError);
    }
    // `how` is empty when no process object was held.
    if (!asked)
        emit crashed(how);
}

void JanusServer::stop()
{
    m_poll.stop();
    // With no process there is nothing to end; only the state is reset.
    if (!m_process) {
        m_state = State::Stopped;
        return;
    }
    // Asked to stop: no "failed" for a start that was cut short. The process object goes in
    // onFinished(), from inside the wait, so it is held here until then.
    m_state = State::Stopped;
    m_endAsked = true;
    terminateProcess(m_process.get(), kStopGraceMs);
}

void JanusServer::kill()
{
    if (!m_process)
        return;
    // Waited for, as stop() does: a start() right after must find the server stopped, not the
    // killed process still waiting to be reaped (onFinished() runs inside the wait).
    m_endAsked = true;
    m_process->kill();
    // onFinished runs inside this wait, so the process object is gone by the time kill() returns,
    // unless the wait runs out.
    m_process->waitForFinished(kStopGraceMs);
}

} // namespace devservice
