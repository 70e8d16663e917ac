#pragma once

// Shared by the benchmarks that run against the development service: start it as a child process
// on a port the system chooses, and wait for the address it says it listens on. The benchmark's
// target names the program with ZDR_DEVSERVICE_PATH (zdr_bench_uses_devservice in CMake).

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace benchutil {

// Starts the development service in `service` with "--port 0" and `args`, and returns its base
// URL ("http://127.0.0.1:PORT"); an empty string, after a line on stderr, when it printed none
// within 10 s. Its stderr goes to ours; `service` owns the process (terminate it at the end).
inline QString startDevService(QProcess &service, const QStringList &args = {})
{
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(ZDR_DEVSERVICE_PATH), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    static const QRegularExpression listening(QStringLiteral("listening on (\\S+)"));
    // The line may come in pieces: match on all that has been read.
    QByteArray out;
    while (service.waitForReadyRead(10000)) {
        out += service.readAll();
        const QString text = QString::fromUtf8(out);
        const QRegularExpressionMatch m = listening.match(text);
        if (m.hasMatch() && text.indexOf(u'\n', m.capturedEnd()) >= 0)
            return m.captured(1);
    }
    std::fprintf(stderr, "the development service did not start\n");
    return {};
}

} // namespace benchutil
