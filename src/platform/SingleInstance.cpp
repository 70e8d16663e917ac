#include "platform/SingleInstance.h"

#include <QByteArray>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace platform {

namespace {

constexpr char kRequest[] = "activate\n";
constexpr char kAnswer[] = "ok";
// A later start looks for the lock and the socket again this often while it waits.
constexpr std::chrono::milliseconds kRetryInterval{20};

bool isPrivateDir(const QString &dir)
{
    struct stat st;
    return !dir.isEmpty() && ::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

SingleInstance::SingleInstance(const QString &name, QObject *parent) : QObject(parent), m_name(name) {}

SingleInstance::~SingleInstance()
{
    // The socket first, while the lock still keeps the next instance from making its own.
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::runtimeDir()
{
    // Qt's runtime location is $XDG_RUNTIME_DIR, or a folder of the user's own in the temporary
    // folder when the session sets none. Only a folder that nobody else may enter will do: anyone
    // who can put a socket there could pose as the running instance.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return isPrivateDir(dir) ? dir : QString();
}

QString SingleInstance::lockPath() const
{
    return m_dir.isEmpty() ? QString() : m_dir + u'/' + m_name + u".lock"_s;
}

QString SingleInstance::socketPath() const
{
    return m_dir.isEmpty() ? QString() : m_dir + u'/' + m_name + u".socket"_s;
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_lockFd >= 0)
        return Claim::First;
    if (m_dir.isEmpty())
        m_dir = runtimeDir();
    if (m_dir.isEmpty() || QFile::encodeName(socketPath()).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return Claim::Unavailable;
    const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Claim::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_lockFd = fd;
        return Claim::First;
    }
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Claim::RunningElsewhere : Claim::Unavailable;
}

SingleInstance::Claim SingleInstance::claimOrActivateRunning(bool *answered, int timeoutMs)
{
    if (answered)
        *answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Claim c = claim();
        if (c != Claim::RunningElsewhere)
            return c;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int asked = askRunning(int(std::max<qint64>(left.count(), 0)));
        if (asked >= 0) {
            if (answered)
                *answered = asked == 1;
            return Claim::RunningElsewhere;
        }
        // The running instance is still starting (no socket yet) or just ending.
        if (std::chrono::steady_clock::now() >= deadline)
            return Claim::RunningElsewhere;
        std::this_thread::sleep_for(kRetryInterval);
    }
}

int SingleInstance::askRunning(int timeoutMs)
{
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto msLeft = [&deadline] {
        return int(std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - std::chrono::steady_clock::now())
                                               .count()));
    };
    // The request is a few bytes: one send takes it whole unless the peer is gone.
    const bool sent = ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRequest - 1);
    QByteArray reply;
    while (sent && !reply.contains('\n') && reply.size() <= kMaxRequestBytes) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, msLeft());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[kMaxRequestBytes];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    ::close(fd);
    return reply.trimmed() == kAnswer ? 1 : 0;
}

bool SingleInstance::listen()
{
    if (m_lockFd < 0)
        return false;
    if (m_server)
        return true;
    // Only the lock's holder gets here: a socket file left is a killed instance's.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A connection that says nothing is not kept.
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void SingleInstance::readRequest(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequestBytes + 1);
    QPointer<QLocalSocket> guard(socket);
    if (line == kRequest)
        emit activationRequested();
    if (!guard)
        return;
    if (line == kRequest) {
        socket->write(kAnswer);
        socket->write("\n");
    }
    socket->disconnectFromServer();
}

} // namespace platform
