#include "platform/Defaults.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>

namespace platform {

namespace {
// QSettings writes its file from the event loop soon after every change, on the thread it lives
// on; the defaults are written when they are flushed instead, so that a background flush is not
// overtaken by the same write on the main thread.
class SettingsFile : public QSettings
{
public:
    using QSettings::QSettings;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            return true;
        return QSettings::event(event);
    }
};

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

std::unique_ptr<Defaults> &standardSlot()
{
    static std::unique_ptr<Defaults> slot;
    return slot;
}

QString standardPath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return dir + QStringLiteral("/ZDRTutorMac/defaults.ini");
}
} // namespace

Defaults &Defaults::standard()
{
    auto &slot = standardSlot();
    if (!slot)
        slot = std::make_unique<Defaults>(standardPath());
    return *slot;
}

void Defaults::setStandardForTesting(std::unique_ptr<Defaults> defaults)
{
    standardSlot() = std::move(defaults);
}

Defaults::Defaults(const QString &filePath)
    : m_settings(std::make_unique<SettingsFile>(filePath, QSettings::IniFormat))
{
    // The file holds the phone number and the signed-in user's record. QSettings writes through a
    // new file that takes the old one's rights, so a file made private first stays private.
    AppPaths::makePrivateDir(QFileInfo(filePath).absolutePath());
    AppPaths::makePrivateFile(filePath);
}

Defaults::~Defaults()
{
    waitForBackgroundFlushes();
}

void Defaults::registerDefault(const QString &key, const QVariant &value)
{
    m_registered.insert(key, value);
}

bool Defaults::contains(const QString &key) const
{
    return m_settings->contains(key) || m_registered.contains(key);
}

QVariant Defaults::value(const QString &key) const
{
    if (m_settings->contains(key))
        return m_settings->value(key);
    return m_registered.value(key);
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
    m_settings->setValue(key, value);
}

void Defaults::remove(const QString &key)
{
    m_settings->remove(key);
}

bool Defaults::flush()
{
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

void Defaults::flushInBackground()
{
    // QSettings objects of one file in one process share its values and pending changes (and
    // lock them), so a settings object of the same file on the pool thread writes what this one
    // holds.
    flushPool().start([path = m_settings->fileName()] { QSettings(path, QSettings::IniFormat).sync(); });
}

void Defaults::waitForBackgroundFlushes()
{
    flushPool().waitForDone();
}

QString Defaults::filePath() const
{
    return m_settings->fileName();
}

} // namespace platform
