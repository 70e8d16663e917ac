#pragma once

// Each feature adds its endpoints to the development service in its own file; the executable and
// the tests call these. registerAllEndpoints() calls every one of them.

#include <QJsonObject>

namespace devservice {

class DevService;

void registerLoginEndpoints(DevService &service); // LoginEndpoints.cpp
void registerPracticeEndpoints(DevService &service); // PracticeEndpoints.cpp
void registerClassroomEndpoints(DevService &service); // ClassroomEndpoints.cpp
void registerHomeEndpoints(DevService &service); // HomeEndpoints.cpp
// The lesson's whiteboard history (the board the whiteboard server recorded) and image upload
// (ClassroomHistoryEndpoints.cpp).
void registerClassroomHistoryEndpoints(DevService &service);
void registerPracticeHistoryEndpoints(DevService &service); // PracticeHistoryEndpoints.cpp

// Every endpoint above. The audio/video server (registerAvEndpoints(), devservice/AvServer.h) is
// not among them: it starts a Janus process, which the program and the audio/video tests want and
// the other tests do not.
void registerAllEndpoints(DevService &service);

} // namespace devservice
