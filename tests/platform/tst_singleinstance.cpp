// One instance per user: the lock, the request of a later start, and what a killed instance
// leaves behind. Every case has a runtime folder of its own.
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <future>
#include <memory>

using namespace Qt::StringLiterals;
using platform::SingleInstance;
using Claim = SingleInstance::Claim;

namespace {

constexpr char kName[] = "ZDRTutorMacTest";
constexpr int kWaitMs = 30000;

struct Asked
{
    Claim claim;
    bool answered;
};

// A later start, on a thread of its own: it blocks while the running instance answers in this
// thread's event loop.
std::future<Asked> askFromAnotherStart(int timeoutMs = SingleInstance::kActivateTimeoutMs)
{
    return std::async(std::launch::async, [timeoutMs] {
        SingleInstance later(QString::fromLatin1(kName));
        bool answered = false;
        const Claim c = later.claimOrActivateRunning(&answered, timeoutMs);
        return Asked{c, answered};
    });
}

// Runs the event loop until the later start has its answer.
Asked waitFor(std::future<Asked> &asked)
{
    (void)QTest::qWaitFor([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          kWaitMs);
    return asked.get();
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_runtime;

private slots:
    void init()
    {
        m_runtime = std::make_unique<QTemporaryDir>();
        QVERIFY(m_runtime->isValid());
        QVERIFY(QFile::setPermissions(m_runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
    }
    void cleanup() { m_runtime.reset(); }

    void aLaterStartAsksTheRunningOne()
    {
        SingleInstance first(QString::fromLatin1(kName));
        QCOMPARE(first.claim(), Claim::First);
        QCOMPARE(first.claim(), Claim::First); // holding it already
        QVERIFY(first.listen());
        QCOMPARE(QFileInfo(first.socketPath()).absolutePath(), m_runtime->path());
        QCOMPARE(SingleInstance(QString::fromLatin1(kName)).claim(), Claim::RunningElsewhere);
        // Another name is another application.
        QCOMPARE(SingleInstance(u"OtherApplication"_s).claim(), Claim::First);

        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        auto asked = askFromAnotherStart();
        const Asked result = waitFor(asked);
        QCOMPARE(result.claim, Claim::RunningElsewhere);
        QVERIFY(result.answered);
        QCOMPARE(activated.size(), 1);

        // Whatever else reaches the socket asks for nothing.
        QLocalSocket stranger;
        stranger.connectToServer(first.socketPath());
        QVERIFY(stranger.waitForConnected(kWaitMs));
        stranger.write(QByteArray(SingleInstance::kMaxRequestBytes * 2, 'x') + '\n');
        QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QLocalSocket::UnconnectedState, kWaitMs);
        QCOMPARE(activated.size(), 1);
    }

    // The running instance is still starting (it holds the lock but does not listen yet): the
    // later start waits for it.
    void aLaterStartWaitsForTheSocket()
    {
        SingleInstance first(QString::fromLatin1(kName));
        QCOMPARE(first.claim(), Claim::First);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        auto asked = askFromAnotherStart();
        QVERIFY(asked.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout);
        QVERIFY(first.listen());
        const Asked result = waitFor(asked);
        QCOMPARE(result.claim, Claim::RunningElsewhere);
        QVERIFY(result.answered);
        QCOMPARE(activated.size(), 1);
    }

    // An instance that holds the lock but never answers turns the later start away in the end.
    void aLaterStartGivesUpOnAnInstanceThatDoesNotAnswer()
    {
        SingleInstance first(QString::fromLatin1(kName));
        QCOMPARE(first.claim(), Claim::First);
        auto asked = askFromAnotherStart(300);
        const Asked result = waitFor(asked);
        QCOMPARE(result.claim, Claim::RunningElsewhere);
        QVERIFY(!result.answered);
    }

    // An instance that ends while the later start waits leaves it the way: the later one runs.
    void aLaterStartRunsWhenTheRunningOneEnds()
    {
        auto first = std::make_unique<SingleInstance>(QString::fromLatin1(kName));
        QCOMPARE(first->claim(), Claim::First);
        auto asked = askFromAnotherStart();
        first.reset();
        const Asked result = waitFor(asked);
        QCOMPARE(result.claim, Claim::First);
        QVERIFY(!result.answered);
    }

    // kill -9 leaves the socket file behind and ends the lock with the process: the next start
    // is the running instance, and the one after it asks that one.
    void aKilledInstanceLeavesNothingInTheWay()
    {
        QProcess killed;
        killed.start(QCoreApplication::applicationFilePath(), {u"--hold"_s});
        QVERIFY(killed.waitForStarted());
        QByteArray out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += killed.readAllStandardOutput();
                return out.contains('\n') || killed.state() == QProcess::NotRunning;
            },
            kWaitMs));
        QCOMPARE(out, QByteArray("listening\n"));
        SingleInstance next(QString::fromLatin1(kName));
        QCOMPARE(next.claim(), Claim::RunningElsewhere);
        killed.kill();
        QVERIFY(killed.waitForFinished(kWaitMs));
        QVERIFY(QFileInfo::exists(next.socketPath()));

        QCOMPARE(next.claim(), Claim::First);
        QVERIFY(next.listen());
        QSignalSpy activated(&next, &SingleInstance::activationRequested);
        auto asked = askFromAnotherStart();
        const Asked result = waitFor(asked);
        QVERIFY(result.answered);
        QCOMPARE(activated.size(), 1);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) {
        // The instance that the test kills.
        SingleInstance instance(QString::fromLatin1(kName));
        if (instance.claim() != Claim::First || !instance.listen())
            return 1;
        std::puts("listening");
        std::fflush(stdout);
        return app.exec();
    }
    TestSingleInstance t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_singleinstance.moc"
