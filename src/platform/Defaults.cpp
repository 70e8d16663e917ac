#include "platform/Defaults.h"

#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFutureWatcher>
#include <QLockFile>
#include <QPromise>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>

#include <atomic>
#include <cstdio>

namespace platform {

namespace {
// One pool of one thread: the writes happen one after another, in the order they were asked for.
QThreadPool &flushPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

// What a flush writes: every stored value as it was when the flush was asked for.
struct Snapshot
{
    QString path;
    quint64 generation = 0;
    QVariantMap values;
};

// Writes the snapshot whole into a file of its own beside the defaults and moves it over them, so
// that the file always holds one complete snapshot. The writes of one file take turns under its
// lock; a snapshot older than one written already is not written, it would take newer values back.
bool writeSnapshot(const Snapshot &snapshot, std::atomic<quint64> &written)
{
    QLockFile lock(snapshot.path + QStringLiteral(".lock"));
    if (!lock.lock())
        return false;
    if (written.load() > snapshot.generation)
        return true;
    static std::atomic<quint64> serial{0};
    const QString temporary =
        snapshot.path + QStringLiteral(".flush-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    QFile::remove(temporary);
    {
        QSettings out(temporary, QSettings::IniFormat);
        for (auto it = snapshot.values.cbegin(); it != snapshot.values.cend(); ++it)
            out.setValue(it.key(), it.value());
        out.sync();
        if (out.status() != QSettings::NoError) {
            QFile::remove(temporary);
            return false;
        }
    }
    if (QFile::exists(snapshot.path))
        QFile::setPermissions(temporary, QFile::permissions(snapshot.path));
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(snapshot.path).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    quint64 seen = written.load();
    while (seen < snapshot.generation && !written.compare_exchange_weak(seen, snapshot.generation)) {
    }
    return true;
}

std::unique_ptr<Defaults> &standardSlot()
{
    static std::unique_ptr<Defaults> slot;
    return slot;
}

// The process-wide defaults go (and write what is left) with the application object: after it,
// in the program's exit, Qt's settings machinery that writes the file is gone already.
void dropStandard() { standardSlot().reset(); }

std::unique_ptr<Defaults> &standardSlotDroppedWithTheApplication()
{
    static const bool registered = [] {
        qAddPostRoutine(dropStandard);
        return true;
    }();
    Q_UNUSED(registered);
    return standardSlot();
}

QString standardPath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return dir + QStringLiteral("/ZDRTutorMac/defaults.ini");
}
} // namespace

Defaults &Defaults::standard()
{
    auto &slot = standardSlotDroppedWithTheApplication();
    if (!slot)
        slot = std::make_unique<Defaults>(standardPath());
    return *slot;
}

void Defaults::setStandardForTesting(std::unique_ptr<Defaults> defaults)
{
    standardSlotDroppedWithTheApplication() = std::move(defaults);
}

Defaults::Defaults(const QString &filePath)
    : m_path(filePath), m_written(std::make_shared<std::atomic<quint64>>(0))
{
    // The file holds the phone number and the signed-in user's record. Every write makes a new
    // file that takes the old one's rights, so a file made private first stays private.
    AppPaths::makePrivateDir(QFileInfo(filePath).absolutePath());
    AppPaths::makePrivateFile(filePath);
    // Read once; from now on the defaults are the only writer of the file.
    const QSettings file(filePath, QSettings::IniFormat);
    for (const QString &key : file.allKeys())
        m_values.insert(key, file.value(key));
}

Defaults::~Defaults()
{
    if (m_written->load() < m_changes)
        flush();
    waitForBackgroundFlushes();
}

void Defaults::registerDefault(const QString &key, const QVariant &value)
{
    m_registered.insert(key, value);
}

bool Defaults::contains(const QString &key) const
{
    return m_values.contains(key) || m_registered.contains(key);
}

QVariant Defaults::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    return it != m_values.cend() ? *it : m_registered.value(key);
}

bool Defaults::boolValue(const QString &key) const
{
    return value(key).toBool();
}

QString Defaults::stringValue(const QString &key) const
{
    const QVariant v = value(key);
    return v.canConvert<QString>() ? v.toString() : QString();
}

QByteArray Defaults::dataValue(const QString &key) const
{
    return value(key).toByteArray();
}

void Defaults::setValue(const QString &key, const QVariant &value)
{
    m_values.insert(key, value);
    ++m_changes;
}

void Defaults::remove(const QString &key)
{
    // A key names its group's keys too ("a" removes "a/b"), as in QSettings.
    const QString prefix = key + QLatin1Char('/');
    m_values.removeIf([&](QVariantMap::iterator it) { return it.key() == key || it.key().startsWith(prefix); });
    ++m_changes;
}

bool Defaults::flush()
{
    return writeSnapshot({m_path, m_changes, m_values}, *m_written);
}

void Defaults::flushInBackground(QObject *receiver, std::function<void(bool written)> done)
{
    Snapshot snapshot{m_path, m_changes, m_values};
    // The pool thread gets a map of its own. Shared with m_values, the map's nodes would be
    // written in place by the next setValue() once the pool thread has dropped its reference, and
    // Qt's check that the map is no longer shared is a relaxed load, which orders nothing against
    // the pool thread's reads of those nodes: a data race under the C++ memory model (and reported
    // by the thread sanitizer).
    snapshot.values.detach();
    auto promise = std::make_shared<QPromise<bool>>();
    if (receiver && done) {
        // The watcher is the receiver's child: a receiver that goes takes the completion with it.
        auto *watcher = new QFutureWatcher<bool>(receiver);
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done = std::move(done)] {
            watcher->deleteLater();
            QFuture<bool> future = watcher->future();
            if (future.resultCount() > 0)
                done(future.takeResult());
        });
        watcher->setFuture(promise->future());
    }
    flushPool().start([promise, snapshot = std::move(snapshot), written = m_written] {
        promise->start();
        const bool ok = writeSnapshot(snapshot, *written);
        if (!ok)
            qWarning("defaults: could not write %s", qPrintable(snapshot.path));
        promise->addResult(ok);
        promise->finish();
    });
}

void Defaults::waitForBackgroundFlushes()
{
    flushPool().waitForDone();
}

QString Defaults::filePath() const
{
    return m_path;
}

} // namespace platform
