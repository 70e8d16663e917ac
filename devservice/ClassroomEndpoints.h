#pragma once

#include <QString>

#include <optional>

class WhiteboardServer;

namespace devservice {

class DevService;

// The connect-information path the service answers (the application's built-in setting names the
// same): "<connectInfoPath()><preorder id>/connect_info/".
QString connectInfoPath();
// The tutor record id of the lesson a connect-information path opens (the lesson's id on the
// whiteboard and its audio/video room); nullopt for any other path and for refused lessons.
std::optional<qint64> lessonOfConnectInfoPath(const QString &path);
// The lesson whiteboard server that the connect information points at, owned by the service.
WhiteboardServer *classroomWhiteboardServer(DevService &service);

} // namespace devservice
