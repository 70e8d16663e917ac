/*
 * Finds the user's Documents folder and makes folders and files that only their owner can use. A
 * non-empty folder set for tests always wins over the standard location. The standard location is
 * looked up once and kept for the life of the process.
 */
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

bool makePrivateDir(const QString &dir)
{
    if (dir.isEmpty())
        return false;
    const QFileInfo info(dir);
    // An existing folder is not made again, but its rights are still narrowed. The result of
    // setPermissions is ignored, so true only means that the folder exists.
    if (!info.isDir() && !QDir().mkpath(dir))
        return false;
    QFile::setPermissions(dir, kPrivateDirPermissions);
    return true;
}

bool makePrivateFile(const QString &path)
{
    QFile f(path);
    if (!f.exists())
        return f.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFilePermissions) || f.exists();
    // An existing file keeps its contents; only its rights change.
    return f.setPermissions(kPrivateFilePermissions);
}

} // namespace platform::AppPaths
