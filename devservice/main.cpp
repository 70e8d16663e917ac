// zdr-devservice: the development service on a loopback port, for running the application on one
// machine. Point the application at it with ZDR_SERVICE_URL (printed at start).
//
//   zdr-devservice [--port N] [--state DIR] [--lesson-script FILE]
//     N = 0 lets the system choose; the default is 8765. The address is 127.0.0.1, or 127.0.0.2
//     where the lessons have audio and video (see below). DIR keeps what the service keeps across
//     restarts (practice ids and records, lesson boards and clocks, uploaded pictures, the
//     whiteboard's ports); the default is zdr-devservice-N in the temporary folder, or with N = 0
//     a temporary folder removed at exit. The lessons' audio and video go through the service's own
//     Janus at ws://127.0.0.1:N/janus where Janus can run (scripts/av-netns says where); elsewhere
//     one line says why and the lessons run without them. Beside Janus runs a TURN server of the
//     service's own (coturn, on 127.0.0.2:3478) where coturn is installed; one line says which.
//     FILE holds the teacher's part of every lesson
//     (devservice/LessonScript.h describes it); without it the built-in lesson plays.

#include "devservice/AvServer.h"
#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/JanusServer.h"
#include "devservice/LessonScript.h"
#include "devservice/LoginEndpoints.h"
#include "devservice/TurnServer.h"
#include "devservice/TeacherMedia.h"
#include "devservice/WhiteboardServer.h"
#include "platform/QuitSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <utility>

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
    const QCommandLineOption scriptOption(QStringLiteral("lesson-script"),
                                          QStringLiteral("JSON file of teacher events that every lesson plays."),
                                          QStringLiteral("FILE"));
    parser.addOption(scriptOption);
    const QCommandLineOption stateOption(QStringLiteral("state"),
                                         QStringLiteral("Folder for what the service keeps across restarts."),
                                         QStringLiteral("DIR"));
    parser.addOption(stateOption);
    const QCommandLineOption teacherVideoOption(QStringLiteral("teacher-video"),
                                                QStringLiteral("What the teacher's camera is sent in: vp8, vp9 or h264."),
                                                QStringLiteral("CODEC"), QStringLiteral("vp8"));
    parser.addOption(teacherVideoOption);
    parser.process(app);

    using Codec = platform::RtcMediaOptions::VideoCodec;
    const QString codecName = parser.value(teacherVideoOption).toLower();
    const std::optional<Codec> teacherCodec = codecName == QLatin1String("vp8")    ? std::optional(Codec::Vp8)
                                              : codecName == QLatin1String("vp9")  ? std::optional(Codec::Vp9)
                                              : codecName == QLatin1String("h264") ? std::optional(Codec::H264)
                                                                                   : std::nullopt;
    if (!teacherCodec) {
        std::fprintf(stderr, "zdr-devservice: --teacher-video is vp8, vp9 or h264\n");
        return 2;
    }

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "zdr-devservice: --port needs a number from 0 to 65535\n");
        return 2;
    }

    std::optional<devservice::LessonScript> script;
    if (parser.isSet(scriptOption)) {
        QString error;
        script = devservice::LessonScript::fromFile(parser.value(scriptOption), &error);
        if (!script) {
            std::fprintf(stderr, "zdr-devservice: lesson script: %s\n", error.toUtf8().constData());
            return 2;
        }
    }

    // The same --port finds its state again; a system-chosen port never comes back, so its state
    // goes with the process.
    std::optional<QTemporaryDir> throwaway;
    QString stateDir = parser.value(stateOption);
    if (stateDir.isEmpty() && port != 0)
        stateDir = QDir::temp().filePath(QStringLiteral("zdr-devservice-%1").arg(port));
    if (stateDir.isEmpty())
        stateDir = throwaway.emplace().path();
    if (stateDir.isEmpty() || !QDir().mkpath(stateDir)) {
        std::fprintf(stderr, "zdr-devservice: cannot make the state folder %s\n", stateDir.toUtf8().constData());
        return 1;
    }

    devservice::DevService service;
    service.setStateDirectory(stateDir);
    devservice::registerAllEndpoints(service);
    devservice::setSignInRequired(service, true);
    if (script)
        devservice::classroomWhiteboardServer(service)->setLessonScript(*script);
    devservice::registerAvEndpoints(service);
    const devservice::AvServer *av = devservice::avServer(service);
    av->teacher()->setVideoCodec(*teacherCodec);
    // Where Janus runs, the engines pin their ICE candidates to the host of the service's address,
    // which must then be the one Janus gathers on.
    const QHostAddress address = av->unavailableReason().isEmpty()
                                     ? QHostAddress(QString::fromLatin1(devservice::JanusServer::kIceAddress))
                                     : QHostAddress(QHostAddress::LocalHost);
    // A service started again with its state makes the rooms of its lessons before it answers,
    // so that the engines of those lessons find them at their next try (bounded: a Janus that does
    // not come up leaves the lessons without audio and video, not the service without an answer).
    // The board where the service is: a pupil in a network of its own reaches both alike.
    devservice::classroomWhiteboardServer(service)->setAddress(address);
    int exitCode = 0;
    bool listening = false;
    const auto listenAndSay = [&] {
        if (std::exchange(listening, true))
            return;
        if (!service.listen(static_cast<quint16>(port), address)) {
            std::fprintf(stderr, "zdr-devservice: cannot listen on %s:%u\n", address.toString().toUtf8().constData(), port);
            exitCode = 1;
            QCoreApplication::exit(1);
            return;
        }
        const QByteArray url = service.baseUrl().toString().toUtf8();
        std::printf("zdr-devservice listening on %s\n", url.constData());
        std::printf("run the application with ZDR_SERVICE_URL=%s\n", url.constData());
        const devservice::LessonScript &lesson = devservice::classroomWhiteboardServer(service)->lessonScript();
        std::printf("state: %s\n", QDir(stateDir).absolutePath().toUtf8().constData());
        std::printf("lessons: %s, %lld events over %.0f s\n", script ? "from the script file" : "the built-in lesson",
                    static_cast<long long>(lesson.events.size()), lesson.durationSeconds());
        if (av->unavailableReason().isEmpty())
            std::printf("audio/video: Janus at %s\n", av->clientUrl().toString().toUtf8().constData());
        else if (const QByteArray netns = qgetenv("ZDR_AV_NETNS_UNAVAILABLE"); !netns.isEmpty())
            std::printf("audio/video: none in lessons, because %s (scripts/av-netns)\n", netns.constData());
        else
            std::printf("audio/video: none in lessons, because %s\n", av->unavailableReason().toUtf8().constData());
        if (av->unavailableReason().isEmpty()) {
            if (const QString why = devservice::TurnServer::unavailableReason(); why.isEmpty())
                std::printf("TURN: coturn at %s:%u (UDP and TCP)\n", devservice::JanusServer::kIceAddress,
                            unsigned(devservice::TurnServer::kPort));
            else
                std::printf("TURN: none, because %s: a pupil whose network lets no UDP through gets no audio and video\n",
                            why.toUtf8().constData());
        }
        for (const QString &note : devservice::loginStartupNotes())
            std::printf("%s\n", note.toUtf8().constData());
        std::fflush(stdout);
    };
    if (av->roomsReady() || av->rooms().isEmpty()) {
        listenAndSay();
        if (exitCode != 0)
            return exitCode;
    } else {
        std::printf("making the audio/video rooms of %lld lessons before answering\n",
                    static_cast<long long>(av->rooms().size()));
        std::fflush(stdout);
        QObject::connect(av, &devservice::AvServer::allRoomsReady, &app, listenAndSay);
        QTimer::singleShot(devservice::JanusServer::kReadyTimeoutMs, &app, listenAndSay);
    }
    // Told to stop (scripts/run ends, Ctrl+C), the service goes the normal way: Janus is stopped
    // and its temporary folder removed with it.
    platform::QuitSignals quit;
    QObject::connect(&quit, &platform::QuitSignals::quitRequested, &app, [] { QCoreApplication::quit(); });
    const int code = app.exec();
    return exitCode != 0 ? exitCode : code;
}
