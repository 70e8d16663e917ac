/*
 * Turns lesson scripts into LessonScript values. The lessonElements functions build each
 * whiteboard element as single-line JSON text. readEntry checks one script entry and fills a
 * LessonEvent, and fromJson applies it to "events" and then to "board", after checking size,
 * syntax and top-level shape. fromJson also reads the object-only fields and sorts events by time.
 * fromFile reads the file and passes its bytes to fromJson, while defaultLesson builds the
 * built-in lesson from the same element builders, using addProblem for each worked sum.
 */
#include "devservice/LessonScript.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace devservice {

namespace lessonElements {

namespace {
// Compact output keeps each element on one line with no whitespace between tokens; that string is
// the element's wire form.
QString compact(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }
QJsonObject rectObject(const QRectF &r)
{
    return {{u"x"_s, r.x()}, {u"y"_s, r.y()}, {u"w"_s, r.width()}, {u"h"_s, r.height()}};
}
} // namespace

// An eraser stroke always gets "#FFFFFF", whatever color is passed, so eraser=true with "#E53935"
// still yields white.
QString line(int canvasId, const QList<QPointF> &points, const QString &color, double width, bool eraser)
{
    QJsonArray pts;
    for (const QPointF &p : points)
        pts.append(QJsonObject{{u"x"_s, p.x()}, {u"y"_s, p.y()}});
    return compact({{u"type"_s, u"line"_s},
                    {u"canvas_id"_s, canvasId},
                    {u"line"_s, QJsonObject{{u"eraser"_s, eraser}, {u"width"_s, width},
                                           {u"color"_s, eraser ? u"#FFFFFF"_s : color}, {u"points"_s, pts}}}});
}

// The id counter is function-static, shared by every call in the process rather than reset per
// script, so the first text ever built gets "100" and later scripts continue the count.
QString text(int canvasId, const QString &content, const QRectF &rect, double fontSize, const QString &color)
{
    // The board finds a text again by its id, so every text of a run gets its own.
    static qint64 nextId = 100;
    return compact({{u"type"_s, u"txt"_s},
                    {u"canvas_id"_s, canvasId},
                    {u"txt"_s, QJsonObject{{u"txt_id"_s, QString::number(nextId++)}, {u"color"_s, color},
                                          {u"text"_s, content}, {u"fontsize"_s, fontSize},
                                          {u"rect"_s, rectObject(rect)}}}});
}

// Rotation is always 0, and the image id comes from the caller; readEntry passes the entry's
// 1-based position.
QString image(int canvasId, const QString &imageId, const QString &url, const QRectF &rect)
{
    return compact({{u"type"_s, u"image"_s},
                    {u"canvas_id"_s, canvasId},
                    {u"image"_s, QJsonObject{{u"image_id"_s, imageId}, {u"url"_s, url}, {u"rotation"_s, 0},
                                            {u"rect"_s, rectObject(rect)}}}});
}

QString clear(int canvasId)
{
    // Clearing is sent as an "operation" element with operation code 1.
    return compact({{u"type"_s, u"operation"_s}, {u"canvas_id"_s, canvasId}, {u"operation"_s, 1}});
}

} // namespace lessonElements

