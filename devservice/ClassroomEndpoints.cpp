#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LoginEndpoints.h"
#include "devservice/WhiteboardServer.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace devservice {

QString connectInfoPath()
{
    return u"/wb/tutor/"_s;
}

namespace {
// The preorder id of "<connectInfoPath><preorder id>/connect_info/", or nullopt.
std::optional<QString> preorderOf(const QString &path)
{
    const QString prefix = connectInfoPath();
    if (!path.startsWith(prefix) || !path.endsWith(u"/connect_info/"_s))
        return std::nullopt;
    return path.mid(prefix.size()).chopped(int(u"/connect_info/"_s.size()));
}

// The lesson a pupil's preorder opens. Every pupil has a lesson of their own (its tutor record id,
// and so its whiteboard, history and audio/video room, and its session); sharedLessonPreorder() is
// one lesson for all. The first demo pupil's lessons keep the plain ids.
struct LessonIds
{
    qint64 tutorRecordId = 0;
    QString sessionId;
};
LessonIds lessonIdsOf(const QString &preorderId, const DemoPupil &pupil)
{
    const QList<DemoPupil> pupils = demoPupils();
    qsizetype index = 0;
    while (index < pupils.size() && pupils.at(index).userId != pupil.userId)
        ++index;
    if (index == pupils.size())
        index = 0;
    const qint64 lesson = 90000 + (preorderId.toLongLong() % 10000);
    const bool shared = preorderId == sharedLessonPreorder();
    LessonIds ids;
    ids.tutorRecordId = shared ? lesson : lesson + index * 100000;
    ids.sessionId = u"dev-session-"_s + preorderId;
    if (index > 0)
        ids.sessionId += u'-' + QString::number(pupil.userId);
    return ids;
}

// The lesson's whiteboard server, owned by the service; made on first use.
WhiteboardServer *whiteboardOf(DevService &service)
{
    if (auto *existing = service.findChild<WhiteboardServer *>())
        return existing;
    auto *server = new WhiteboardServer(&service);
    server->options().autoLesson = true;
    // The lessons and the ports of an earlier run of the service, when it kept a state folder.
    server->setStateFile(service.statePath(u"whiteboard.json"_s));
    server->listen();
    service.addCompanion(server, [server] { server->close(); }, [server] { return server->reopen(); });
    return server;
}

// "<connectInfoPath><preorder id>/connect_info/". A preorder id "refuse-<status>" is refused with
// that status; "nosocket-<n>" is answered with status 0 but without the whiteboard server's
// address; any other id is a lesson with the teacher 7 on the service's whiteboard server.
Reply connectInfo(DevService &service, const RecordedRequest &request)
{
    const std::optional<QString> preorder = preorderOf(request.path);
    if (!preorder)
        return objectEnvelope(404, QJsonValue(QJsonValue::Undefined), u"not found"_s);
    const QString id = *preorder;
    if (id.startsWith(u"refuse-"_s))
        return objectEnvelope(id.mid(7).toLongLong(), QJsonValue(QJsonValue::Undefined), u"老师暂时无法上课"_s);
    WhiteboardServer *wb = whiteboardOf(service);
    const DemoPupil pupil = pupilOfRequest(service, request.header("Authorization"));
    const LessonIds ids = lessonIdsOf(id, pupil);
    QJsonObject data{
        {u"student_info"_s, QJsonObject{{u"session_id"_s, ids.sessionId}, {u"user_id"_s, pupil.userId}}},
        {u"teacher_info"_s, QJsonObject{{u"user_id"_s, wb->options().teacherId.toLongLong()},
                                        {u"user_name"_s, u"王老师"_s},
                                        {u"subject"_s, u"数学"_s},
                                        {u"gender"_s, 1},
                                        {u"star"_s, 5},
                                        {u"word"_s, u"认真听讲"_s},
                                        {u"user_tags"_s, QJsonArray{}}}},
        {u"socket_info"_s, QJsonObject{{u"ip"_s, wb->host()}, {u"port"_s, int(wb->tcpPort())}}},
        {u"tutor_info"_s, QJsonObject{{u"tutor_record_id"_s, ids.tutorRecordId},
                                      {u"title"_s, u"数学辅导"_s},
                                      {u"heartbeat"_s, 5000},
                                      {u"heartbeat_check"_s, 30000}}}};
    if (id.startsWith(u"nosocket-"_s))
        data.remove(u"socket_info"_s);
    return objectEnvelope(0, data);
}
} // namespace

void registerClassroomEndpoints(DevService &service)
{
    // Registering again starts the lessons afresh from what the state folder holds (nothing,
    // without one), as the practice store does.
    if (auto *existing = service.findChild<WhiteboardServer *>()) {
        existing->flushState();
        existing->reloadState();
    }
    whiteboardOf(service);
    service.route("GET", connectInfoPath() + u"*"_s, guarded(service, Envelope::Object, [&service](const RecordedRequest &request) {
                      return connectInfo(service, request);
                  }));
}

QString sharedLessonPreorder()
{
    return u"1003"_s;
}

std::optional<qint64> lessonOfConnectInfo(DevService &service, const RecordedRequest &request)
{
    const std::optional<QString> preorder = preorderOf(request.path);
    if (!preorder || preorder->startsWith(u"refuse-"_s))
        return std::nullopt;
    return lessonIdsOf(*preorder, pupilOfRequest(service, request.header("Authorization"))).tutorRecordId;
}

WhiteboardServer *classroomWhiteboardServer(DevService &service)
{
    return whiteboardOf(service);
}

} // namespace devservice
