#include "devservice/TeacherMedia.h"

#include "devservice/AvServer.h"
#include "devservice/WhiteboardServer.h"

#include <map>

using namespace Qt::StringLiterals;

namespace devservice {

// One lesson's teacher: an engine of its own in the lesson's room, and a surface per remote user
// that keeps the last picture.
class TeacherMedia::Lesson : public platform::RtcEngineDelegate
{
public:
    struct Surface : platform::RtcRenderSurface
    {
        QImage last;
        void renderFrame(const QImage &frame) override
        {
            if (!frame.isNull())
                last = frame;
        }
    };

    Lesson(TeacherMedia &owner, const QString &room) : m_owner(owner), room(room) {}
    ~Lesson() override
    {
        if (!engine)
            return;
        engine->setDelegate(nullptr);
        for (const auto &[uid, surface] : surfaces) {
            const platform::RtcVideoCanvas unbind{nullptr, 2, uid};
            engine->setupRemoteVideo(&unbind);
        }
        engine.reset();
    }

    void didJoinChannel(const QString &, quint64, int) override { markJoined(); }
    void didRejoinChannel(const QString &, quint64, int) override { markJoined(); }
    void didJoinedOfUid(quint64 uid, int) override
    {
        auto &surface = surfaces[uid];
        if (!surface) {
            surface = std::make_unique<Surface>();
            const platform::RtcVideoCanvas canvas{surface.get(), 2, uid};
            engine->setupRemoteVideo(&canvas);
        }
        emit m_owner.userJoined(room, uid);
    }
    void didOfflineOfUid(quint64 uid, unsigned) override { emit m_owner.userOffline(room, uid); }
    void firstRemoteVideoDecoded(quint64 uid, QSize, int) override { emit m_owner.firstPicture(room, uid); }

    void markJoined()
    {
        if (!inRoom)
            return; // a join answered after the teacher had left again
        joined = true;
        emit m_owner.joined(room);
    }

    TeacherMedia &m_owner;
    const QString room;
    std::unique_ptr<platform::RtcEngine> engine;
    std::map<quint64, std::unique_ptr<Surface>> surfaces;
    bool inRoom = false; // joinChannel called, leaveChannel not since
    bool joined = false; // the engine said it is in
    bool cameraOn = true;
    bool microphoneOn = true;
};

TeacherMedia::TeacherMedia(AvServer &av, WhiteboardServer &whiteboard, QObject *parent)
    : QObject(parent), m_av(av), m_whiteboard(whiteboard)
{
    connect(&m_whiteboard, &WhiteboardServer::teacherChanged, this, [this](const QString &room) {
        if (m_lessons.contains(room))
            apply(room);
    });
}

TeacherMedia::~TeacherMedia()
{
    qDeleteAll(m_lessons);
}

quint64 TeacherMedia::teacherUid() const
{
    return m_whiteboard.options().teacherId.toULongLong();
}

QStringList TeacherMedia::lessons() const
{
    return m_order;
}

void TeacherMedia::openLesson(const QString &room)
{
    // Without the service's Janus there is no room to be in.
    if (room.isEmpty() || m_lessons.contains(room) || !m_av.unavailableReason().isEmpty())
        return;
    while (m_order.size() >= kMaxLessons) {
        const QString oldest = m_order.takeFirst();
        delete m_lessons.take(oldest);
        emit left(oldest);
    }
    auto *lesson = new Lesson(*this, room);
    lesson->engine = platform::RtcEngine::create(u"zdr-devservice-teacher"_s, lesson);
    lesson->engine->enableVideo();
    m_lessons.insert(room, lesson);
    m_order.append(room);
    apply(room);
}

void TeacherMedia::setVideoCodec(platform::RtcMediaOptions::VideoCodec codec)
{
    if (codec == m_videoCodec)
        return;
    m_videoCodec = codec;
    for (auto it = m_lessons.begin(); it != m_lessons.end(); ++it) {
        Lesson *lesson = it.value();
        // The options apply from the next join: out and in again, as a teacher reloading the page.
        if (lesson->inRoom) {
            lesson->inRoom = false;
            lesson->joined = false;
            lesson->engine->leaveChannel();
            emit left(it.key());
            apply(it.key());
        }
    }
}

void TeacherMedia::apply(const QString &room)
{
    Lesson *lesson = m_lessons.value(room);
    if (!lesson)
        return;
    const WhiteboardServer::TeacherState state = m_whiteboard.teacherState(room);
    // The switches first, so that a teacher who comes back with the camera off never shows it.
    if (state.camera != lesson->cameraOn) {
        lesson->cameraOn = state.camera;
        lesson->engine->muteLocalVideoStream(!state.camera);
    }
    if (state.microphone != lesson->microphoneOn) {
        lesson->microphoneOn = state.microphone;
        lesson->engine->muteLocalAudioStream(!state.microphone);
    }
    if (state.present && !lesson->inRoom) {
        lesson->inRoom = true;
        // The server as the service is now (its port is known once it listens).
        platform::RtcMediaOptions options;
        options.serverUrl = m_av.clientUrl();
        options.sources = platform::RtcMediaOptions::Sources::TestTeacher;
        options.videoCodec = m_videoCodec;
        lesson->engine->setMediaOptions(options);
        // The join block stands in for didJoinChannel (as with the kit the engines stand for).
        lesson->engine->joinChannel(QString(), room, QString(), teacherUid(),
                                    [lesson](const QString &, quint64, int) { lesson->markJoined(); });
    } else if (!state.present && lesson->inRoom) {
        lesson->inRoom = false;
        lesson->joined = false;
        lesson->engine->leaveChannel();
        emit left(room);
    }
}

bool TeacherMedia::isJoined(const QString &room) const
{
    const Lesson *lesson = m_lessons.value(room);
    return lesson && lesson->joined;
}

platform::RtcRemoteStats TeacherMedia::received(const QString &room, quint64 uid) const
{
    const Lesson *lesson = m_lessons.value(room);
    return lesson ? lesson->engine->remoteStats(uid) : platform::RtcRemoteStats{};
}

QImage TeacherMedia::lastPicture(const QString &room, quint64 uid) const
{
    const Lesson *lesson = m_lessons.value(room);
    if (!lesson)
        return {};
    const auto it = lesson->surfaces.find(uid);
    return it == lesson->surfaces.end() ? QImage() : it->second->last;
}

platform::RtcEngineStats TeacherMedia::engineStats(const QString &room) const
{
    const Lesson *lesson = m_lessons.value(room);
    return lesson ? lesson->engine->engineStats() : platform::RtcEngineStats{};
}

} // namespace devservice
