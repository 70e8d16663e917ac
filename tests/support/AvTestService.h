#pragma once

// The development service with its audio/video server, as the tests of a lesson's audio and video
// start it: on JanusServer::kIceAddress (the host the engines pin their candidates to, which only
// the private network namespace of scripts/av-netns holds), with Janus up and its session open.
//
//     AvTestService started = startAvTestService(AvTestService::Endpoints::All);
//     if (!started.skipReason.isEmpty())
//         QSKIP(qPrintable(started.skipReason));
//     QVERIFY2(started.av, qPrintable(started.failure));

#include "devservice/AvServer.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/JanusServer.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QString>

#include <memory>

struct AvTestService
{
    // Every endpoint of the service (lessons, whiteboard, sign-in) or the audio/video ones alone.
    enum class Endpoints { All, AvOnly };

    std::unique_ptr<devservice::DevService> service;
    devservice::AvServer *av = nullptr; // owned by `service`; null unless Janus is ready
    QString skipReason;                 // audio and video cannot run on this machine
    QString failure;                    // they can, but did not come up
};

inline AvTestService startAvTestService(AvTestService::Endpoints endpoints)
{
    AvTestService s;
    if (qEnvironmentVariableIsSet("ZDR_AV_NETNS_UNAVAILABLE")) {
        s.skipReason = QStringLiteral("no audio/video server here: ") + qEnvironmentVariable("ZDR_AV_NETNS_UNAVAILABLE");
        return s;
    }
    s.service = std::make_unique<devservice::DevService>();
    if (!s.service->listen(0, QHostAddress(QString::fromLatin1(devservice::JanusServer::kIceAddress)))) {
        s.failure = QStringLiteral("the service cannot listen on ") + QString::fromLatin1(devservice::JanusServer::kIceAddress);
        return s;
    }
    if (endpoints == AvTestService::Endpoints::All)
        devservice::registerAllEndpoints(*s.service);
    devservice::registerAvEndpoints(*s.service);
    devservice::AvServer *av = devservice::avServer(*s.service);
    if (!av) {
        s.failure = QStringLiteral("the service has no audio/video server");
        return s;
    }
    if (!av->unavailableReason().isEmpty()) {
        s.skipReason = av->unavailableReason();
        return s;
    }
    QSignalSpy ready(av, &devservice::AvServer::ready);
    if (!av->isReady() && !ready.wait(devservice::JanusServer::kReadyTimeoutMs)) {
        s.failure = QStringLiteral("Janus was not ready in time");
        return s;
    }
    s.av = av;
    return s;
}
