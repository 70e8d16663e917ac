// The lesson's whiteboard history and the whiteboard image upload.
//
// History: GET <history prefix><tutor record id>/cache/ answers the lesson's board as the
// whiteboard server recorded it, in the "tcp" form: a "ready" with the canvas size, then every
// element drawn in the lesson, the teacher's and the pupil's. Upload: a multipart POST with the
// file part "pic" answers the array envelope with an "image_url" under this service, where GET
// serves the bytes back. With a state folder the pictures are kept in it ("images/<n>"), so that
// a board's pictures still load after a restart; their numbers are never used twice.

#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LoginEndpoints.h"
#include "devservice/WhiteboardServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {
const QString kHistoryPrefix = u"/wb/tutor/whiteboard_cache"_s;
const QString kUploadPath = u"/wb/tutor/image_upload"_s;
const QString kImagePrefix = u"/dev/classroom/images/"_s;
constexpr qsizetype kMaxUploadBytes = 8 * 1024 * 1024;
constexpr qint64 kMaxStoredImages = 64;

// The uploaded pictures by number: in memory, or as files of the state folder.
class ImageStore
{
public:
    explicit ImageStore(const QString &dir) : m_dir(dir)
    {
        if (m_dir.isEmpty() || !QDir().mkpath(m_dir))
            m_dir.clear();
        for (const QString &name : QDir(m_dir).entryList(QDir::Files)) {
            bool ok = false;
            const qint64 n = name.toLongLong(&ok);
            if (ok && n >= m_next)
                m_next = n + 1;
        }
    }

    qint64 add(const QByteArray &bytes)
    {
        const qint64 n = m_next++;
        if (m_dir.isEmpty()) {
            m_memory.insert({n, bytes});
            if (qint64(m_memory.size()) > kMaxStoredImages)
                m_memory.erase(m_memory.begin());
            return n;
        }
        QSaveFile file(path(n));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes);
            file.commit();
        }
        QFile::remove(path(n - kMaxStoredImages));
        return n;
    }

    std::optional<QByteArray> get(qint64 n) const
    {
        if (m_dir.isEmpty()) {
            const auto it = m_memory.find(n);
            return it == m_memory.end() ? std::nullopt : std::optional<QByteArray>(it->second);
        }
        QFile file(path(n));
        if (n < 0 || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.read(kMaxUploadBytes);
    }

private:
    QString path(qint64 n) const { return QDir(m_dir).filePath(QString::number(n)); }

    QString m_dir;
    qint64 m_next = 0;
    std::map<qint64, QByteArray> m_memory;
};

} // namespace

void registerClassroomHistoryEndpoints(DevService &service)
{
    service.route("GET", kHistoryPrefix + u"*"_s, guarded(service, Envelope::Object, [&service](const RecordedRequest &request) {
        if (!request.path.endsWith(u"/cache/"_s))
            return Reply::json(QJsonObject{{u"meta"_s, QJsonObject{{u"status"_s, 404}}}}, 404);
        const QString tutorRecordId = request.path.mid(kHistoryPrefix.size()).chopped(int(u"/cache/"_s.size()));
        const QJsonArray items = classroomWhiteboardServer(service)->lessonHistory(tutorRecordId);
        return Reply::json(QJsonObject{{u"meta"_s, QJsonObject{{u"status"_s, 0}, {u"msg"_s, QString()}}},
                                       {u"data_protocol"_s, u"tcp"_s},
                                       {u"data"_s, QJsonObject{{u"items"_s, items}}}});
    }));

    auto store = std::make_shared<ImageStore>(service.statePath(u"images"_s));
    service.route("POST", kUploadPath, guarded(service, Envelope::Array, [store, &service](const RecordedRequest &request) {
        const FormPart *pic = request.part("pic");
        if (!pic || !pic->isFile || pic->data.isEmpty() || pic->data.size() > kMaxUploadBytes)
            return arrayEnvelope(1, u"no picture"_s);
        const qint64 n = store->add(pic->data);
        const QString url = service.baseUrl().toString() + kImagePrefix + QString::number(n);
        return arrayEnvelope(0, QString(), QJsonValue(QJsonObject{{u"image_url"_s, url}}));
    }));
    service.route("GET", kImagePrefix + u"*"_s, [store](const RecordedRequest &request) {
        bool ok = false;
        const qint64 n = request.path.mid(kImagePrefix.size()).toLongLong(&ok);
        const std::optional<QByteArray> bytes = ok ? store->get(n) : std::nullopt;
        if (!bytes)
            return Reply::empty(404);
        return Reply::text(*bytes, "image/png");
    });
}

} // namespace devservice
