#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class QObject;

namespace platform {

// The user defaults: registered defaults live in memory only and are never written; stored values
// live in one settings file per user. Reads fall back from a stored value to a registered default.
// Stored values reach the file when they are flushed (and when the defaults go), never by
// themselves from the event loop.
class Defaults
{
public:
    // The process-wide defaults, in the standard location (under XDG_CONFIG_HOME).
    static Defaults &standard();
    // Tests point the process at another file; nullptr goes back to the standard location.
    static void setStandardForTesting(std::unique_ptr<Defaults> defaults);

    explicit Defaults(const QString &filePath);
    ~Defaults();
    Defaults(const Defaults &) = delete;
    Defaults &operator=(const Defaults &) = delete;

    void registerDefault(const QString &key, const QVariant &value);

    bool contains(const QString &key) const; // stored or registered
    QVariant value(const QString &key) const;
    bool boolValue(const QString &key) const; // false when absent
    QString stringValue(const QString &key) const; // empty when absent
    QByteArray dataValue(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void setBool(const QString &key, bool value) { setValue(key, value); }
    void setString(const QString &key, const QString &value) { setValue(key, value); }
    void remove(const QString &key);

    // Writes stored values to disk now; returns false when the file could not be written.
    bool flush();
    // Writes stored values to disk from a pool thread, so that the caller's thread does not wait
    // for the disk (the write waits until the data is on it, which can take a tenth of a second
    // on a busy machine). It writes the values set before the call, unless a flush() since has
    // written newer ones. `done` hears on `receiver`'s thread whether the file was written (a
    // failure is also logged); nothing is called when the receiver has gone.
    // waitForBackgroundFlushes() returns once every write asked for so far is done.
    void flushInBackground(QObject *receiver = nullptr, std::function<void(bool written)> done = {});
    static void waitForBackgroundFlushes();
    QString filePath() const;

private:
    QString m_path;
    QVariantMap m_values; // the stored values; the file holds them as of the last write
    QHash<QString, QVariant> m_registered;
    quint64 m_changes = 0; // values set or removed so far
    // The newest change a write has taken to the file, shared with the background writes.
    std::shared_ptr<std::atomic<quint64>> m_written;
};

} // namespace platform
