#include "platform/SecretStore.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <future>

#include <qt6keychain/keychain.h>

namespace platform {

namespace {

constexpr auto kServiceName = "ZDRTutorMac";

class InMemorySecretStore final : public SecretStore
{
public:
    explicit InMemorySecretStore(bool available) : m_available(available) {}

    bool write(const QString &name, const QByteArray &secret) override
    {
        if (!m_available)
            return false;
        m_items.insert(name, secret);
        return true;
    }
    std::optional<QByteArray> read(const QString &name) override
    {
        if (!m_available || !m_items.contains(name))
            return std::nullopt;
        return m_items.value(name);
    }
    bool remove(const QString &name) override
    {
        if (!m_available)
            return false;
        m_items.remove(name);
        return true;
    }

private:
    bool m_available;
    QHash<QString, QByteArray> m_items;
};

struct JobResult
{
    bool ok = false;
    bool missing = false;
    QByteArray data;
};

// Runs qtkeychain jobs on a thread with its own event loop; the calling thread waits on a future
// with a time-out. A job that outlives its time-out finishes later into a promise nobody reads.
class SecretServiceStore final : public SecretStore
{
public:
    explicit SecretServiceStore(std::chrono::milliseconds timeout) : m_timeout(timeout)
    {
        m_thread.setObjectName(QStringLiteral("ZDRKeychain"));
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
    }
    ~SecretServiceStore() override
    {
        QMetaObject::invokeMethod(m_context, &QObject::deleteLater);
        m_thread.quit();
        m_thread.wait(int(m_timeout.count()));
    }

    bool write(const QString &name, const QByteArray &secret) override
    {
        return run([name, secret]() -> QKeychain::Job * {
                   auto *job = new QKeychain::WritePasswordJob(QLatin1String(kServiceName));
                   job->setKey(name);
                   job->setBinaryData(secret);
                   return job;
               })
            .ok;
    }
    std::optional<QByteArray> read(const QString &name) override
    {
        const JobResult r = run([name]() -> QKeychain::Job * {
            auto *job = new QKeychain::ReadPasswordJob(QLatin1String(kServiceName));
            job->setKey(name);
            return job;
        });
        if (!r.ok)
            return std::nullopt;
        return r.data;
    }
    bool remove(const QString &name) override
    {
        const JobResult r = run([name]() -> QKeychain::Job * {
            auto *job = new QKeychain::DeletePasswordJob(QLatin1String(kServiceName));
            job->setKey(name);
            return job;
        });
        return r.ok || r.missing;
    }

private:
    template<typename MakeJob>
    JobResult run(MakeJob makeJob)
    {
        auto promise = std::make_shared<std::promise<JobResult>>();
        std::future<JobResult> future = promise->get_future();
        const bool queued = QMetaObject::invokeMethod(m_context, [this, makeJob, promise] {
            QKeychain::Job *job = makeJob();
            job->setAutoDelete(true);
            QObject::connect(job, &QKeychain::Job::finished, m_context, [promise](QKeychain::Job *j) {
                JobResult r;
                r.ok = j->error() == QKeychain::NoError;
                r.missing = j->error() == QKeychain::EntryNotFound;
                if (auto *rj = qobject_cast<QKeychain::ReadPasswordJob *>(j); rj && r.ok)
                    r.data = rj->binaryData();
                promise->set_value(r);
            });
            job->start();
        });
        if (!queued || future.wait_for(m_timeout) != std::future_status::ready)
            return {};
        return future.get();
    }

    std::chrono::milliseconds m_timeout;
    QThread m_thread;
    QObject *m_context = nullptr;
};

std::unique_ptr<SecretStore> &instanceSlot()
{
    static std::unique_ptr<SecretStore> slot;
    return slot;
}

} // namespace

SecretStore &SecretStore::instance()
{
    auto &slot = instanceSlot();
    if (!slot)
        slot = createSecretService(kDefaultTimeout);
    return *slot;
}

void SecretStore::setInstanceForTesting(std::unique_ptr<SecretStore> store)
{
    instanceSlot() = std::move(store);
}

std::unique_ptr<SecretStore> SecretStore::createInMemory(bool available)
{
    return std::make_unique<InMemorySecretStore>(available);
}

std::unique_ptr<SecretStore> SecretStore::createSecretService(std::chrono::milliseconds timeout)
{
    return std::make_unique<SecretServiceStore>(timeout);
}

} // namespace platform
