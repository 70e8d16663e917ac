#include "devservice/DevService.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "support/MainLoopWatchdog.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTest>

using namespace Qt::StringLiterals;
using devservice::DevService;
using devservice::Reply;
using devservice::Script;

namespace {

// How each endpoint is asked, as the system asks it.
struct Endpoint
{
    const char *name;
    QString path;
    QByteArray method;
};

QList<Endpoint> endpoints()
{
    using namespace zdr::service;
    return {
        {"login", loginPath(), "POST"},
        {"logout", logoutPath(), "GET"},
        {"update check", updateCheckPath() + u"mac/1.0/226/update/"_s, "GET"},
        {"home tabs", homeTabsPath(), "GET"},
        {"connection info", connectInfoPath() + u"123/connect_info/"_s, "GET"},
        {"board history", classroomCachePath(), "GET"},
        {"image upload", classroomImageUploadPath(), "POST"},
        {"knowledge list", knowledgeListPath(), "GET"},
        {"knowledge list v2", knowledgeListV2Path(), "GET"},
        {"practice detail", practiceDetailPath(), "POST"},
        {"practice submit", practiceSubmitPath(), "POST"},
        {"practice records", practiceRecordListPath(), "GET"},
        {"practice delete", practiceRecordDeletePath(), "PUT"},
        {"practice result", practiceResultPath(), "GET"},
    };
}

// A reply nested far deeper than any reply of the service, within the endpoint's size bound.
QByteArray deepReply(qint64 maxBytes)
{
    const int depth = int(std::min<qint64>(200000, maxBytes / 2 - 1));
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

class TestReplyBudgets : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> service;
    std::unique_ptr<ZDRNetworkingManager> net;
    QObject context;

    struct Outcome
    {
        bool done = false;
        bool succeeded = false;
        ZDRError error;
    };

    void request(const QString &path, const QByteArray &method, int waitMs, Outcome *out)
    {
        auto outcome = std::make_shared<Outcome>();
        auto success = [outcome](ZDRNetTask *, const QJsonValue &) { outcome->done = outcome->succeeded = true; };
        auto failure = [outcome](ZDRNetTask *, const ZDRError &e) {
            outcome->done = true;
            outcome->error = e;
        };
        if (method == "POST")
            net->post(path, {}, &context, success, failure);
        else if (method == "PUT")
            net->put(path, {}, &context, success, failure);
        else
            net->get(path, {}, &context, success, failure);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, waitMs);
        *out = *outcome;
    }

private slots:
    void initTestCase()
    {
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    }

