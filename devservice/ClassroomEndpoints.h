#pragma once

#include <QString>

#include <optional>

class WhiteboardServer;

namespace devservice {

class DevService;
struct RecordedRequest;

// The connect-information path the service answers (the application's built-in setting names the
// same): "<connectInfoPath()><preorder id>/connect_info/".
QString connectInfoPath();
// The tutor record id of the lesson a connect-information request opens for the pupil whose token
// it carries (the lesson's id on the whiteboard and its audio/video room); nullopt for any other
// path and for refused lessons. Each pupil's lessons are their own, but for this preorder's, which
// every pupil joins together.
std::optional<qint64> lessonOfConnectInfo(DevService &service, const RecordedRequest &request);
QString sharedLessonPreorder();
// The lesson whiteboard server that the connect information points at, owned by the service.
WhiteboardServer *classroomWhiteboardServer(DevService &service);

} // namespace devservice
