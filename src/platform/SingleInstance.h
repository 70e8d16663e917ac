#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace platform {

// One running instance of the application per user. Two instances on one account would share the
// practice store, the settings and the keyring and write over each other; a second start instead
// asks the running one to come to the front, and ends.
//
// The rule is kept with a lock file and a local socket in the user's private runtime folder
// ($XDG_RUNTIME_DIR, which only the user may enter): "<name>.lock" and "<name>.socket". The one
// that holds an exclusive lock on the lock file is the running instance; the lock goes with its
// process whatever way that ends (kill -9 and crashes included), so a lock is never stale. The
// socket file of a killed instance stays behind; the next instance, holding the lock, removes it
// before it listens. A later start that finds the lock held connects to the socket and sends one
// request line; the running instance answers one line once it has announced the request.
//
// claim() and activateRunning() need no application object, so that a second start ends before
// it builds its windows; listen() needs one (it runs in the event loop). Main thread only.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        First,            // this process is the running instance; call listen() next
        RunningElsewhere, // another process of this user holds the lock
        Unavailable,      // no private runtime folder or no lock: the process runs without the rule
    };

    // How long a later start waits for the running instance to listen and to answer.
    static constexpr int kActivateTimeoutMs = 5000;
    // How long the running instance gives a connection to send its request line.
    static constexpr int kRequestTimeoutMs = 2000;
    // A request line is a few bytes; anything longer is no request.
    static constexpr int kMaxRequestBytes = 64;

    // `name` is a fixed file name part (the application's name), never outside input.
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);
    ~SingleInstance() override; // gives up the lock and removes the socket file when it held them

    // One try for the lock.
    Claim claim();
    // The start's whole question: takes the lock, or, while another process holds it, asks that
    // one to come to the front. First or Unavailable: this process runs. RunningElsewhere: it
    // ends; `answered` tells whether the running instance said it came to the front within
    // `timeoutMs` (the lock is tried again meanwhile, so an instance that is just ending leaves
    // the way free instead of turning the start away). Blocks the calling thread.
    Claim claimOrActivateRunning(bool *answered = nullptr, int timeoutMs = kActivateTimeoutMs);
    // Waits for the requests of later starts; false when the socket cannot be set up (the
    // instance keeps the lock and runs on).
    bool listen();

    // The user's private runtime folder, or empty text when there is none that only the user may
    // enter.
    static QString runtimeDir();
    QString lockPath() const;
    QString socketPath() const;

signals:
    // A later start asked for the window; emitted in the event loop.
    void activationRequested();

private:
    // Connects to the running instance's socket and asks once; -1 when nothing listens there,
    // 0 when it did not answer, 1 when it came to the front.
    int askRunning(int timeoutMs);
    void onNewConnection();
    void readRequest(QLocalSocket *socket);

    QString m_name;
    QString m_dir;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
};

} // namespace platform
