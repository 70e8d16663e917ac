#pragma once

// The development service's own audio/video server: Debian's Janus (VideoRoom plugin, WebSocket
// transport) as a child process, with a configuration generated per start in a temporary folder.
//
// Janus binds its WebSocket API and its admin API to 127.0.0.1 and gathers ICE candidates on
// 127.0.0.2 only. Janus never gathers on an interface flagged loopback, so 127.0.0.2 must sit on a
// pseudo interface (scripts/av-netns makes a network namespace with one): unavailableReason() says so
// where there is none, and the service then runs its lessons without audio and video rather than
// let Janus pick another interface.
//
// Main thread only. start() is asynchronous (ready() or failed()); stop() waits for the process.

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class QTemporaryDir;
class QTcpSocket;

namespace devservice {

class JanusServer : public QObject
{
    Q_OBJECT
public:
    // The one address Janus's ICE candidates may carry, and the engines' too.
    static constexpr char kIceAddress[] = "127.0.0.2";
    // The ports of Janus's media (ICE over UDP and TCP), below the range the system hands out
    // for its own choice, so that a test's packet filter can tell them from every other port.
    static constexpr quint16 kMinMediaPort = 20000;
    static constexpr quint16 kMaxMediaPort = 29999;
    // Janus was measured ready 1.8 s after its start on a loaded machine.
    static constexpr int kReadyTimeoutMs = 20000;
    static constexpr int kReadyPollMs = 50;
    // Janus was measured gone 1.4 s after SIGTERM; then SIGKILL.
    static constexpr int kStopGraceMs = 4000;
    enum class State { Stopped, Starting, Ready };

    explicit JanusServer(QObject *parent = nullptr);
    ~JanusServer() override; // stops Janus

    // Why Janus cannot run on this machine (no janus program, its plugins missing, no pseudo
    // interface holding kIceAddress); empty when it can.
    static QString unavailableReason();

    // Generates the configuration and starts Janus, on the WebSocket ports of an earlier start when
    // there was one. False (with lastError()) when it cannot start at all; otherwise ready() or
    // failed() follows.
    bool start();
    // SIGTERM, SIGKILL after kStopGraceMs; returns once the process is gone.
    void stop();
    // SIGKILL at once, as a crash would (tests); returns once the process is gone, after exited().
    // crashed() does not follow: the test that kills Janus starts it again itself.
    void kill();

    // Janus sends its own ICE candidates one by one ("trickle") instead of in its SDP, as a
    // server may; from the next start().
    void setTrickleCandidates(bool on) { m_trickleCandidates = on; }

    State state() const { return m_state; }
    bool isReady() const { return m_state == State::Ready; }
    quint16 port() const { return m_port; }           // the WebSocket API
    quint16 adminPort() const { return m_adminPort; } // the admin API
    QUrl url() const;                                 // ws://127.0.0.1:port
    QUrl adminUrl() const;
    // The VideoRoom's admin_key (rooms are made with it only) and the admin API's secret: random
    // per service, never shown to a client.
    QString adminKey() const { return m_adminKey; }
    QString adminSecret() const { return m_adminSecret; }
    QString configDirectory() const;
    QString logPath() const;
    QString lastError() const { return m_lastError; }
    qint64 processId() const;

signals:
    void ready();
    void failed(const QString &reason);
    // The process ended (stopped, killed or crashed).
    void exited();
    // After exited(): the process ended without stop() or kill() asking it to (a crash, a signal
    // from outside, an exit of its own).
    void crashed(const QString &how);

private:
    bool writeConfiguration(const QString &libraryDir);
    void pollReady();
    void fail(const QString &reason);
    void onFinished();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QTcpSocket *m_probe = nullptr;
    QTimer m_poll;
    int m_waitedMs = 0;
    bool m_endAsked = false; // stop() or kill() ended the process
    bool m_logSaysReady = false;
    bool m_trickleCandidates = false;
    State m_state = State::Stopped;
    quint16 m_port = 0;
    quint16 m_adminPort = 0;
    QString m_adminKey;
    QString m_adminSecret;
    QString m_lastError;
};

} // namespace devservice
