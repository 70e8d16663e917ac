/*
 * Installs handlers for SIGTERM, SIGINT and SIGHUP that write the signal number into a nonblocking
 * socket pair; a QSocketNotifier on the read end runs readPipe in the event loop, which puts the
 * previous handlers back and emits quitRequested once. The descriptors and saved handlers are
 * file-level globals shared by the handler and the object, and a write descriptor already set
 * means another instance holds them. m_handlersSet drops at the first request, while m_installed
 * stays true until destruction.
 */
#include "platform/QuitSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's ends; the write end is the only thing a handler touches.
int g_writeFd = -1;
int g_readFd = -1;
std::array<struct sigaction, kSignals.size()> g_previous{};

extern "C" void onQuitSignal(int signalNumber)
{
    // Only async-signal-safe calls here; a full pipe drops the byte (one is enough).
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // errno is saved and put back around this because write may change it under the code the
    // signal interrupted.
    [[maybe_unused]] const ssize_t written = ::write(g_writeFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (g_writeFd >= 0)
        return; // another instance holds the handlers
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    g_writeFd = fds[0];
    g_readFd = fds[1];
    m_notifier = new QSocketNotifier(g_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        // Each signal's old disposition is kept in g_previous at the same index, for
        // restoreHandlers.
        if (::sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
            // Put back the ones already set.
            for (std::size_t j = 0; j < i; ++j)
                ::sigaction(kSignals[j], &g_previous[j], nullptr);
            delete m_notifier;
            m_notifier = nullptr;
            ::close(g_writeFd);
            ::close(g_readFd);
            g_writeFd = g_readFd = -1;
            return;
        }
    }
    m_handlersSet = true;
    m_installed = true;
}

QuitSignals::~QuitSignals()
{
    if (!m_installed)
        return;
    restoreHandlers();
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_writeFd);
    ::close(g_readFd);
    g_writeFd = g_readFd = -1;
}

void QuitSignals::restoreHandlers()
{
    if (!m_handlersSet)
        return;
    // Cleared first, so a later call, such as the destructor's after a quit request, restores
    // nothing twice.
    m_handlersSet = false;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

void QuitSignals::readPipe()
{
    unsigned char bytes[16];
    // One read drains up to 16 bytes; bytes[0] is the earliest signal and the rest are dropped.
    const ssize_t n = ::read(g_readFd, bytes, sizeof bytes);
    if (n <= 0)
        return;
    if (!m_handlersSet)
        return; // asked once already; the quit is under way
    restoreHandlers();
    m_notifier->setEnabled(false);
    emit quitRequested(int(bytes[0]));
}

} // namespace platform
