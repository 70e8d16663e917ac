#pragma once

// The teacher's part of a lesson as the development whiteboard server plays it: who is in the
// lesson when the pupil enters, what is on the board by then, and events at given seconds after
// the pupil's first "ready". The built-in lesson runs a few minutes on one canvas; a developer can
// write another one as a JSON file (zdr-devservice --lesson-script FILE): either an array of
// events, or an object
//
//   {"teacher_present": false,                       (default true: "ready_ack" lists the teacher)
//    "online": [{"role": "PARENTS", "user": "8"}],    (others in the lesson at entry; "user" optional)
//    "model": "free",                                 ("join_ack"'s mode: "free" shows the people
//                                                      online, "busy" hides them; default: left out)
//    "board": [{"event": "text", "text": "例题"}],    (elements already drawn: text, stroke, image,
//                                                      clear, without "at"; an array script has none)
//    "events": [...]}
//
// Events:
//
//   {"at": 1, "event": "class_begin"}
//   {"at": 3, "event": "text", "text": "例题", "x": 200, "y": 120, "w": 600, "h": 80, "fontsize": 48}
//   {"at": 5, "event": "stroke", "points": [[100, 100], [300, 200]], "color": "#E53935", "width": 6}
//   {"at": 7, "event": "image", "url": "http://127.0.0.1:8765/pic.png", "x": 0, "y": 0, "w": 800, "h": 450}
//   {"at": 9, "event": "notice", "code": 4}        (optional "role" and "message")
//   {"at": 11, "event": "clear"}
//   {"at": 13, "event": "leave"}  {"at": 15, "event": "ready"}
//                                  (the teacher, or with "role" and optional "user" someone else:
//                                   {"at": 16, "event": "ready", "role": "PARENTS", "user": "8"})
//   {"at": 17, "event": "model_change", "model": "free"}
//   {"at": 18, "event": "camera", "on": false}      (the teacher's camera and microphone in the
//   {"at": 18, "event": "microphone", "on": false}   lesson's audio/video room; both on at first)
//   {"at": 19, "event": "drop"}                     (the server drops the pupil's connection)
//   {"at": 60, "event": "class_over"}
//
// Element events take an optional "canvas" (default 1, the canvas the history draws on). Times
// are seconds (fractions allowed); entries play in time order, equal times in file order. A pupil
// who loses the connection finds the lesson where it was: the script goes on from there.

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

namespace devservice {

struct LessonEvent
{
    enum class Kind { ClassBegin, ClassOver, Ready, Leave, Notice, Element, Drop, ModelChange, Camera, Microphone };

    double atSeconds = 0;
    Kind kind = Kind::ClassBegin;
    QString element;     // Element: the whiteboard element as JSON text
    qint64 noticeCode = 0; // Notice
    QString role;        // Notice: optional; Ready, Leave: empty for the teacher
    QString message;     // Notice: optional
    QString userId;      // Ready, Leave: who (empty: the teacher, or a stand-in id for the role)
    QString model;       // ModelChange
    bool on = true;      // Camera, Microphone: switched on (true) or off
};

// Someone in the lesson besides the pupil: "ready_ack" lists their id and role.
struct LessonPerson
{
    QString userId;
    QString role; // "TEACHER", "PARENTS", "PLANNER", "MANAGER", ...
    bool operator==(const LessonPerson &) const = default;
};

struct LessonScript
{
    static constexpr qsizetype kMaxFileBytes = 1024 * 1024;
    static constexpr qsizetype kMaxEvents = 10000;
    static constexpr qsizetype kMaxPointsPerStroke = 5000;

    QList<LessonEvent> events; // in playing order
    // Elements on the board before the pupil first enters (the teacher's preparation), as JSON
    // texts; the lesson's history starts with them.
    QStringList board;
    bool teacherPresent = true;  // at entry: "ready_ack" lists the teacher, whose "ready" follows
    QList<LessonPerson> online;  // others in the lesson at entry
    QString model;               // "join_ack"'s "model"; empty leaves it out

    // The id a person of that role goes by when the script names none.
    static QString standInUserId(const QString &role);

    // The built-in lesson: about five minutes of a teacher writing and drawing on canvas 1.
    static LessonScript defaultLesson();
    // A script file's contents; on failure `error` says which entry is wrong and why.
    static std::optional<LessonScript> fromJson(const QByteArray &json, QString *error = nullptr);
    static std::optional<LessonScript> fromFile(const QString &path, QString *error = nullptr);

    double durationSeconds() const { return events.isEmpty() ? 0 : events.last().atSeconds; }
};

// Element texts in the whiteboard's wire form, in canvas units.
namespace lessonElements {
QString line(int canvasId, const QList<QPointF> &points, const QString &color, double width, bool eraser = false);
QString text(int canvasId, const QString &text, const QRectF &rect, double fontSize, const QString &color);
QString image(int canvasId, const QString &imageId, const QString &url, const QRectF &rect);
QString clear(int canvasId);
} // namespace lessonElements

} // namespace devservice
