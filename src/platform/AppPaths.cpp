#include "platform/AppPaths.h"

#include <QStandardPaths>

namespace platform::AppPaths {

namespace {
QString &documentsOverride()
{
    static QString dir;
    return dir;
}
} // namespace

QString documentsDir()
{
    if (!documentsOverride().isEmpty())
        return documentsOverride();
    // Looked up once: on Linux the lookup reads the user-dirs file, and the log asks for every line.
    static const QString standard = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return standard;
}

void setDocumentsDirForTesting(const QString &dir)
{
    documentsOverride() = dir;
}

} // namespace platform::AppPaths
