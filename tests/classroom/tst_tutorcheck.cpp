/*
 * Tests the tutor connection-info check against a local dev service. Each test starts a fresh
 * service, points the client at it through ZDR_SERVICE_URL and installs a networking manager whose
 * reachability is faked. Every ask goes through the singleton's checkAndResolveConnInfoAvalable
 * with an Asker delegate that records each callback. A test then waits for the first outcome and
 * checks its kind, its contents and, where needed, the requests the service recorded. Data-driven
 * cases cover refusal codes, missing network, and transport and service failures; two more cover
 * overlapping asks and a delegate deleted before its reply.
 */
#include "classroom/ZDRTutorCheck.h"
#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/WhiteboardServer.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "support/MainLoopWatchdog.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using devservice::DevService;

// QFETCH and addColumn need the optional script type registered as a metatype, so the failure
// table can hold either a script or no script.
Q_DECLARE_METATYPE(std::optional<devservice::Script>)

namespace {
// Delegate that keeps every callback in the list for its kind, in arrival order.
class Asker : public QObject, public ZDRTutorCheckDelegate
{
public:
    QList<QVariantMap> netStatus;
    QList<QVariantMap> errors;
    QList<std::shared_ptr<ZDRWBConnectionInfoModel>> successes;
    // Sums all three lists, so waiting for 1 waits for whichever callback comes first; the test
    // then checks which list holds it.
    int outcomes() const { return int(netStatus.size() + errors.size() + successes.size()); }
    void onWBNetStatus(const QVariantMap &s) override { netStatus.append(s); }
    void onWBPrepareInfoError(const QVariantMap &r) override { errors.append(r); }
    void onWBPrepareInfoSuccess(const std::shared_ptr<ZDRWBConnectionInfoModel> &m) override { successes.append(m); }
};
} // namespace

class TestTutorCheck : public QObject
{
    Q_OBJECT
    std::unique_ptr<DevService> service;
    // Non-owning pointer to the fake inside the manager that init installs; it is valid only while
    // that manager stays installed.
    platform::FakeReachability *reach = nullptr;

    // The check is one shared instance across all tests, so state such as connInfoModel carries
    // over from one test to the next.
    ZDRTutorCheck *check() { return ZDRTutorCheck::ZDRTutorCheckInstance(); }

private slots:
    void initTestCase()
    {
        // Installed once for the whole run, so every test keeps its secrets in memory.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    }

    void init()
    {
        service = std::make_unique<DevService>();
        // The service must be listening before baseUrl is read; the URL is then exported so the
        // check's requests reach this service.
        QVERIFY(service->listen());
        devservice::registerClassroomEndpoints(*service);
        qputenv("ZDR_SERVICE_URL", service->baseUrl().toString().toUtf8());
        auto fake = std::make_unique<platform::FakeReachability>();
        reach = fake.get();
        ZDRNetworkingManager::setInstanceForTesting(std::make_unique<ZDRNetworkingManager>(std::move(fake)));
        // Status 2 lets requests go out; the no-network test shows that 0, and a fresh fake that
        // was never set, both stop them.
        reach->setStatus(2);
    }

    void cleanup()
    {
        ZDRNetworkingManager::setInstanceForTesting(nullptr);
        service.reset();
        qunsetenv("ZDR_SERVICE_URL");
    }

    void lessonRecordFromTheService()
    {
        // The client's path prefix must equal the service's, or requestsTo below would look up a
        // path the client never hit.
        QCOMPARE(zdr::service::connectInfoPath(), devservice::connectInfoPath());
        Asker asker;
        check()->checkAndResolveConnInfoAvalable(nullptr, u"123"_s, &asker);
        QTRY_COMPARE(asker.outcomes(), 1);
        QCOMPARE(asker.successes.size(), 1);
        const auto m = asker.successes.first();
        WhiteboardServer *wb = devservice::classroomWhiteboardServer(*service);
        QCOMPARE(m->host, wb->host());
        QCOMPARE(m->port, wb->tcpPort());
        QCOMPARE(m->teacherId, 7);
        QCOMPARE(m->sessionId, u"dev-session-123"_s);
        QCOMPARE(m->heartbeat, 5.0);
        QCOMPARE(check()->connInfoModel(), m);

        // The request path is the prefix plus the id plus "connect_info/"; for "123" that is the
        // prefix followed by "123/connect_info/".
        const auto requests = service->requestsTo(devservice::connectInfoPath() + u"123/connect_info/"_s);
        QCOMPARE(requests.size(), 1);
        const devservice::RecordedRequest &r = requests.first();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.param(u"preorder_id"_s).value_or(QString()), u"123"_s);
        QCOMPARE(r.param(u"platform"_s).value_or(QString()), u"mac"_s);
        // For these keys only presence is checked, not their values.
        for (const QString &key : {u"install_id"_s, u"version"_s, u"imei"_s})
            QVERIFY2(r.param(key).has_value(), qPrintable(key));
    }

