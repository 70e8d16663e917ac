// The whiteboard dispatch as a lesson meets it: the byte stream of the TCP connection, in chunks
// whose size the input chooses, read by the socket manager's own frame reader and handed to its
// dispatch (handshake, notices, acknowledgements, the UDP channel's start, whiteboard messages with
// reassembly and de-duplication), with a delegate that reads what the lesson reads and builds the
// board records of the messages. Nothing leaves the process: there is no socket, and host names
// are not looked up.

#include "classroom/whiteboard/ZDRWBBoardRecord.h"
#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "classroom/whiteboard/ZDRWBSocketManagerDelegate.h"
#include "platform/AppPaths.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRLogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

namespace {
class ReadingDelegate : public ZDRWBSocketManagerDelegate
{
public:
    size_t seen = 0;
    void read(const QJsonObject &b)
    {
        seen += size_t(zj::int64(b, "code"_L1)) + size_t(zj::text(b, "role"_L1).size())
                + size_t(zj::text(b, "message"_L1).size()) + size_t(zj::array(b, "roles"_L1).size())
                + size_t(zj::number(b, "canvas_width"_L1) > 0) + size_t(zj::number(b, "begin_time"_L1) > 0);
    }
    void onWBSocketJoinChannel(const QString &c) override { seen += size_t(c.size()); }
    void onWBSocketDidConnect(const QJsonObject &b) override { read(b); }
    void onWBSocketDidReady(const QJsonObject &b) override { read(b); }
    void onWBSocketDidReadyAck(const QJsonObject &b) override { read(b); }
    void onWBSocketDidMessage(const QJsonObject &b) override { read(b); }
    void onWBSocketDidCompleteMessage(const ZDRWBCompleteMessage &m) override
    {
        if (auto element = zj::parseObject(m.text.toUtf8())) {
            if (auto record = ZDRWBBoardRecord::fromElement(*element, 0.5, ZDRWBBoardRecord::kLiveDefaultLineWidth))
                seen += size_t(record->canvasId);
        }
    }
    void onWBSocketDidLeave(const QJsonObject &b) override { read(b); }
    void onWBSocketDidLeaveAck(const QJsonObject &b) override { read(b); }
    void onWBSocketDidNotify(const QJsonObject &b) override { read(b); }
    void onWBSocketDidClassBegin(const QJsonObject &b) override { read(b); }
    void onWBSocketDidClassEnd(const QJsonObject &b) override { read(b); }
    void onWBSocketDidJoinAck(const QJsonObject &b) override { read(b); }
    void onWBSocketDidReaceiveRole(const QJsonObject &b) override { read(b); }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The manager's timers want an event dispatcher; the loop itself never runs.
    static QCoreApplication app(*argc, *argv);
    // Every received body is logged: the log goes to a folder that cannot be made, so that the
    // lines are dropped instead of filling the disk.
    const QString blocker = QDir::temp().filePath(u"zdr-fuzz-wbframe-%1"_s.arg(QCoreApplication::applicationPid()));
    QFile f(blocker);
    if (f.open(QIODevice::WriteOnly))
        f.close();
    std::atexit([] {
        QFile::remove(QDir::temp().filePath(u"zdr-fuzz-wbframe-%1"_s.arg(QCoreApplication::applicationPid())));
    });
    platform::AppPaths::setDocumentsDirForTesting(blocker + u"/Documents"_s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the chunk size (1..256), so that splits at every position get explored.
    const qsizetype chunk = qsizetype(data[0]) + 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    ZDRWBSocketManager manager;
    manager.setHostLookupForTesting([](const QString &, std::function<void(const QList<QHostAddress> &)>) {});
    ReadingDelegate delegate;
    manager.setDelegate(&delegate);
    for (qsizetype pos = 0; pos < stream.size(); pos += chunk)
        manager.receiveForTesting(stream.sliced(pos, qMin(chunk, stream.size() - pos)));
    // The log writer frees the lines of this input before the next one: an input whose blocks are
    // all freed again is not followed by a leak check of the whole heap, which took most of the
    // time of every run.
    ZDRLogManager::shareZDRLogManager().waitForWrites();
    return 0;
}
