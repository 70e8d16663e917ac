#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <deque>
#include <future>
#include <utility>

#include <qt6keychain/keychain.h>

namespace platform {

namespace {

constexpr auto kServiceName = "ZDRTutorMac";

struct JobResult
{
    bool ok = false;
    bool missing = false;
    QByteArray data;
};

// The three keychain jobs; each is made on the keychain thread, where it runs.
QKeychain::Job *readJob(const QString &name)
{
    auto *job = new QKeychain::ReadPasswordJob(QLatin1String(kServiceName));
    job->setKey(name);
    return job;
}
// The secret's bytes go into and come out of the library as copies of their own, shared with
// nothing of the caller's: the library (not built with the thread sanitizer) drops its references
// on the keychain thread where nobody can see it, and the last drop of an array shared with the
// main thread would free it unseen, a race with the main thread's own drop.
QByteArray unshared(const QByteArray &bytes)
{
    return QByteArray(bytes.constData(), bytes.size());
}

QKeychain::Job *writeJob(const QString &name, const QByteArray &secret)
{
    auto *job = new QKeychain::WritePasswordJob(QLatin1String(kServiceName));
    job->setKey(name);
    job->setBinaryData(unshared(secret));
    return job;
}
QKeychain::Job *removeJob(const QString &name)
{
    auto *job = new QKeychain::DeletePasswordJob(QLatin1String(kServiceName));
    job->setKey(name);
    return job;
}

JobResult resultOf(QKeychain::Job *job)
{
    JobResult r;
    r.ok = job->error() == QKeychain::NoError;
    r.missing = job->error() == QKeychain::EntryNotFound;
    if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job); read && r.ok)
        r.data = unshared(read->binaryData());
    return r;
}

