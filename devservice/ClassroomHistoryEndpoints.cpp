// The lesson's whiteboard history and the whiteboard image upload.
//
// History: GET <history prefix><tutor record id>/cache/ answers the recorded whiteboard packets of
// the lesson in the "tcp" form: a "ready" with the canvas size, then a few elements of the
// teacher (a stroke, a text). Upload: a multipart POST with the file part "pic" answers the array
// envelope with an "image_url" under this service, where GET serves the bytes back.

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {
const QString kHistoryPrefix = u"/wb/tutor/whiteboard_cache"_s;
const QString kUploadPath = u"/wb/tutor/image_upload"_s;
const QString kImagePrefix = u"/dev/classroom/images/"_s;
constexpr qsizetype kMaxUploadBytes = 8 * 1024 * 1024;
constexpr int kMaxStoredImages = 64;

QString element(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

QJsonObject item(double timestamp, const QJsonObject &value)
{
    return {{u"timestamp"_s, timestamp}, {u"value"_s, value}};
}

QJsonObject message(const QJsonObject &elementObject)
{
    return {{u"action"_s, u"message"_s}, {u"message"_s, element(elementObject)}, {u"message_id"_s, u"1"_s}};
}

} // namespace

QJsonObject sampleClassroomHistory()
{
    QJsonArray points;
    for (int i = 0; i <= 20; ++i)
        points.append(QJsonObject{{u"x"_s, 200 + i * 30}, {u"y"_s, 300 + (i % 2) * 40}});
    const QJsonObject line{{u"type"_s, u"line"_s},
                           {u"canvas_id"_s, 1},
                           {u"sender_id"_s, u"7"_s},
                           {u"line"_s, QJsonObject{{u"eraser"_s, false}, {u"width"_s, 6}, {u"color"_s, u"#1E6FD9"_s},
                                                  {u"points"_s, points}}}};
    const QJsonObject text{{u"type"_s, u"txt"_s},
                           {u"canvas_id"_s, 1},
                           {u"sender_id"_s, u"7"_s},
                           {u"txt"_s, QJsonObject{{u"txt_id"_s, u"1"_s}, {u"color"_s, u"#333333"_s},
                                                 {u"text"_s, u"例题：3 + 5 = ?"_s}, {u"fontsize"_s, 48},
                                                 {u"rect"_s, QJsonObject{{u"x"_s, 200}, {u"y"_s, 120}, {u"w"_s, 700}, {u"h"_s, 80}}}}}};
    QJsonArray items{
        item(1, QJsonObject{{u"action"_s, u"ready"_s}, {u"canvas_width"_s, 1600}, {u"canvas_height"_s, 900}}),
        item(2, QJsonObject{{u"action"_s, u"message_ack"_s}, {u"code"_s, 0}}),
        item(3, message(text)),
        item(4, message(line)),
    };
    return {{u"meta"_s, QJsonObject{{u"status"_s, 0}, {u"msg"_s, QString()}}},
            {u"data_protocol"_s, u"tcp"_s},
            {u"data"_s, QJsonObject{{u"items"_s, items}}}};
}

void registerClassroomHistoryEndpoints(DevService &service)
{
    service.route("GET", kHistoryPrefix + u"*"_s, [](const RecordedRequest &request) {
        if (!request.path.endsWith(u"/cache/"_s))
            return Reply::json(QJsonObject{{u"meta"_s, QJsonObject{{u"status"_s, 404}}}}, 404);
        return Reply::json(sampleClassroomHistory());
    });

    struct Store
    {
        QMutex lock;
        QList<QByteArray> images;
    };
    auto store = std::make_shared<Store>();
    service.route("POST", kUploadPath, [store, &service](const RecordedRequest &request) {
        const FormPart *pic = request.part("pic");
        if (!pic || !pic->isFile || pic->data.isEmpty() || pic->data.size() > kMaxUploadBytes)
            return arrayEnvelope(1, u"no picture"_s);
        QMutexLocker locker(&store->lock);
        if (store->images.size() >= kMaxStoredImages)
            store->images.removeFirst();
        store->images.append(pic->data);
        const QString url = service.baseUrl().toString() + kImagePrefix + QString::number(store->images.size() - 1);
        return arrayEnvelope(0, QString(), QJsonValue(QJsonObject{{u"image_url"_s, url}}));
    });
    service.route("GET", kImagePrefix + u"*"_s, [store](const RecordedRequest &request) {
        bool ok = false;
        const qsizetype index = request.path.mid(kImagePrefix.size()).toLongLong(&ok);
        QMutexLocker locker(&store->lock);
        if (!ok || index < 0 || index >= store->images.size())
            return Reply::empty(404);
        return Reply::text(store->images.at(index), "image/png");
    });
}

} // namespace devservice