namespace {

namespace el = lessonElements;

// The canvas used when a script entry gives no "canvas", and the only one the built-in lesson
// draws on.
constexpr int kCanvas = 1;
const QString kPen = u"#1E6FD9"_s;
const QString kMark = u"#E53935"_s;
const QString kInk = u"#333333"_s;

// Builds an Element event at the given second; the other fields keep their defaults.
LessonEvent elementAt(double at, const QString &element)
{
    LessonEvent e;
    e.atSeconds = at;
    e.kind = LessonEvent::Kind::Element;
    e.element = element;
    return e;
}

// Used for kinds that carry no payload; the caller sets any extra field, as defaultLesson does
// with noticeCode.
LessonEvent simpleAt(double at, LessonEvent::Kind kind)
{
    LessonEvent e;
    e.atSeconds = at;
    e.kind = kind;
    return e;
}

// Takes the points by value and returns the shifted copy; only y moves.
QList<QPointF> translated(QList<QPointF> points, double dy)
{
    for (QPointF &p : points)
        p.ry() += dy;
    return points;
}

// A wavy underline from x0 to x1 at height y.
QList<QPointF> wave(double x0, double x1, double y)
{
    QList<QPointF> out;
    // Samples every 20 units, and the sine argument is the step count, so the phase advances one
    // radian per point with amplitude 8. wave(200, 760, y) gives 29 points ending exactly at 760;
    // x1 is reached only when x1 - x0 is a multiple of 20.
    for (double x = x0; x <= x1; x += 20)
        out.append({x, y + 8 * std::sin((x - x0) / 20)});
    return out;
}

QList<QPointF> circle(QPointF centre, double rx, double ry)
{
    QList<QPointF> out;
    // 37 points at 10-degree steps (pi/18); point 36 equals point 0, so the ring closes.
    for (int i = 0; i <= 36; ++i) {
        const double a = i * M_PI / 18;
        out.append({centre.x() + rx * std::cos(a), centre.y() + ry * std::sin(a)});
    }
    return out;
}

// One problem worked on the board from `start`, its top at `dy`: the question, its underline,
// the column sum in strokes, the answer, a tick and a ring around the answer.
void addProblem(QList<LessonEvent> &events, double start, double dy, const QString &question, const QString &answer)
{
    // Offsets from start: question 0 s, underline 6, plus 14 and 16, bar 22, answer 34, tick 44,
    // ring 52; every y, rectangles included, moves by dy.
    events.append(elementAt(start, el::text(kCanvas, question, QRectF(200, 160 + dy, 800, 80), 48, kInk)));
    events.append(elementAt(start + 6, el::line(kCanvas, wave(200, 760, 250 + dy), kPen, 4)));
    // "+" beside the column and the sum bar under it.
    events.append(elementAt(start + 14, el::line(kCanvas, translated({{260, 330}, {260, 390}}, dy), kPen, 6)));
    events.append(elementAt(start + 16, el::line(kCanvas, translated({{230, 360}, {290, 360}}, dy), kPen, 6)));
    events.append(elementAt(start + 22, el::line(kCanvas, translated({{230, 420}, {720, 420}}, dy), kPen, 6)));
    events.append(elementAt(start + 34, el::text(kCanvas, u"= "_s + answer, QRectF(320, 430 + dy, 400, 80), 56, kMark)));
    events.append(elementAt(start + 44, el::line(kCanvas, translated({{760, 470}, {790, 500}, {850, 420}}, dy), kMark, 8)));
    events.append(elementAt(start + 52, el::line(kCanvas, circle(QPointF(450, 470 + dy), 150, 55), kMark, 4)));
}

// Separates absent from bad: a missing key gives the fallback, while a present non-number or
// non-finite value gives nullopt. For example, no "w" gives the default width, but "w": "wide" is
// refused.
std::optional<double> number(const QJsonObject &o, QLatin1StringView key, double fallback)
{
    if (!o.contains(key))
        return fallback;
    const QJsonValue v = o.value(key);
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return std::nullopt;
    return v.toDouble();
}

bool fail(QString *error, qsizetype index, const QString &why)
{
    // Reports the 1-based entry number, so index 0 reads "entry 1: ...".
    if (error)
        *error = u"entry %1: %2"_s.arg(index + 1).arg(why);
    return false;
}

bool readRect(const QJsonObject &o, QRectF defaults, QRectF *rect)
{
    const auto x = number(o, "x"_L1, defaults.x());
    const auto y = number(o, "y"_L1, defaults.y());
    const auto w = number(o, "w"_L1, defaults.width());
    const auto h = number(o, "h"_L1, defaults.height());
    // Width and height must be positive; x and y may be negative or zero.
    if (!x || !y || !w || !h || *w <= 0 || *h <= 0)
        return false;
    *rect = QRectF(*x, *y, *w, *h);
    return true;
}

// A user id as the script gives it: text, or a whole number.
std::optional<QString> userIdOf(const QJsonValue &v)
{
    if (v.isUndefined())
        return QString();
    if (v.isString() && !v.toString().isEmpty() && v.toString().size() <= 40)
        return v.toString();
    if (v.isDouble() && v.toDouble() == std::trunc(v.toDouble()) && std::abs(v.toDouble()) < 1e15)
        return QString::number(qint64(v.toDouble()));
    return std::nullopt;
}

// One entry of a script file into `event`; false (and `error`) when the entry is not usable. A
// board entry has no time and can only be an element.
bool readEntry(const QJsonValue &value, qsizetype index, LessonEvent *event, QString *error, bool boardEntry = false)
{
    if (!value.isObject())
        return fail(error, index, u"not an object"_s);
    const QJsonObject o = value.toObject();
    // Board entries get time 0, so the "at" check always passes for them.
    const QJsonValue at = boardEntry ? QJsonValue(0) : o.value("at"_L1);
    if (!at.isDouble() || !std::isfinite(at.toDouble()) || at.toDouble() < 0)
        return fail(error, index, u"\"at\" must be a number of seconds, 0 or more"_s);
    const QString kind = o.value("event"_L1).toString();
    // "canvas" is checked for every kind, so a fractional canvas fails even a notice or a ready
    // entry.
    const auto canvas = number(o, "canvas"_L1, kCanvas);
    if (!canvas || *canvas != std::trunc(*canvas) || std::abs(*canvas) > 1e6)
        return fail(error, index, u"\"canvas\" must be a whole number"_s);
    const int canvasId = int(*canvas);
    // The time is written before the kind is known; on a later failure the partly filled event is
    // discarded by the caller.
    event->atSeconds = at.toDouble();

    static const QStringList elements{u"clear"_s, u"stroke"_s, u"text"_s, u"image"_s};
    // Runs before any kind is matched, so a board "ready" or an unknown board kind gets this
    // message.
    if (boardEntry && !elements.contains(kind))
        return fail(error, index, u"the board holds only elements (clear, stroke, text, image)"_s);

    if (kind == "ready"_L1 || kind == "leave"_L1) {
        const QJsonValue role = o.value("role"_L1);
        const auto user = userIdOf(o.value("user"_L1));
        // "role" is optional, but when given it must be a non-empty string; a bad "user" fails
        // even without a role.
        if ((!role.isUndefined() && (!role.isString() || role.toString().isEmpty())) || !user)
            return fail(error, index, u"\"role\" must be a non-empty text and \"user\" an id"_s);
        event->kind = kind == "ready"_L1 ? LessonEvent::Kind::Ready : LessonEvent::Kind::Leave;
        // "TEACHER" is stored as empty, so it behaves the same as giving no role; an explicit user
        // id is kept either way.
        event->role = role.toString() == "TEACHER"_L1 ? QString() : role.toString();
        event->userId = *user;
        return true;
    }
    if (kind == "camera"_L1 || kind == "microphone"_L1) {
        if (!o.value("on"_L1).isBool())
            return fail(error, index, u"the teacher's camera or microphone needs \"on\": true or false"_s);
        event->kind = kind == "camera"_L1 ? LessonEvent::Kind::Camera : LessonEvent::Kind::Microphone;
        event->on = o.value("on"_L1).toBool();
        return true;
    }
    if (kind == "model_change"_L1) {
        if (o.value("model"_L1).toString().isEmpty())
            return fail(error, index, u"a model change needs a \"model\""_s);
        event->kind = LessonEvent::Kind::ModelChange;
        event->model = o.value("model"_L1).toString();
        return true;
    }
    // These kinds take no fields; anything else in the entry is ignored.
    static const QList<std::pair<QString, LessonEvent::Kind>> plain{
        {u"class_begin"_s, LessonEvent::Kind::ClassBegin}, {u"class_over"_s, LessonEvent::Kind::ClassOver},
        {u"drop"_s, LessonEvent::Kind::Drop}};
    for (const auto &[name, k] : plain) {
        if (kind == name) {
            event->kind = k;
            return true;
        }
    }
    if (kind == "notice"_L1) {
        const QJsonValue code = o.value("code"_L1);
        // The code must be whole, non-zero and at most 1e9 in size, so the qint64 conversion is
        // exact. "role" and "message" are not type-checked: non-strings become empty.
        if (!code.isDouble() || code.toDouble() != std::trunc(code.toDouble()) || code.toDouble() == 0
            || std::abs(code.toDouble()) > 1e9)
            return fail(error, index, u"a notice needs a whole, non-zero \"code\""_s);
        event->kind = LessonEvent::Kind::Notice;
        event->noticeCode = qint64(code.toDouble());
        event->role = o.value("role"_L1).toString();
        event->message = o.value("message"_L1).toString();
        return true;
    }
    // Element is set before the element kinds are matched; an unmatched kind still ends in the
    // failure below.
    event->kind = LessonEvent::Kind::Element;
    if (kind == "clear"_L1) {
        event->element = el::clear(canvasId);
        return true;
    }
    if (kind == "stroke"_L1) {
        // A missing or non-array "points" reads as an empty array and fails the count check.
        const QJsonArray points = o.value("points"_L1).toArray();
        if (points.size() < 2 || points.size() > LessonScript::kMaxPointsPerStroke)
            return fail(error, index, u"a stroke needs 2 to %1 \"points\""_s.arg(LessonScript::kMaxPointsPerStroke));
        QList<QPointF> pts;
        for (const QJsonValue &p : points) {
            const QJsonArray xy = p.toArray();
            if (xy.size() != 2 || !xy.at(0).isDouble() || !xy.at(1).isDouble() || !std::isfinite(xy.at(0).toDouble())
                || !std::isfinite(xy.at(1).toDouble()))
                return fail(error, index, u"each point is [x, y]"_s);
            pts.append({xy.at(0).toDouble(), xy.at(1).toDouble()});
        }
        const auto width = number(o, "width"_L1, 6);
        if (!width || *width <= 0)
            return fail(error, index, u"\"width\" must be a positive number"_s);
        // "color" is not checked: a missing or non-string value falls back to kPen, and a non-bool
        // "eraser" counts as false.
        event->element = el::line(canvasId, pts, o.value("color"_L1).toString(kPen), *width,
                                  o.value("eraser"_L1).toBool(false));
        return true;
    }
    if (kind == "text"_L1) {
        const QString content = o.value("text"_L1).toString();
        QRectF rect;
        const auto size = number(o, "fontsize"_L1, 48);
        // Empty text is reported before a bad rectangle or font size, even though the size was
        // read first.
        if (content.isEmpty())
            return fail(error, index, u"a text needs a non-empty \"text\""_s);
        if (!readRect(o, QRectF(200, 200, 800, 80), &rect) || !size || *size <= 0)
            return fail(error, index, u"x, y, w, h and fontsize must be numbers (w, h and fontsize positive)"_s);
        event->element = el::text(canvasId, content, rect, *size, o.value("color"_L1).toString(kInk));
        return true;
    }
    if (kind == "image"_L1) {
        const QString url = o.value("url"_L1).toString();
        QRectF rect;
        if (url.isEmpty())
            return fail(error, index, u"an image needs a \"url\""_s);
        if (!readRect(o, QRectF(0, 0, 800, 450), &rect))
            return fail(error, index, u"x, y, w and h must be numbers (w and h positive)"_s);
        // The image id is the entry's 1-based position within its own array.
        event->element = el::image(canvasId, QString::number(index + 1), url, rect);
        return true;
    }
    return fail(error, index, u"unknown event \"%1\""_s.arg(kind));
}

} // namespace

