#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// The system keychain as generic-password items by name.
//
// The asynchronous forms are the ones the application uses on its main thread: a locked keyring
// may ask the pupil for its password, and the window must go on meanwhile. Their callback runs
// later on the context object's thread (never inside the call), and not at all once the context
// is gone; a job that gets no answer within kAnswerTimeout reports a failure.
//
// The synchronous forms never pump the caller's event loop: the Secret Service backend runs its
// jobs on a thread of its own and every call gives up after a time-out. There is no plain-file
// fallback: when no keychain answers, writes report false and callers keep the value in memory.
class SecretStore
{
public:
    using ReadCallback = std::function<void(const std::optional<QByteArray> &secret)>;
    using DoneCallback = std::function<void(bool ok)>;

    virtual ~SecretStore() = default;

    virtual bool write(const QString &name, const QByteArray &secret) = 0;
    // nullopt when the item is missing or the keychain did not answer.
    virtual std::optional<QByteArray> read(const QString &name) = 0;
    // true when the item is gone afterwards (also when it never existed).
    virtual bool remove(const QString &name) = 0;

    // Jobs run in the order they were asked for. A null context or callback: nobody is told.
    virtual void readAsync(const QString &name, QObject *context, ReadCallback done) = 0;
    virtual void writeAsync(const QString &name, const QByteArray &secret, QObject *context, DoneCallback done) = 0;
    virtual void removeAsync(const QString &name, QObject *context, DoneCallback done) = 0;

    // Waits, at most `bound`, until every job asked for so far has been answered or given up on;
    // for the end of the process, where the jobs still queued (a logout's removal behind a write
    // that waits for the keyring) would otherwise be dropped. Returns whether the queue finished.
    // Never pumps the caller's event loop.
    virtual bool finishQueue(std::chrono::milliseconds bound) = 0;

    // The process-wide store: the Secret Service backend unless a test installed another.
    static SecretStore &instance();
    static void setInstanceForTesting(std::unique_ptr<SecretStore> store);
    // finishQueue() of the process-wide store, if one was made; true when none was.
    static bool finishInstanceQueue(std::chrono::milliseconds bound);

    // A keychain in memory, for tests; `available` false behaves as a machine without a keychain.
    static std::unique_ptr<SecretStore> createInMemory(bool available = true);
    static std::unique_ptr<SecretStore> createSecretService(std::chrono::milliseconds timeout);

    static constexpr std::chrono::milliseconds kDefaultTimeout{3000};
    // How long an asynchronous job may wait, a password prompt of the keyring included.
    static constexpr std::chrono::milliseconds kAnswerTimeout{120000};
    // How long the end of the process waits for the queue.
    static constexpr std::chrono::milliseconds kQuitTimeout{3000};
};

// The keychain in memory. With an answer delay it behaves as a keyring that is slow to answer
// (one that prompts, say): a synchronous call blocks its caller for the delay, an asynchronous one
// takes effect and answers after it, on the main thread's event loop.
class InMemorySecretStore final : public SecretStore
{
public:
    explicit InMemorySecretStore(bool available = true, std::chrono::milliseconds answerDelay = {});

    bool write(const QString &name, const QByteArray &secret) override;
    std::optional<QByteArray> read(const QString &name) override;
    bool remove(const QString &name) override;
    void readAsync(const QString &name, QObject *context, ReadCallback done) override;
    void writeAsync(const QString &name, const QByteArray &secret, QObject *context, DoneCallback done) override;
    void removeAsync(const QString &name, QObject *context, DoneCallback done) override;
    // The jobs answer from the event loop: this only reports whether none is pending.
    bool finishQueue(std::chrono::milliseconds) override { return m_pending == 0; }

    // What the store holds now, without a delay.
    std::optional<QByteArray> peek(const QString &name) const;
    // Asynchronous jobs asked for and not answered yet.
    int pendingJobs() const { return m_pending; }

private:
    void later(QObject *context, std::function<void(bool tell)> job);

    bool m_available;
    std::chrono::milliseconds m_delay;
    QHash<QString, QByteArray> m_items;
    int m_pending = 0;
    std::unique_ptr<QObject> m_timerContext;
};

} // namespace platform
