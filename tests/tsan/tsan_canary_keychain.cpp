// A deliberate data race in a keychain completion, built only in the thread-sanitizer
// configuration: the keychain library's Job::finished calls the project's completions directly
// (platform::SecretStore's), so the library's frames sit below the project's code on that stack. A
// suppression that names the library as a whole would hide a race there, so CI fails unless this
// one is reported. No keychain needs to answer: a job that fails finishes all the same.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

int g_canaryValue = 0;
std::atomic<bool> g_canaryWritten{false};

Q_NEVER_INLINE void canaryWriteBesideTheJob()
{
    g_canaryValue = 42;
    g_canaryWritten.store(true, std::memory_order_relaxed);
}

Q_NEVER_INLINE int canaryReadInTheCompletion()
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
    std::thread worker;
    auto *job = new QKeychain::ReadPasswordJob(QStringLiteral("zdr-tsan-canary"));
    job->setKey(QStringLiteral("nothing"));
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, &app, [&worker](QKeychain::Job *j) {
        worker = std::thread(canaryWriteBesideTheJob);
        std::printf("canary read %d (job error %d)\n", canaryReadInTheCompletion(), int(j->error()));
        QCoreApplication::quit();
    });
    job->start();
    // Only a safety net: a keychain that never answers ends the run without the report.
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(1); });
    const int rc = app.exec();
    if (worker.joinable())
        worker.join();
    return rc;
}