    void preorderIdIsOnePathSegment()
    {
        // The id is percent-encoded into one path segment, so "a/../b?c" becomes "a%2F..%2Fb%3Fc"
        // and cannot climb the path or start a query.
        QCOMPARE(ZDRTutorCheck::connectInfoRequestPath(u"a/../b?c"_s),
                 zdr::service::connectInfoPath() + u"a%2F..%2Fb%3Fc/connect_info/"_s);
        Asker asker;
        check()->checkAndResolveConnInfoAvalable(nullptr, u"x/y"_s, &asker);
        QTRY_COMPARE(asker.outcomes(), 1);
        // The service echoes the id as "dev-session-<id>", so "x/y" arrived whole as one id.
        QCOMPARE(asker.successes.first()->sessionId, u"dev-session-x/y"_s);
    }

    // An id of "refuse-<status>" makes the service answer with that status. The rows show which
    // codes get fixed text, which one passes on the server's submsg, and which report the code
    // alone.
    void refusals_data()
    {
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("201") << qint64(201)
                             << QVariantMap{{u"code"_s, 201},
                                            {u"msg"_s, u"您的账号正在另一处辅导"_s},
                                            {u"submsg"_s, u"如非本人操作，您的密码可能已经泄漏，建议修改密码"_s}};
        QTest::newRow("203") << qint64(203)
                             << QVariantMap{{u"code"_s, 203}, {u"msg"_s, u"Oh, My God!老师刚刚下线了"_s}, {u"submsg"_s, u""_s}};
        QTest::newRow("300 carries the server's message")
            << qint64(300) << QVariantMap{{u"code"_s, 300}, {u"msg"_s, u""_s}, {u"submsg"_s, u"老师暂时无法上课"_s}};
        QTest::newRow("202 code alone") << qint64(202) << QVariantMap{{u"code"_s, 202}};
        QTest::newRow("307 code alone") << qint64(307) << QVariantMap{{u"code"_s, 307}};
    }
    void refusals()
    {
        QFETCH(qint64, status);
        QFETCH(QVariantMap, expected);
        Asker asker;
        check()->checkAndResolveConnInfoAvalable(nullptr, u"refuse-"_s + QString::number(status), &asker);
        QTRY_COMPARE(asker.outcomes(), 1);
        QCOMPARE(asker.errors.size(), 1);
        QVariantMap got = asker.errors.first();
        // Both codes are turned into qint64, so the map comparison depends only on the number, not
        // on the integer type each side stored.
        got[u"code"_s] = got.value(u"code"_s).toLongLong();
        expected[u"code"_s] = expected.value(u"code"_s).toLongLong();
        QCOMPARE(got, expected);
    }

