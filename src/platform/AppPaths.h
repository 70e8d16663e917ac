#pragma once

#include <QString>

namespace platform {

// Folders of the user that the system writes into.
namespace AppPaths {
// The user's Documents folder (log files, the practice database).
QString documentsDir();
// Tests replace the Documents folder; an empty text restores the standard one.
void setDocumentsDirForTesting(const QString &dir);
} // namespace AppPaths

} // namespace platform
