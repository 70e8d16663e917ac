#pragma once

#include <QString>

namespace platform {

namespace MachineInfo {
// The machine's serial number: the DMI product serial where this process may read it, otherwise a
// stable hash of /etc/machine-id salted for this application (the raw id never leaves the machine),
// otherwise an empty text.
QString serialNumber();
// The same rule over given files, for tests.
QString serialNumberFrom(const QString &dmiSerialPath, const QString &machineIdPath);
} // namespace MachineInfo

} // namespace platform
