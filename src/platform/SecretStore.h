#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace platform {

// The system keychain as generic-password items by name.
//
// Calls are synchronous for their callers but never pump the caller's event loop: the Secret
// Service backend runs its jobs on a thread of its own and every call gives up after a time-out
// (a locked keyring can otherwise wait for a password dialog for ever). There is no plain-file
// fallback: when no keychain answers, writes report false and callers keep the value in memory.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    virtual bool write(const QString &name, const QByteArray &secret) = 0;
    // nullopt when the item is missing or the keychain did not answer.
    virtual std::optional<QByteArray> read(const QString &name) = 0;
    // true when the item is gone afterwards (also when it never existed).
    virtual bool remove(const QString &name) = 0;

    // The process-wide store: the Secret Service backend unless a test installed another.
    static SecretStore &instance();
    static void setInstanceForTesting(std::unique_ptr<SecretStore> store);

    // A keychain in memory, for tests; `available` false behaves as a machine without a keychain.
    static std::unique_ptr<SecretStore> createInMemory(bool available = true);
    static std::unique_ptr<SecretStore> createSecretService(std::chrono::milliseconds timeout);

    static constexpr std::chrono::milliseconds kDefaultTimeout{3000};
};

} // namespace platform
