// A deliberate data race under the application object's destructor, built only in the
// thread-sanitizer configuration: the project's clean-up routines (the networking manager's, the
// remote pictures') run there, inside QCoreApplication::~QCoreApplication. A suppression that names
// that destructor as a whole would hide a race in any of them, so CI fails unless this one is
// reported.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// Written by the worker once the loop has ended, read by the clean-up routine once written; the
// relaxed flag orders nothing for the sanitizer, so the race is reported every time.
int g_canaryValue = 0;
std::atomic<bool> g_canaryWritten{false};

Q_NEVER_INLINE void canaryWriteBesideTheQuit()
{
    g_canaryValue = 42;
    g_canaryWritten.store(true, std::memory_order_relaxed);
}

Q_NEVER_INLINE int canaryReadUnderTheAppDestructor()
{
    QDeadlineTimer deadline(10000);
    while (!g_canaryWritten.load(std::memory_order_relaxed) && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    return g_canaryValue;
}

void cleanUp()
{
    std::printf("canary read %d\n", canaryReadUnderTheAppDestructor());
}

} // namespace

int main(int argc, char **argv)
{
    std::thread worker;
    {
        QCoreApplication app(argc, argv);
        qAddPostRoutine(cleanUp);
        worker = std::thread(canaryWriteBesideTheQuit);
    } // ~QCoreApplication runs cleanUp
    worker.join();
    return 0;
}