    void init()
    {
        service = std::make_unique<DevService>();
        QVERIFY(service->listen());
        qputenv("ZDR_SERVICE_URL", service->baseUrl().toString().toUtf8());
        net = std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>());
    }

    void cleanup()
    {
        net.reset();
        service.reset();
        qunsetenv("ZDR_SERVICE_URL");
    }

    void everyEndpointHasABudgetOfAFewMiB()
    {
        for (const Endpoint &e : endpoints()) {
            const ZDRReplyBudget budget = ZDRNetworkingManager::replyBudgetFor(QUrl(u"https://h.example"_s + e.path));
            QVERIFY2(budget.maxBytes >= 16 * 1024 && budget.maxBytes <= 8 * 1024 * 1024, e.name);
            QVERIFY2(budget.deadlineMs > 0 && budget.deadlineMs <= 180000, e.name);
        }
        // The lesson's record and its board history share a prefix; each has its own bound.
        const auto record = ZDRNetworkingManager::replyBudgetFor(
            QUrl(zdr::service::connectInfoPath() + u"5/connect_info/"_s));
        const auto history = ZDRNetworkingManager::replyBudgetFor(QUrl(zdr::service::classroomCachePath()));
        QVERIFY(history.maxBytes > record.maxBytes);
    }

    // Each endpoint with replies that a broken or hostile service could send: each ends in a
    // bounded time, as a failure of the service (or, for the trickle, a time-out), and the main
    // loop never stands still for longer than a frame or so.
    void badRepliesEndInTimeWithoutFreezing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("kind");
        for (const Endpoint &e : endpoints()) {
            for (const char *kind : {"oversized", "declared oversized", "deep", "trickle", "html 500", "html 200",
                                     "broken json"}) {
                QTest::addRow("%s, %s", e.name, kind) << e.path << e.method << QString::fromLatin1(kind);
            }
        }
    }
    void badRepliesEndInTimeWithoutFreezing()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, method);
        QFETCH(QString, kind);
        const QString routePath = QUrl(path).path();
        const ZDRReplyBudget budget = ZDRNetworkingManager::replyBudgetFor(QUrl(routePath));
        // A short deadline for the trickle; the size bounds stay those of the endpoints.
        if (kind == u"trickle"_s) {
            net->setReplyBudgetPolicy([](const QUrl &url) {
                ZDRReplyBudget b = ZDRNetworkingManager::replyBudgetFor(url);
                b.deadlineMs = 400;
                return b;
            });
        }
        qint64 expectedCode = kZDRTransportBadJSON;
        if (kind == u"oversized"_s) {
            // No length is declared: only counting the bytes as they come stops it (1 GiB would
            // otherwise be read whole).
            service->script(routePath, Script::unbounded(qint64(1) << 30));
            expectedCode = kZDRTransportTooLarge;
        } else if (kind == u"declared oversized"_s) {
            // The length alone tells: the reply fails before its body (which trickles) arrives.
            const QByteArray body(int(budget.maxBytes + 1), ' ');
            service->route("*", routePath, [body](const auto &) { return Reply::text(body, "application/json"); });
            service->script(routePath, Script::trickle(1000));
            expectedCode = kZDRTransportTooLarge;
        } else if (kind == u"deep"_s) {
            const QByteArray body = deepReply(budget.maxBytes);
            service->route("*", routePath, [body](const auto &) { return Reply::text(body, "application/json"); });
        } else if (kind == u"trickle"_s) {
            // A byte every 50 ms: never silent long enough for the 40 s silence time-out.
            service->route("*", routePath, [](const auto &) {
                return devservice::objectEnvelope(0, QJsonObject{{u"pad"_s, QString(200, u'x')}});
            });
            service->script(routePath, Script::trickle(50));
            expectedCode = kZDRTransportTimedOut;
        } else if (kind == u"html 500"_s) {
            service->script(routePath, Script::html(500));
            expectedCode = kZDRTransportHTTPStatus;
        } else if (kind == u"html 200"_s) {
            service->script(routePath, Script::html(200));
        } else {
            service->script(routePath, Script::badJson());
        }

        MainLoopWatchdog watchdog;
        QElapsedTimer clock;
        clock.start();
        Outcome o;
        request(path, method, 30000, &o);
        QVERIFY(o.done);
        QVERIFY(!o.succeeded);
        QCOMPARE(o.error.code, expectedCode);
        // A service that answers badly is not a network fault; a reply that never ends is.
        QCOMPARE(o.error.isServiceFailure(), expectedCode != kZDRTransportTimedOut);
        // Long before a bad reply could end by itself: the trickled one takes over 10 s to arrive
        // whole, the others never end.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(watchdog.longestTurnMs() < MainLoopWatchdog::kFreezeMs, qPrintable(QString::number(watchdog.longestTurnMs())));
    }

    // A reply just inside the largest bound arrives whole, parsed away from the main loop.
    void aLargeAllowedReplyParsesWithoutFreezing()
    {
        const QString path = zdr::service::classroomCachePath();
        const qint64 bound = ZDRNetworkingManager::replyBudgetFor(QUrl(path)).maxBytes;
        QByteArray body = R"({"meta":{"status":0},"data":[)";
        const QByteArray item = R"({"id":12345,"t":"line","p":[1.5,2.5,3.5,4.5]})";
        int count = 0;
        while (body.size() + item.size() + 8 < bound) {
            body += (count++ ? "," : "") + item;
        }
        body += "]}";
        service->route("GET", path, [body](const auto &) { return Reply::text(body, "application/json"); });
        MainLoopWatchdog watchdog;
        auto got = std::make_shared<QJsonValue>();
        net->get(path, {}, &context, [got](ZDRNetTask *, const QJsonValue &v) { *got = v; }, {});
        QTRY_VERIFY_WITH_TIMEOUT(got->isObject(), 30000);
        QCOMPARE(got->toObject().value(u"data"_s).toArray().size(), count);
        QVERIFY2(watchdog.longestTurnMs() < MainLoopWatchdog::kFreezeMs, qPrintable(QString::number(watchdog.longestTurnMs())));
    }

    // A request cancelled (or whose caller went) while its reply is parsed elsewhere calls nothing.
    void aCancelDuringTheParseCallsNothing()
    {
        const QString path = zdr::service::practiceDetailPath();
        const QByteArray body = QJsonDocument(QJsonObject{{u"meta"_s, QJsonObject{{u"status"_s, 0}}},
                                                          {u"data"_s, QString(1024 * 1024, u'x')}})
                                    .toJson(QJsonDocument::Compact);
        service->route("*", path, [body](const auto &) { return Reply::text(body, "application/json"); });
        int calls = 0;
        auto *caller = new QObject;
        QPointer<ZDRNetTask> task = net->post(
            path, {}, caller, [&](ZDRNetTask *, const QJsonValue &) { ++calls; }, [&](ZDRNetTask *, const ZDRError &) { ++calls; });
        QVERIFY(task);
        // Runs after the client's own handler, which has handed the body to a worker by then.
        connect(task->networkReply(), &QNetworkReply::finished, this, [&] {
            QVERIFY(task->isFinished());
            delete caller;
        });
        QTRY_VERIFY(task.isNull());
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestReplyBudgets)
#include "tst_replybudgets.moc"
