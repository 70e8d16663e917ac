// A deliberate data race, built only in the thread-sanitizer configuration: it checks that the
// sanitizer still reports a race whose one side runs in a call posted to the main thread's event
// loop. A suppression or a Qt build that hid such races would hide real ones in the project's
// slots and queued callbacks, so CI fails unless this program's race is reported.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// Written by the worker after it has posted the call and read by the posted call once the worker has
// written it. The flag that says so is relaxed, so nothing orders the two accesses (the sanitizer
// sees no hand-over), and the read always comes after the write: the race is reported every time.
int g_canaryValue = 0;
std::atomic<bool> g_canaryWritten{false};

Q_NEVER_INLINE void canaryWriteAfterPost()
{
    g_canaryValue = 42;
    g_canaryWritten.store(true, std::memory_order_relaxed);
}

Q_NEVER_INLINE int canaryReadInPostedCall()
{
    QDeadlineTimer deadline(10000);
    while (!g_canaryWritten.load(std::memory_order_relaxed) && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    return g_canaryValue;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QObject receiver;
    std::unique_ptr<QThread> worker(QThread::create([&receiver] {
        QMetaObject::invokeMethod(&receiver, [] {
            std::printf("canary read %d\n", canaryReadInPostedCall());
            QCoreApplication::quit();
        }, Qt::QueuedConnection);
        canaryWriteAfterPost();
    }));
    QTimer::singleShot(0, &receiver, [&worker] { worker->start(); });
    // Only a safety net: the posted call ends the loop at once.
    QTimer::singleShot(30000, &receiver, [] { QCoreApplication::exit(1); });
    const int rc = app.exec();
    worker->wait();
    return rc;
}
