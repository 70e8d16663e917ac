/*
 * Runs coturn as a child process. start() writes its configuration into a temporary folder and
 * launches it. pollReady() then probes the TCP port on each tick until a connection succeeds,
 * which emits ready(), or the time runs out, which emits failed(). onFinished() uses m_endAsked to
 * tell a requested end from a crash. After a crash it schedules a restart with a delay that
 * doubles for each crash in a row. kill() does not set m_endAsked, so it takes the crash path.
 */
#include "devservice/TurnServer.h"

#include "devservice/JanusServer.h"
#include "devservice/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

QString turnProgram() { return QStandardPaths::findExecutable(u"turnserver"_s); }

} // namespace

TurnServer::TurnServer(QObject *parent) : QObject(parent)
{
    m_poll.setInterval(kReadyPollMs);
    connect(&m_poll, &QTimer::timeout, this, &TurnServer::pollReady);
    m_restart.setSingleShot(true);
    // A failed restart is only logged; nothing here schedules another one.
    connect(&m_restart, &QTimer::timeout, this, [this] {
        if (!start())
            qWarning().noquote() << u"devservice: TURN server not started again: "_s + m_lastError;
    });
}

TurnServer::~TurnServer()
{
    // Disconnected first, so an end during stop()'s wait does not run onFinished() on an object
    // being destroyed. The unique_ptr then deletes the process.
    if (m_process)
        m_process->disconnect(this);
    stop();
}

QString TurnServer::unavailableReason()
{
    if (turnProgram().isEmpty())
        return u"the turnserver program (coturn) is not installed (scripts/install-deps installs it)"_s;
    return {};
}

qint64 TurnServer::processId() const { return m_process ? m_process->processId() : 0; }

QString TurnServer::configDirectory() const { return m_dir ? m_dir->path() : QString(); }

bool TurnServer::writeConfiguration()
{
    // Needs m_dir; start() makes it before calling here.
    const QDir dir(m_dir->path());
    const QString ip = QString::fromLatin1(JanusServer::kIceAddress);
    // Everything coturn keeps (its user database, pid file and log) stays in the folder; its
    // relays are on the service's address alone, and Janus's candidates there are loopback peers,
    // which coturn refuses unless told.
    const QString config = uR"(listening-ip=%1
relay-ip=%1
listening-port=%2
min-port=%3
max-port=%4
lt-cred-mech
user=%5:%6
realm=%7
fingerprint
no-tls
no-dtls
no-cli
no-rfc5780
no-software-attribute
allow-loopback-peers
no-multicast-peers
userdb=%8/turndb
pidfile=%8/turnserver.pid
log-file=%8/turn.log
simple-log
no-stdout-log
)"_s.arg(ip)
                               .arg(kPort)
                               .arg(kMinRelayPort)
                               .arg(kMaxRelayPort)
                               .arg(QLatin1StringView(kUsername), QLatin1StringView(kCredential),
                                    QLatin1StringView(kRealm), dir.absolutePath());
    return writeTextFile(dir.filePath(u"turnserver.conf"_s), config);
}

bool TurnServer::start()
{
    // A running process counts as started, whether or not it is ready yet.
    if (m_process)
        return true;
    m_restart.stop();
    m_lastError = unavailableReason();
    if (!m_lastError.isEmpty())
        return false;
    // The folder is made once and reused for every restart, so its path stays the same while this
    // object lives.
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(u"zdr-turn-XXXXXX"_s));
        if (!m_dir->isValid()) {
            m_dir.reset();
            m_lastError = u"cannot make a temporary folder for coturn's configuration"_s;
            return false;
        }
    }
    if (!writeConfiguration()) {
        m_lastError = u"cannot write coturn's configuration in "_s + m_dir->path();
        return false;
    }
    // The old log is removed so that logTail() quotes only this run.
    QFile::remove(m_dir->filePath(u"turn.log"_s));
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(turnProgram());
    m_process->setArguments({u"-c"_s, m_dir->filePath(u"turnserver.conf"_s)});
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    // coturn goes with the service even when the service is killed.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(m_process.get(), &QProcess::finished, this, &TurnServer::onFinished);
    m_process->start();
    // On failure the process object is dropped at once, so start() can be called again.
    if (!m_process->waitForStarted()) {
        m_lastError = u"turnserver did not start: "_s + m_process->errorString();
        m_process.reset();
        return false;
    }
    // Reset only after a successful launch; m_endAsked false lets an unrequested end count as a
    // crash.
    m_ready = false;
    m_endAsked = false;
    m_waitedMs = 0;
    m_poll.start();
    return true;
}

