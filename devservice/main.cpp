// zdr-devservice: the development service on a loopback port, for running the application on one
// machine. Point the application at it with ZDR_SERVICE_URL (printed at start).
//
//   zdr-devservice [--port N]     N = 0 lets the system choose; the default is 8765

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LoginEndpoints.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zdr-devservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local development service for ZDRTutorMac"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (0: system-chosen)."),
                                        QStringLiteral("N"), QStringLiteral("8765"));
    parser.addOption(portOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "zdr-devservice: --port needs a number from 0 to 65535\n");
        return 2;
    }

    devservice::DevService service;
    devservice::registerAllEndpoints(service);
    if (!service.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "zdr-devservice: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    const QByteArray url = service.baseUrl().toString().toUtf8();
    std::printf("zdr-devservice listening on %s\n", url.constData());
    std::printf("run the application with ZDR_SERVICE_URL=%s\n", url.constData());
    for (const QString &note : devservice::loginStartupNotes())
        std::printf("%s\n", note.toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
