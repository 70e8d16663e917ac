/*
 * Derives a machine serial in three steps: the trimmed DMI product serial unless it is empty or a
 * known firmware filler, else a salted SHA-256 of the machine id cut to 24 uppercase hex digits,
 * else an empty text. serialNumber computes it once per process.
 */
#include "platform/MachineInfo.h"

#include <QCryptographicHash>
#include <QFile>

namespace platform::MachineInfo {

namespace {
constexpr qint64 kMaxIdFileBytes = 4096;

QString readTrimmed(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 4096 bytes; a file that cannot be opened gives an empty text.
    return QString::fromUtf8(f.read(kMaxIdFileBytes)).trimmed();
}

bool isPlaceholderSerial(const QString &s)
{
    // Firmware often ships these instead of a real serial.
    static const QStringList placeholders = {
        QStringLiteral("To Be Filled By O.E.M."), QStringLiteral("Default string"),
        QStringLiteral("System Serial Number"), QStringLiteral("Not Specified"),
        QStringLiteral("0"), QStringLiteral("None")};
    // Empty counts as a placeholder and the match ignores case, so "NONE" also falls through to
    // the machine id.
    return s.isEmpty() || placeholders.contains(s, Qt::CaseInsensitive);
}
} // namespace

QString serialNumberFrom(const QString &dmiSerialPath, const QString &machineIdPath)
{
    const QString dmi = readTrimmed(dmiSerialPath);
    if (!isPlaceholderSerial(dmi))
        return dmi;
    const QString machineId = readTrimmed(machineIdPath);
    if (machineId.isEmpty())
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArrayLiteral("ZDRTutorMac machine serial\n"));
    h.addData(machineId.toUtf8());
    // 24 hex digits are the first 12 bytes of the 32-byte digest.
    return QString::fromLatin1(h.result().toHex().left(24).toUpper());
}

QString serialNumber()
{
    static const QString serial = serialNumberFrom(QStringLiteral("/sys/class/dmi/id/product_serial"),
                                                   QStringLiteral("/etc/machine-id"));
    return serial;
}

} // namespace platform::MachineInfo
