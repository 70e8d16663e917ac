#pragma once

#include <QString>

class WhiteboardServer;

namespace devservice {

class DevService;

// The connect-information path the service answers (the application's built-in setting names the
// same): "<connectInfoPath()><preorder id>/connect_info/".
QString connectInfoPath();
// The lesson whiteboard server that the connect information points at, owned by the service.
WhiteboardServer *classroomWhiteboardServer(DevService &service);

} // namespace devservice
