#include "platform/Defaults.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

namespace {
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
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
}

Defaults::~Defaults() = default;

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

QString Defaults::filePath() const
{
    return m_settings->fileName();
}

} // namespace platform
