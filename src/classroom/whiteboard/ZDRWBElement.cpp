/*
 * Translates between whiteboard element JSON and the typed records. read picks the record from the
 * "type" text and the member object of the same name. It refuses a negative page, too many points,
 * a member that is not an object, or a non-finite number. imageElement and lineElement go the
 * other way for what this client sends. Reading and writing share kMaxLinePoints, so a line
 * written here is never refused by read for its point count.
 */
#include "classroom/whiteboard/ZDRWBElement.h"

#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBSocketSendOperationData.h"
#include "classroom/whiteboard/ZDRWBSocketSendTextData.h"
#include "base/util/ZDRJson.h"

#include <QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

namespace ZDRWBElement {

namespace {
std::optional<ZDRWBRect> readRect(const QJsonValue &v)
{
    // A missing or non-object rect reads as a default rectangle instead of failing. Only a present
    // rect holding a non-finite number rejects the element.
    if (!v.isObject())
        return ZDRWBRect{};
    const QJsonObject o = v.toObject();
    ZDRWBRect r(zj::number(o, "x"_L1), zj::number(o, "y"_L1), zj::number(o, "w"_L1), zj::number(o, "h"_L1));
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
        return std::nullopt;
    return r;
}
} // namespace

std::shared_ptr<ZDRWBSocketSendBaseData> read(const QJsonObject &element)
{
    const QString type = zj::text(element, "type"_L1);
    const auto canvasId = zj::toInt64(element.value("canvas_id"_L1));
    // A missing canvas_id counts as page 0.
    const qint64 canvas = canvasId.value_or(0);
    if (canvas < 0)
        return nullptr;

    if (type == "line"_L1) {
        const QJsonValue member = element.value("line"_L1);
        if (!member.isObject())
            return nullptr;
        const QJsonObject line = member.toObject();
        const QJsonArray points = zj::array(line, "points"_L1);
        // The count is checked before the record is allocated, so an oversized array is refused
        // without reserving room for it.
        if (points.size() > kMaxLinePoints)
            return nullptr;
        auto rec = std::make_shared<ZDRWBSocketSendLineData>();
        rec->canvasId = canvas;
        rec->eraser = zj::boolean(line, "eraser"_L1);
        rec->color = zj::text(line, "color"_L1);
        rec->width = zj::number(line, "width"_L1);
        // A width below 1 is kept as it is here; fromElement substitutes the default later.
        if (!std::isfinite(rec->width))
            return nullptr;
        rec->pointsArray.reserve(points.size());
        for (const QJsonValue &p : points) {
            // A point without two numbers is left out: read as 0 it would draw a stray segment to
            // the board's edge.
            const QJsonObject po = p.toObject();
            const auto x = zj::toDouble(po.value("x"_L1)), y = zj::toDouble(po.value("y"_L1));
            // A skipped point shortens the line but does not reject it, unlike a non-finite width
            // above.
            if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
                continue;
            rec->pointsArray.append(QPointF(*x, *y));
        }
        return rec;
    }
    if (type == "image"_L1) {
        const QJsonValue member = element.value("image"_L1);
        if (!member.isObject())
            return nullptr;
        const QJsonObject image = member.toObject();
        const auto rect = readRect(image.value("rect"_L1));
        const double rotation = zj::number(image, "rotation"_L1);
        if (!rect || !std::isfinite(rotation))
            return nullptr;
        return std::make_shared<ZDRWBSocketSendImageData>(zj::text(image, "image_id"_L1),
                                                          zj::text(image, "url"_L1), *rect, rotation, canvas);
    }
    if (type == "txt"_L1) {
        const QJsonValue member = element.value("txt"_L1);
        if (!member.isObject())
            return nullptr;
        const QJsonObject txt = member.toObject();
        const auto rect = readRect(txt.value("rect"_L1));
        const double fontSize = zj::number(txt, "fontsize"_L1);
        if (!rect || !std::isfinite(fontSize))
            return nullptr;
        return std::make_shared<ZDRWBSocketSendTextData>(zj::text(txt, "txt_id"_L1), zj::text(txt, "color"_L1),
                                                         zj::text(txt, "text"_L1), fontSize, *rect, canvas);
    }
    if (type == "operation"_L1) {
        const auto op = zj::toInt64(element.value("operation"_L1));
        // A missing operation is an empty optional, which compares unequal to kClearPage, so *op
        // below always holds a value.
        if (op != ZDRWBSocketSendOperationData::kClearPage)
            return nullptr;
        return std::make_shared<ZDRWBSocketSendOperationData>(*op, canvas);
    }
    // Any other type text, including "size", gives no record.
    return nullptr;
}

std::shared_ptr<ZDRWBSocketSendBaseData> read(const QByteArray &elementJson)
{
    const auto o = zj::parseObject(elementJson);
    return o ? read(*o) : nullptr;
}

std::optional<QJsonObject> imageElement(const ZDRWBSocketSendImageData &image, qint64 senderId)
{
    // The values are narrowed to float before the check. A double beyond float range becomes
    // infinite there and is refused, and the numbers written are the float values, not the
    // original doubles.
    const float x = float(image.rect.x), y = float(image.rect.y), w = float(image.rect.width),
                h = float(image.rect.height), rotation = float(image.rotation);
    for (float v : {x, y, w, h, rotation}) {
        if (!std::isfinite(v))
            return std::nullopt;
    }
    // The floats are widened back for QJsonObject, so 0.1 goes out as float's nearest value.
    QJsonObject rect{{"x"_L1, double(x)}, {"y"_L1, double(y)}, {"w"_L1, double(w)}, {"h"_L1, double(h)}};
    QJsonObject member{{"rect"_L1, rect},
                       {"image_id"_L1, image.imageId},
                       {"rotation"_L1, double(rotation)},
                       {"url"_L1, image.url}};
    // canvas_id is written as an integer, while sender_id is written as decimal text.
    return QJsonObject{{"type"_L1, "image"_L1},
                       {"canvas_id"_L1, QJsonValue(qint64(image.canvasId))},
                       {"sender_id"_L1, QString::number(senderId)},
                       {"image"_L1, member}};
}

std::optional<QJsonObject> lineElement(const ZDRWBSocketSendLineData &line, qint64 senderId)
{
    // Any non-finite point in the loop refuses the whole element. read does the opposite and skips
    // such points.
    if (!std::isfinite(line.width) || line.pointsArray.size() > kMaxLinePoints)
        return std::nullopt;
    QJsonArray points;
    for (const QPointF &p : line.pointsArray) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return std::nullopt;
        points.append(QJsonObject{{"x"_L1, p.x()}, {"y"_L1, p.y()}});
    }
    const QJsonObject member{{"eraser"_L1, line.eraser},
                             {"width"_L1, line.width},
                             {"color"_L1, line.color},
                             {"points"_L1, points}};
    return QJsonObject{{"type"_L1, "line"_L1},
                       {"canvas_id"_L1, QJsonValue(qint64(line.canvasId))},
                       {"sender_id"_L1, QString::number(senderId)},
                       {"line"_L1, member}};
}

} // namespace ZDRWBElement
