#pragma once

#include <QFileDevice>
#include <QString>

namespace platform {

// Folders of the user that the system writes into.
namespace AppPaths {
// The user's Documents folder (log files, the practice database).
QString documentsDir();
// Tests replace the Documents folder; an empty text restores the standard one.
void setDocumentsDirForTesting(const QString &dir);

// Files that hold the pupil's phone number, record or log are the user's alone: read and write for
// the owner only, in folders only the owner may enter.
inline constexpr QFileDevice::Permissions kPrivateFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kPrivateDirPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// Makes the folder (and any missing parents) and narrows the folder itself to the owner, also
// when an earlier version made it open to others. Returns whether it exists afterwards.
bool makePrivateDir(const QString &dir);
// Narrows an existing file to the owner; a missing file is created empty with those rights, so
// that writers which keep a file's rights (QSettings, QSaveFile) keep them too.
bool makePrivateFile(const QString &path);
} // namespace AppPaths

} // namespace platform
