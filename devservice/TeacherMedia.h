#pragma once

// The scripted teacher's camera and microphone: in every lesson's audio/video room the teacher
// publishes a test pattern with a visible clock and a tone (the engine's teacher test sources,
// platform::RtcMediaOptions::Sources::TestTeacher) and receives the pupil, through the same engine
// the application uses, connected to the service's own relay.
//
// It follows the lesson's script (WhiteboardServer::teacherState()): in the room while the script
// has the teacher in the lesson ("leave" and "ready" of the teacher), camera and microphone as the
// script's "camera" and "microphone" events switch them.
//
// What the teacher receives is there for tests: the engine's counts of each remote user's frames
// and samples, the last picture of each, and the engine's ICE candidates.
//
// Main thread only; owned by the service's audio/video server.

#include "platform/RtcEngine.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class WhiteboardServer;

namespace devservice {

class AvServer;

class TeacherMedia : public QObject
{
    Q_OBJECT
public:
    // Engines at once (each encodes a picture and a tone); a lesson opened beyond it sends the one
    // opened longest ago away.
    static constexpr qsizetype kMaxLessons = 4;

    TeacherMedia(AvServer &av, WhiteboardServer &whiteboard, QObject *parent = nullptr);
    ~TeacherMedia() override;

    // The teacher comes into the lesson's room (as the script has them).
    void openLesson(const QString &room);
    // What the teacher's camera is sent in (VP8 unless told otherwise), standing in for a teacher
    // whose browser sends another codec. A teacher in a room publishes anew in it.
    void setVideoCodec(platform::RtcMediaOptions::VideoCodec codec);
    platform::RtcMediaOptions::VideoCodec videoCodec() const { return m_videoCodec; }
    QStringList lessons() const;

    // Tests. Joined: the engine is in the room on the server.
    bool isJoined(const QString &room) const;
    // What the teacher's engine has received from that user so far.
    platform::RtcRemoteStats received(const QString &room, quint64 uid) const;
    // The last picture of that user the teacher's engine drew; null before the first.
    QImage lastPicture(const QString &room, quint64 uid) const;
    platform::RtcEngineStats engineStats(const QString &room) const;
    quint64 teacherUid() const;

signals:
    void joined(const QString &room);
    void left(const QString &room);
    // Someone else published in the room, or stopped.
    void userJoined(const QString &room, quint64 uid);
    void userOffline(const QString &room, quint64 uid);
    void firstPicture(const QString &room, quint64 uid);

private:
    class Lesson;
    void apply(const QString &room);

    AvServer &m_av;
    WhiteboardServer &m_whiteboard;
    QHash<QString, Lesson *> m_lessons;
    QStringList m_order; // rooms, the one opened longest ago first
    platform::RtcMediaOptions::VideoCodec m_videoCodec = platform::RtcMediaOptions::VideoCodec::Vp8;
};

} // namespace devservice