LessonScript LessonScript::defaultLesson()
{
    LessonScript s;
    // The example the teacher has put up before the pupil comes in.
    QList<QPointF> zigzag;
    // 21 points from x 200 to 800 in steps of 30, alternating between y 300 and 340.
    for (int i = 0; i <= 20; ++i)
        zigzag.append({200.0 + i * 30, 300.0 + (i % 2) * 40});
    s.board = {el::text(kCanvas, u"例题：3 + 5 = ?"_s, QRectF(200, 120, 700, 80), 48, kInk),
               el::line(kCanvas, zigzag, kPen, 6)};
    QList<LessonEvent> &e = s.events;
    e.append(simpleAt(1, LessonEvent::Kind::ClassBegin));
    // Built here but appended after the later events; the sort below moves it to 30 s, between the
    // first problem's bar at 26 s and its answer at 38 s.
    LessonEvent fiveMinutes = simpleAt(30, LessonEvent::Kind::Notice);
    fiveMinutes.noticeCode = 4;
    // The first problem goes under the example that the history replays; each later one starts
    // on a cleared board.
    addProblem(e, 4, 320, u"第一题：23 + 45 = ?"_s, u"68"_s);
    e.append(elementAt(83, el::clear(kCanvas)));
    addProblem(e, 85, 0, u"第二题：37 + 28 = ?"_s, u"65"_s);
    e.append(elementAt(158, el::text(kCanvas, u"提示：个位满十，向十位进一"_s, QRectF(200, 620, 900, 60), 36, kInk)));
    e.append(elementAt(163, el::clear(kCanvas)));
    addProblem(e, 165, 0, u"第三题：56 + 19 = ?"_s, u"75"_s);
    e.append(elementAt(243, el::clear(kCanvas)));
    addProblem(e, 245, 0, u"第四题：44 + 38 = ?"_s, u"82"_s);
    e.append(elementAt(310, el::text(kCanvas, u"今天的练习做完了，真棒！"_s, QRectF(200, 640, 900, 70), 44, kMark)));
    e.append(fiveMinutes);
    e.append(simpleAt(330, LessonEvent::Kind::ClassOver));
    // A stable sort keeps insertion order among equal times.
    std::stable_sort(e.begin(), e.end(), [](const LessonEvent &a, const LessonEvent &b) { return a.atSeconds < b.atSeconds; });
    return s;
}