// Runs qtkeychain jobs on a thread with its own event loop; the calling thread waits on a future
// with a time-out. A job that outlives its time-out finishes later into a promise nobody reads.
class SecretServiceStore final : public SecretStore
{
public:
    explicit SecretServiceStore(std::chrono::milliseconds timeout) : m_timeout(timeout)
    {
        m_thread.setObjectName(QStringLiteral("ZDRKeychain"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        // What the thread holds goes on the thread itself, after its loop: the loop ends with
        // whatever was posted and not yet run (a job asked for, a started job's first step, or all
        // of them when the loop had not begun yet), and that would stay on the ended thread for good.
        QObject::connect(
            &m_thread, &QThread::finished, &m_thread,
            [this] {
                delete m_running.data();
                delete m_context;
                m_context = nullptr;
            },
            Qt::DirectConnection);
        m_thread.start();
    }
    ~SecretServiceStore() override
    {
        m_thread.quit();
        m_thread.wait(int(m_timeout.count()));
    }

    bool write(const QString &name, const QByteArray &secret) override
    {
        return run([name, secret] { return writeJob(name, secret); }).ok;
    }
    std::optional<QByteArray> read(const QString &name) override
    {
        const JobResult r = run([name] { return readJob(name); });
        if (!r.ok)
            return std::nullopt;
        return r.data;
    }
    bool remove(const QString &name) override
    {
        const JobResult r = run([name] { return removeJob(name); });
        return r.ok || r.missing;
    }

    void readAsync(const QString &name, QObject *context, ReadCallback done) override
    {
        runAsync([name] { return readJob(name); }, context, [done](const JobResult &r) {
            if (done)
                done(r.ok ? std::optional<QByteArray>(r.data) : std::nullopt);
        });
    }
    void writeAsync(const QString &name, const QByteArray &secret, QObject *context, DoneCallback done) override
    {
        runAsync([name, secret] { return writeJob(name, secret); }, context, [done](const JobResult &r) {
            if (done)
                done(r.ok);
        });
    }
    void removeAsync(const QString &name, QObject *context, DoneCallback done) override
    {
        runAsync([name] { return removeJob(name); }, context, [done](const JobResult &r) {
            if (done)
                done(r.ok || r.missing);
        });
    }

    bool finishQueue(std::chrono::milliseconds bound) override
    {
        // A marker behind every job asked for so far: it is reached once they have all been
        // answered or given up on.
        auto reached = std::make_shared<std::promise<void>>();
        std::future<void> future = reached->get_future();
        enqueue([]() -> QKeychain::Job * { return nullptr; }, [reached](const JobResult &) { reached->set_value(); });
        return future.wait_for(bound) == std::future_status::ready;
    }

private:
    using MakeJob = std::function<QKeychain::Job *()>;
    using Deliver = std::function<void(const JobResult &)>;

    // Jobs run one at a time, in the order they were asked for, synchronous and asynchronous ones
    // alike. The Secret Service answers each job after several D-Bus round trips of its own, so two
    // jobs started together finish in any order: a read asked for after a removal could otherwise
    // still find the item. `deliver` runs on the keychain thread, once.
    void enqueue(MakeJob makeJob, Deliver deliver)
    {
        const bool queued = QMetaObject::invokeMethod(m_context, [this, makeJob, deliver] {
            m_queue.push_back({makeJob, deliver});
            startNext();
        });
        if (!queued)
            deliver({});
    }
    // Keychain thread.
    void startNext()
    {
        if (m_busy || m_queue.empty())
            return;
        m_busy = true;
        Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        auto finished = std::make_shared<bool>(false);
        auto finish = [this, finished, deliver = std::move(next.deliver)](const JobResult &r) {
            if (std::exchange(*finished, true))
                return;
            deliver(r);
            m_busy = false;
            startNext();
        };
        QKeychain::Job *job = next.makeJob();
        if (!job) { // a marker of finishQueue()
            finish({});
            return;
        }
        job->setAutoDelete(true);
        m_running = job;
        QObject::connect(job, &QKeychain::Job::finished, m_context, [finish](QKeychain::Job *j) { finish(resultOf(j)); });
        // A job the keychain never answers (a prompt nobody answers) must not hold up every later
        // one for ever: after the longest wait an answer may take, the next one starts.
        QTimer::singleShot(int(kAnswerTimeout.count()), m_context, [finish] { finish({}); });
        job->start();
    }

    // Starts the job on the keychain thread; its result, or a failure after kAnswerTimeout,
    // is handed to `done` on the context's thread, once.
    void runAsync(MakeJob makeJob, QObject *context, std::function<void(const JobResult &)> done)
    {
        // Told on the main thread, where the context lives and the time-out runs: the first of
        // the two answers counts.
        struct Answer
        {
            QPointer<QObject> context;
            std::function<void(const JobResult &)> done;
            bool answered = false;
            void give(const JobResult &r)
            {
                if (std::exchange(answered, true) || !context || !done)
                    return;
                done(r);
            }
        };
        auto answer = std::make_shared<Answer>();
        answer->context = context;
        answer->done = std::move(done);
        if (context && answer->done)
            QTimer::singleShot(int(kAnswerTimeout.count()), context, [answer] { answer->give({}); });
        QObject *home = QCoreApplication::instance();
        if (!home) {
            QTimer::singleShot(0, context, [answer] { answer->give({}); });
            return;
        }
        enqueue(std::move(makeJob), [answer, home = QPointer<QObject>(home)](const JobResult &r) {
            if (home)
                QMetaObject::invokeMethod(home.data(), [answer, r] { answer->give(r); }, Qt::QueuedConnection);
        });
    }

    JobResult run(MakeJob makeJob)
    {
        auto promise = std::make_shared<std::promise<JobResult>>();
        std::future<JobResult> future = promise->get_future();
        enqueue(std::move(makeJob), [promise](const JobResult &r) { promise->set_value(r); });
        if (future.wait_for(m_timeout) != std::future_status::ready)
            return {};
        return future.get();
    }

    struct Queued
    {
        MakeJob makeJob;
        Deliver deliver;
    };
    std::chrono::milliseconds m_timeout;
    QThread m_thread;
    QObject *m_context = nullptr;
    // Keychain thread only.
    std::deque<Queued> m_queue;
    bool m_busy = false;
    QPointer<QKeychain::Job> m_running;
};

std::unique_ptr<SecretStore> &instanceSlot()
{
    static std::unique_ptr<SecretStore> slot;
    return slot;
}

// The process-wide store goes with the application object, while Qt still gives its keychain
// thread an event loop: a thread whose loop begins after the application object is gone runs none
// ("QEventLoop: Cannot be used without QApplication").
void dropInstance() { instanceSlot().reset(); }

} // namespace

SecretStore &SecretStore::instance()
{
    auto &slot = instanceSlot();
    if (!slot) {
        static const bool registered = [] {
            qAddPostRoutine(dropInstance);
            return true;
        }();
        Q_UNUSED(registered);
        slot = createSecretService(kDefaultTimeout);
    }
    return *slot;
}

void SecretStore::setInstanceForTesting(std::unique_ptr<SecretStore> store)
{
    instanceSlot() = std::move(store);
}

bool SecretStore::finishInstanceQueue(std::chrono::milliseconds bound)
{
    const auto &slot = instanceSlot();
    return !slot || slot->finishQueue(bound);
}

std::unique_ptr<SecretStore> SecretStore::createInMemory(bool available)
{
    return std::make_unique<InMemorySecretStore>(available);
}

InMemorySecretStore::InMemorySecretStore(bool available, std::chrono::milliseconds answerDelay)
    : m_available(available), m_delay(answerDelay), m_timerContext(std::make_unique<QObject>())
{
}

bool InMemorySecretStore::write(const QString &name, const QByteArray &secret)
{
    if (m_delay.count() > 0)
        QThread::msleep(quint64(m_delay.count()));
    if (!m_available)
        return false;
    m_items.insert(name, secret);
    return true;
}

std::optional<QByteArray> InMemorySecretStore::read(const QString &name)
{
    if (m_delay.count() > 0)
        QThread::msleep(quint64(m_delay.count()));
    return peek(name);
}

bool InMemorySecretStore::remove(const QString &name)
{
    if (m_delay.count() > 0)
        QThread::msleep(quint64(m_delay.count()));
    if (!m_available)
        return false;
    m_items.remove(name);
    return true;
}

std::optional<QByteArray> InMemorySecretStore::peek(const QString &name) const
{
    if (!m_available || !m_items.contains(name))
        return std::nullopt;
    return m_items.value(name);
}

void InMemorySecretStore::later(QObject *context, std::function<void(bool tell)> job)
{
    ++m_pending;
    QPointer<QObject> target(context);
    auto answer = [this, target, job = std::move(job)] {
        --m_pending;
        job(!target.isNull());
    };
    if (m_delay.count() > 0)
        QTimer::singleShot(m_delay, m_timerContext.get(), answer);
    else
        // Without a delay the store changes at once; only the answer waits for the loop.
        QMetaObject::invokeMethod(m_timerContext.get(), answer, Qt::QueuedConnection);
}

void InMemorySecretStore::readAsync(const QString &name, QObject *context, ReadCallback done)
{
    later(context, [this, name, done](bool tell) {
        if (tell && done)
            done(peek(name));
    });
}

void InMemorySecretStore::writeAsync(const QString &name, const QByteArray &secret, QObject *context, DoneCallback done)
{
    const bool immediate = m_delay.count() == 0;
    const bool ok = m_available;
    if (immediate && ok)
        m_items.insert(name, secret);
    later(context, [this, name, secret, done, immediate, ok](bool tell) {
        if (!immediate && ok)
            m_items.insert(name, secret);
        if (tell && done)
            done(ok);
    });
}

void InMemorySecretStore::removeAsync(const QString &name, QObject *context, DoneCallback done)
{
    const bool immediate = m_delay.count() == 0;
    const bool ok = m_available;
    if (immediate && ok)
        m_items.remove(name);
    later(context, [this, name, done, immediate, ok](bool tell) {
        if (!immediate && ok)
            m_items.remove(name);
        if (tell && done)
            done(ok);
    });
}

std::unique_ptr<SecretStore> SecretStore::createSecretService(std::chrono::milliseconds timeout)
{
    return std::make_unique<SecretServiceStore>(timeout);
}

} // namespace platform
