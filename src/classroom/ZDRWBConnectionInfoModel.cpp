/*
 * Turns the four sub-objects of a connect-information reply into one connection record, reading
 * each field through bounded, typed JSON helpers, so absent keys leave the field's default. Names
 * and codes get the name limit; URLs and the session id get the line limit. The heartbeat values
 * are converted from milliseconds to whole seconds. The tag accessors read only the first kept
 * tag.
 */
#include "classroom/ZDRWBConnectionInfoModel.h"

#include "base/util/ZDRJson.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

namespace {
// Texts of the lesson's record are names and codes; the URLs get a line's worth.
QString name(const QJsonObject &o, QLatin1StringView key)
{
    return zj::boundedText(o, key, zj::kMaxNameChars);
}
QString line(const QJsonObject &o, QLatin1StringView key)
{
    return zj::boundedText(o, key, zj::kMaxLineChars);
}

// When no integer can be read, the fallback is used; a present 0 ms gives 0 s, not the fallback,
// while 1999 ms gives 1 s and -1500 ms gives -1 s.
double secondsFromMs(const QJsonObject &o, QLatin1StringView key, double fallback)
{
    const auto ms = zj::toInt64(o.value(key));
    if (!ms)
        return fallback;
    return double(*ms / 1000); // integer division toward zero, before the conversion
}
} // namespace

ZDRWBConnectionInfoModel ZDRWBConnectionInfoModel::fromConnectInfo(const QJsonObject &data)
{
    ZDRWBConnectionInfoModel m;
    const QJsonObject student = zj::object(data, "student_info"_L1);
    const QJsonObject teacher = zj::object(data, "teacher_info"_L1);
    const QJsonObject socket = zj::object(data, "socket_info"_L1);
    const QJsonObject tutor = zj::object(data, "tutor_info"_L1);

    m.sessionId = line(student, "session_id"_L1);
    m.ownId = zj::int64(student, "user_id"_L1);

    m.teacherId = zj::int64(teacher, "user_id"_L1);
    m.iconUrl = line(teacher, "user_photo_url"_L1);
    m.nickName = name(teacher, "user_name"_L1);
    m.gradeRange = name(teacher, "grade_range"_L1);
    m.subject = name(teacher, "subject"_L1);
    m.commentTag = name(teacher, "comment_tag"_L1);
    m.gender = zj::int64(teacher, "gender"_L1);
    m.level = name(teacher, "level"_L1);
    m.star = zj::int64(teacher, "star"_L1);
    m.price = name(teacher, "price"_L1);
    m.priceUnit = name(teacher, "price_unit"_L1);
    m.brief = line(teacher, "word"_L1);
    // Tags past kMaxTags are dropped, and entries that are not objects are skipped without
    // counting toward the limit.
    for (const QJsonValue &t : zj::array(teacher, "user_tags"_L1)) {
        if (m.tags.size() >= kMaxTags)
            break;
        if (t.isObject())
            m.tags.append(t.toObject().toVariantMap());
    }

    m.host = name(socket, "ip"_L1);
    m.port = zj::int64(socket, "port"_L1);

    m.imageUrl = line(tutor, "image_url"_L1);
    m.title = name(tutor, "title"_L1);
    m.tutorRecordId = zj::int64(tutor, "tutor_record_id"_L1);
    m.heartbeat = secondsFromMs(tutor, "heartbeat"_L1, kDefaultHeartbeatSeconds);
    m.heartbeatCheck = secondsFromMs(tutor, "heartbeat_check"_L1, kDefaultHeartbeatCheckSeconds);
    return m;
}

bool ZDRWBConnectionInfoModel::hasUsableEndpoint() const
{
    // A whitespace-only host counts as empty, and the port is checked as a 64-bit value, so values
    // such as 70000 or -1 are rejected.
    return !host.trimmed().isEmpty() && port >= 1 && port <= 65535;
}

QString ZDRWBConnectionInfoModel::tagUrl() const
{
    if (tags.isEmpty())
        return {};
    // A missing "image_urls" or "right" key yields an empty string, since each QVariant conversion
    // falls back to an empty value.
    return tags.first().value(u"image_urls"_s).toMap().value(u"right"_s).toString();
}

QString ZDRWBConnectionInfoModel::tagName() const
{
    if (tags.isEmpty())
        return {};
    return tags.first().value(u"name"_s).toString();
}
