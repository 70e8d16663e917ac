#pragma once

// The teacher's part of a lesson as the development whiteboard server plays it: events at given
// seconds after the pupil's "ready". The built-in lesson runs a few minutes on one canvas; a
// developer can write another one as a JSON file (zdr-devservice --lesson-script FILE), an array
// of entries such as
//
//   {"at": 1, "event": "class_begin"}
//   {"at": 3, "event": "text", "text": "例题", "x": 200, "y": 120, "w": 600, "h": 80, "fontsize": 48}
//   {"at": 5, "event": "stroke", "points": [[100, 100], [300, 200]], "color": "#E53935", "width": 6}
//   {"at": 7, "event": "image", "url": "http://127.0.0.1:8765/pic.png", "x": 0, "y": 0, "w": 800, "h": 450}
//   {"at": 9, "event": "notice", "code": 4}        (optional "role" and "message")
//   {"at": 11, "event": "clear"}
//   {"at": 13, "event": "leave"}  {"at": 15, "event": "ready"}
//   {"at": 17, "event": "drop"}                     (the server drops the pupil's connection)
//   {"at": 60, "event": "class_over"}
//
// Element events take an optional "canvas" (default 1, the canvas the history draws on). Times
// are seconds (fractions allowed); entries play in time order, equal times in file order.

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace devservice {

struct LessonEvent
{
    enum class Kind { ClassBegin, ClassOver, Ready, Leave, Notice, Element, Drop };

    double atSeconds = 0;
    Kind kind = Kind::ClassBegin;
    QString element;     // Element: the whiteboard element as JSON text
    qint64 noticeCode = 0; // Notice
    QString role;        // Notice: optional
    QString message;     // Notice: optional
};

struct LessonScript
{
    static constexpr qsizetype kMaxFileBytes = 1024 * 1024;
    static constexpr qsizetype kMaxEvents = 10000;
    static constexpr qsizetype kMaxPointsPerStroke = 5000;

    QList<LessonEvent> events; // in playing order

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