void TurnServer::pollReady()
{
    // The wait is counted in ticks of kReadyPollMs, not read from a clock.
    m_waitedMs += kReadyPollMs;
    if (m_waitedMs > kReadyTimeoutMs) {
        m_lastError = u"coturn was not ready within %1 s: %2"_s.arg(kReadyTimeoutMs / 1000)
                          .arg(logTail(m_dir->filePath(u"turn.log"_s)));
        stop();
        emit failed(m_lastError);
        return;
    }
    // Ready once its TCP port takes a connection (the UDP one is bound before it).
    if (m_probe)
        return;
    // Only one probe runs at a time; while one is still connecting, a tick only adds to the wait.
    // A probe that fails is dropped, and the next tick makes a new one.
    m_probe = new QTcpSocket(this);
    connect(m_probe, &QTcpSocket::connected, this, [this] {
        m_probe->abort();
        m_probe->deleteLater();
        m_probe = nullptr;
        // A probe that connects after the process ended, or after ready was reached, changes
        // nothing.
        if (m_ready || !m_process)
            return;
        m_poll.stop();
        m_ready = true;
        m_readySince.start();
        emit ready();
    });
    connect(m_probe, &QTcpSocket::errorOccurred, this, [this] {
        m_probe->deleteLater();
        m_probe = nullptr;
    });
    m_probe->connectToHost(QHostAddress(QString::fromLatin1(JanusServer::kIceAddress)), kPort);
}

void TurnServer::onFinished()
{
    // The old value decides whether this end was requested; setting it true also ends any wait for
    // one.
    const bool asked = std::exchange(m_endAsked, true);
    const bool wasReady = m_ready;
    QString how;
    if (m_process) {
        how = m_process->exitStatus() == QProcess::CrashExit ? u"ended by a signal"_s
                                                              : u"exited with code %1"_s.arg(m_process->exitCode());
        m_process->disconnect(this);
        // deleteLater(), because this runs from the process's own finished signal.
        m_process.release()->deleteLater();
    }
    m_poll.stop();
    m_ready = false;
    if (m_probe) {
        m_probe->abort();
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    // An end requested by stop(), a timeout or the destructor stops here, with no failure signal
    // and no restart.
    if (asked)
        return;
    // An end before ready also emits failed(), and it is then restarted like any other crash.
    if (!wasReady) {
        m_lastError = u"coturn ended while starting (%1): %2"_s.arg(how, logTail(m_dir->filePath(u"turn.log"_s)));
        emit failed(m_lastError);
    }
    // Started again, later for every crash in a row, so that a coturn that cannot stay up does
    // not spin; one that stayed up for a while counts as well again.
    if (wasReady && m_readySince.isValid() && m_readySince.elapsed() >= kStableMs)
        m_crashesInARow = 0;
    // With first delay F, 0, 1, 2 crashes in a row give F, 2F, 4F, and so on, up to 32F from the
    // sixth crash on, and never more than kMaxRestartDelayMs.
    const int delay = std::min(kMaxRestartDelayMs, kFirstRestartDelayMs << std::min(m_crashesInARow, 5));
    ++m_crashesInARow;
    qWarning().noquote() << u"devservice: the TURN server %1; starting it again in %2 ms"_s.arg(how).arg(delay);
    m_restart.setInterval(delay);
    m_restart.start();
    emit crashed(how);
}

void TurnServer::stop()
{
    m_poll.stop();
    m_restart.stop();
    m_ready = false;
    if (!m_process)
        return;
    // Set before terminating so that onFinished() treats this end as requested and does not
    // restart.
    m_endAsked = true;
    // onFinished() runs inside the wait and lets the process object go.
    terminateProcess(m_process.get(), kStopGraceMs);
}

void TurnServer::kill()
{
    if (!m_process)
        return;
    // As a crash: onFinished() (inside the wait) schedules the restart.
    m_process->kill();
    m_process->waitForFinished(kStopGraceMs);
}

} // namespace devservice
