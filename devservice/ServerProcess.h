#pragma once

// What the development service's helper servers (Janus, coturn) share in running a program of
// their own: writing its generated configuration, quoting its log when it fails, and ending it.

#include <QString>

class QProcess;

namespace devservice {

// Writes text whole into path (made or truncated); false when any of it could not be written.
bool writeTextFile(const QString &path, const QString &text);

// The last three lines of a log, joined, for a one-line message about a failed start.
QString logTail(const QString &path);

// SIGTERM, then SIGKILL after graceMs; returns once the process is gone. A null process or one
// that is not running is left as it is.
void terminateProcess(QProcess *process, int graceMs);

} // namespace devservice