QString LessonScript::standInUserId(const QString &role)
{
    // Stable per role, so that a "leave" finds the "ready" of the same person.
    static const QStringList known{u"PARENTS"_s, u"PLANNER"_s, u"MANAGER"_s, u"STUDENT"_s};
    // The four known roles map to 800 to 803, so "PLANNER" gives "801". Any other role, "TEACHER"
    // included, gets "899", so all unknown roles share one id.
    const qsizetype i = known.indexOf(role);
    return QString::number(i >= 0 ? 800 + i : 899);
}

std::optional<LessonScript> LessonScript::fromJson(const QByteArray &json, QString *error)
{
    // The size is checked before any parsing.
    if (json.size() > kMaxFileBytes) {
        if (error)
            *error = u"the script is larger than %1 bytes"_s.arg(kMaxFileBytes);
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    const QJsonObject root = doc.object();
    // For an array document, root is an empty object, so every root lookup below is undefined and
    // the board stays empty.
    const bool usable = doc.isArray() || (doc.isObject() && root.value("events"_L1).isArray());
    // The lambda returns std::nullopt, which converts to the optional return type at each use.
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (parseError.error != QJsonParseError::NoError)
        return refuse(u"not JSON: %1 at offset %2"_s.arg(parseError.errorString()).arg(parseError.offset));
    if (!usable)
        return refuse(u"the script must be a JSON array of entries, or an object with \"events\""_s);
    const QJsonArray entries = doc.isArray() ? doc.array() : root.value("events"_L1).toArray();
    const QJsonArray board = root.value("board"_L1).toArray();
    // Events and board entries count together against the cap.
    if (entries.size() + board.size() > kMaxEvents)
        return refuse(u"more than %1 entries"_s.arg(kMaxEvents));
    LessonScript script;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        LessonEvent event;
        // readEntry's message passes through unchanged, already prefixed "entry N:".
        if (!readEntry(entries.at(i), i, &event, error))
            return std::nullopt;
        script.events.append(event);
    }
    // Object-only fields are checked after the events, so a bad event is reported before a bad
    // "teacher_present".
    if (doc.isObject()) {
        const QJsonValue present = root.value("teacher_present"_L1);
        const QJsonValue online = root.value("online"_L1);
        const QJsonValue model = root.value("model"_L1);
        if (!present.isUndefined() && !present.isBool())
            return refuse(u"\"teacher_present\" must be true or false"_s);
        // "board" was already counted through toArray, where a non-array reads as empty; this
        // check is where a non-array board is refused.
        if ((!online.isUndefined() && !online.isArray()) || (root.contains("board"_L1) && !root.value("board"_L1).isArray()))
            return refuse(u"\"online\" and \"board\" must be arrays"_s);
        if (!model.isUndefined() && !model.isString())
            return refuse(u"\"model\" must be a text"_s);
        script.teacherPresent = present.toBool(true);
        script.model = model.toString();
        // A non-object in "online" reads as an empty object, fails the role check and refuses the
        // script.
        for (const QJsonValue &v : online.toArray()) {
            const QJsonObject p = v.toObject();
            const auto user = userIdOf(p.value("user"_L1));
            const QString role = p.value("role"_L1).toString();
            if (role.isEmpty() || !user)
                return refuse(u"each of \"online\" needs a \"role\" (and may have a \"user\" id)"_s);
            script.online.append({user->isEmpty() ? standInUserId(role) : *user, role});
        }
        for (qsizetype i = 0; i < board.size(); ++i) {
            LessonEvent event;
            QString why;
            // Board errors read like "board entry 2: ...".
            if (!readEntry(board.at(i), i, &event, &why, true))
                return refuse(u"board "_s + why);
            script.board.append(event.element);
        }
    }
    // Only events are sorted; board elements stay in file order.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const LessonEvent &a, const LessonEvent &b) { return a.atSeconds < b.atSeconds; });
    return script;
}

std::optional<LessonScript> LessonScript::fromFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = u"cannot open %1: %2"_s.arg(path, file.errorString());
        return std::nullopt;
    }
    // One byte over the cap is enough to refuse the file.
    return fromJson(file.read(kMaxFileBytes + 1), error);
}

} // namespace devservice
