#pragma once

// The development service's own TURN server: Debian's coturn as a child process, with a
// configuration generated per start in a temporary folder, beside the service's Janus. A pupil
// whose network lets no UDP through reaches Janus through it, over TCP.
//
// It listens on JanusServer::kIceAddress, port kPort (UDP and TCP), and relays from that address
// only, so that nothing it does leaves loopback. Long-term credentials of the service's own
// (kUsername, kCredential): the application's development ICE servers name the same ones. A coturn
// that ends by itself is started again, 1 s later and twice as late for every further crash in a
// row (up to 30 s), as the service's Janus is.
//
// Main thread only. start() is asynchronous (ready() or failed()); stop() waits for the process.

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <memory>

class QTemporaryDir;
class QTcpSocket;

namespace devservice {

class TurnServer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kPort = 3478;
    static constexpr char kUsername[] = "zdr-dev";
    static constexpr char kCredential[] = "zdr-dev-turn";
    static constexpr char kRealm[] = "zdr-devservice";
    // The relayed addresses' ports.
    static constexpr quint16 kMinRelayPort = 49160;
    static constexpr quint16 kMaxRelayPort = 49400;
    // coturn takes well under a second to listen; a loaded machine gets far more.
    static constexpr int kReadyTimeoutMs = 20000;
    static constexpr int kReadyPollMs = 50;
    static constexpr int kStopGraceMs = 4000;
    static constexpr int kFirstRestartDelayMs = 1000;
    static constexpr int kMaxRestartDelayMs = 30000;
    static constexpr int kStableMs = 60000;

    explicit TurnServer(QObject *parent = nullptr);
    ~TurnServer() override; // stops coturn

    // Why coturn cannot run here (not installed); empty when it can.
    static QString unavailableReason();

    // Generates the configuration and starts coturn; false (with lastError()) when it cannot start
    // at all, otherwise ready() or failed() follows.
    bool start();
    // SIGTERM, SIGKILL after kStopGraceMs; returns once the process is gone. No restart follows.
    void stop();
    // SIGKILL at once, as a crash would (tests): the restart follows as after a crash.
    void kill();

    bool isReady() const { return m_ready; }
    bool isRunning() const { return m_process != nullptr; }
    // The delay of the restart waiting after a crash; 0 when none waits.
    int pendingRestartDelayMs() const { return m_restart.isActive() ? m_restart.interval() : 0; }
    qint64 processId() const;
    QString configDirectory() const;
    QString lastError() const { return m_lastError; }

signals:
    void ready();
    void failed(const QString &reason);
    // The process ended without stop() asking it to; a restart is on its way.
    void crashed(const QString &how);

private:
    bool writeConfiguration();
    void pollReady();
    void onFinished();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QTcpSocket *m_probe = nullptr;
    QTimer m_poll;
    QTimer m_restart;
    int m_waitedMs = 0;
    int m_crashesInARow = 0;
    bool m_ready = false;
    bool m_endAsked = false;
    QElapsedTimer m_readySince;
    QString m_lastError;
};

} // namespace devservice
