// The whiteboard server's messages as the lesson reads them: the byte stream of the TCP connection,
// in chunks whose size the input chooses, read by the socket manager's frame reader and dispatched to
// the lesson session, the socket manager's delegate in a lesson, which reads every body (codes,
// roles, the canvas size, the clock, the notices, the teacher's comings and goings) and hands the
// board's messages and the "ready" scale to the board document, wired as the lesson window wires
// them. Nothing leaves the process: there is no socket, and host names are not looked up.
//
// Property: the canvas size the session keeps is finite and positive once named, and every record the board
// keeps holds finite numbers.

#include "BoardRecordChecks.h"
#include "classroom/ZDRLessonSession.h"
#include "classroom/whiteboard/ZDRWBBoardDocument.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRLogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
QString blockerPath()
{
    return QDir::temp().filePath(u"zdr-fuzz-lessonmessages-%1"_s.arg(QCoreApplication::applicationPid()));
}

const auto kNoLookup = [](const QString &, std::function<void(const QList<QHostAddress> &)>) {};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // The lesson logs what it reads: into a folder that cannot be made, so that the lines are dropped.
    QFile f(blockerPath());
    if (f.open(QIODevice::WriteOnly))
        f.close();
    std::atexit([] { QFile::remove(blockerPath()); });
    platform::AppPaths::setDocumentsDirForTesting(blockerPath() + u"/Documents"_s);
    platform::Defaults::setStandardForTesting(std::make_unique<platform::Defaults>(blockerPath() + u"/defaults.ini"_s));
    platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    auto reachability = std::make_unique<platform::FakeReachability>();
    reachability->setStatus(2);
    ZDRNetworkingManager::setInstanceForTesting(std::make_unique<ZDRNetworkingManager>(std::move(reachability)));
    // What the session sends goes through the shared manager, which is never connected.
    ZDRWBSocketManager::ZDRWBSocketManagerInstance()->setHostLookupForTesting(kNoLookup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype chunk = qsizetype(data[0]) + 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    {
        ZDRLessonSession session;
        ZDRWBBoardDocument board;
        board.setBackingScaleForTesting(1 + qint64(data[0] & 1));
        board.setBoardWidth(1000);
        QObject::connect(&session, &ZDRLessonSession::readied, &board,
                         [&board](const QJsonObject &body) { (void)board.parseReadyPackage(body); });
        QObject::connect(&session, &ZDRLessonSession::boardMessage, &board, [&](const QString &text) {
            const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
            if (!doc.isObject())
                return;
            const bool replayed = session.isCacheCompleted();
            const ZDRWBBoardDocument::Live live = board.readLive(doc.object(), replayed);
            if (live.record) {
                if (!isFinite(*live.record))
                    std::abort();
                board.keep(live.record, replayed);
            }
        });
        ZDRWBSocketManager manager;
        manager.setHostLookupForTesting(kNoLookup);
        manager.setDelegate(&session);
        for (qsizetype pos = 0; pos < stream.size(); pos += chunk)
            manager.receiveForTesting(stream.sliced(pos, qMin(chunk, stream.size() - pos)));
        // 0 until a "join_ack" names it.
        if (!std::isfinite(session.serverWidth()) || !std::isfinite(session.serverHeight())
            || session.serverWidth() < 0 || session.serverHeight() < 0)
            std::abort();
        manager.setDelegate(nullptr);
    }
    // Calls the session posted to itself went with it; the log writer frees this input's lines
    // before the next one, so that no leak check of the whole heap follows every input.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ZDRLogManager::shareZDRLogManager().waitForWrites();
    return 0;
}