    void noNetworkMakesNoRequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("not reachable") << 0;
        QTest::newRow("not yet determined") << -1;
    }
    void noNetworkMakesNoRequest()
    {
        QFETCH(int, status);
        // A fresh fake is never given a status, which is the "not yet determined" row; row 0
        // replaces it again with an explicit 0.
        ZDRNetworkingManager::setInstanceForTesting(
            std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>()));
        if (status == 0) {
            auto fake = std::make_unique<platform::FakeReachability>();
            fake->setStatus(0);
            ZDRNetworkingManager::setInstanceForTesting(std::make_unique<ZDRNetworkingManager>(std::move(fake)));
        }
        Asker asker;
        check()->checkAndResolveConnInfoAvalable(nullptr, u"123"_s, &asker);
        // Compared straight after the call with no waiting, so the "nonet" report arrives before
        // checkAndResolveConnInfoAvalable returns.
        QCOMPARE(asker.netStatus, (QList<QVariantMap>{{{u"NetStatus"_s, u"nonet"_s}}}));
        QCOMPARE(asker.outcomes(), 1);
        // No request of any kind reached the service.
        QVERIFY(service->requests().isEmpty());
    }

    // Every failure ends the wait in a bounded time with its own text: the network's when no
    // answer came, the service's when the answer was of no use; the main loop never stands still.
    void failuresAreReportedInTime_data()
    {
        QTest::addColumn<std::optional<devservice::Script>>("script");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("msg");
        using devservice::Script;
        const QString service = u"服务器异常"_s;
        const QString network = u"网络异常, 请检查网络"_s;
        // Failures where no usable answer arrived (dropped or trickling) use the transport code
        // and the network text; the other rows use the service code and text.
        QTest::newRow("dropped") << std::optional(Script::resetConnection()) << ZDRTutorCheck::kTransportFailureCode << network;
        QTest::newRow("trickle") << std::optional(Script::trickle(100)) << ZDRTutorCheck::kTransportFailureCode << network;
        QTest::newRow("HTTP 500") << std::optional(Script::serverError()) << ZDRTutorCheck::kServiceFailureCode << service;
        QTest::newRow("HTML 502") << std::optional(Script::html(502)) << ZDRTutorCheck::kServiceFailureCode << service;
        QTest::newRow("HTML 200") << std::optional(Script::html(200)) << ZDRTutorCheck::kServiceFailureCode << service;
        QTest::newRow("broken json") << std::optional(Script::badJson()) << ZDRTutorCheck::kServiceFailureCode << service;
        // The body is meant to run to 1 << 30 bytes, that is 1 GiB; it must end as a service
        // failure, not be read to the end.
        QTest::newRow("oversized") << std::optional(Script::unbounded(qint64(1) << 30))
                                   << ZDRTutorCheck::kServiceFailureCode << service;
        // With no script, the route below answers status 0 with an empty tutor_info, which has no
        // host or port and so gets the unusable-reply code.
        QTest::newRow("status 0 without host and port") << std::optional<Script>() << ZDRTutorCheck::kUnusableReplyCode
                                                        << service;
    }
    void failuresAreReportedInTime()
    {
        QFETCH(std::optional<devservice::Script>, script);
        QFETCH(qint64, code);
        QFETCH(QString, msg);
        const QString path = devservice::connectInfoPath() + u"55/connect_info/"_s;
        if (script)
            service->script(path, *script);
        else
            service->route("GET", path, [](const auto &) {
                return devservice::objectEnvelope(0, QJsonObject{{u"tutor_info"_s, QJsonObject{}}});
            });
        // A short overall deadline, so that the trickling reply ends within the test.
        if (script && script->kind == devservice::Script::Kind::Trickle) {
            // Keeps the default budget for each URL and changes only its overall deadline, to 1000
            // ms.
            ZDRNetworkingManager::ZDRNetManagerInstance()->setReplyBudgetPolicy([](const QUrl &url) {
                ZDRReplyBudget budget = ZDRNetworkingManager::replyBudgetFor(url);
                budget.deadlineMs = 1000;
                return budget;
            });
        }
        // Records the longest single turn of the main loop during the ask; it must stay under
        // kFreezeMs.
        MainLoopWatchdog watchdog;
        Asker asker;
        check()->checkAndResolveConnInfoAvalable(nullptr, u"55"_s, &asker);
        QTRY_COMPARE(asker.outcomes(), 1);
        QCOMPARE(asker.errors.size(), 1);
        QCOMPARE(asker.errors.first().value(u"code"_s).toLongLong(), code);
        QCOMPARE(asker.errors.first().value(u"msg"_s).toString(), msg);
        QVERIFY2(watchdog.longestTurnMs() < MainLoopWatchdog::kFreezeMs, qPrintable(QString::number(watchdog.longestTurnMs())));
    }

    void eachReplyGoesToItsAsker()
    {
        // Only id 1 is delayed, so the first ask is answered after the second. Each asker still
        // gets its own session id, so replies are matched to their request, not to the order they
        // arrive.
        service->script(devservice::connectInfoPath() + u"1/connect_info/"_s, devservice::Script::delay(150));
        Asker first, second;
        check()->checkAndResolveConnInfoAvalable(nullptr, u"1"_s, &first);
        check()->checkAndResolveConnInfoAvalable(nullptr, u"2"_s, &second);
        QTRY_COMPARE(first.outcomes(), 1);
        QTRY_COMPARE(second.outcomes(), 1);
        QCOMPARE(first.successes.first()->sessionId, u"dev-session-1"_s);
        QCOMPARE(second.successes.first()->sessionId, u"dev-session-2"_s);
    }

    void askerThatIsGoneGetsNothing()
    {
        service->script(devservice::connectInfoPath() + u"3/connect_info/"_s, devservice::Script::delay(100));
        // The asker is deleted while its delayed ask is pending. A later ask must still complete
        // normally; a callback into the freed asker would touch freed memory.
        auto *gone = new Asker;
        check()->checkAndResolveConnInfoAvalable(nullptr, u"3"_s, gone);
        delete gone;
        Asker later;
        check()->checkAndResolveConnInfoAvalable(nullptr, u"4"_s, &later);
        QTRY_COMPARE(later.outcomes(), 1);
        QCOMPARE(later.successes.first()->sessionId, u"dev-session-4"_s);
    }
};

// Runs the tests without a GUI but with an event loop, which the QTRY waits need to deliver
// replies.
QTEST_GUILESS_MAIN(TestTutorCheck)
#include "tst_tutorcheck.moc"
