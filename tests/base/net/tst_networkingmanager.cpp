/*
 * Runs ZDRNetworkingManager and the service configuration against a DevService in this process,
 * one test at a time: host role routing, the ZDR_SERVICE_URL override, the user agent, default
 * parameters, the Authorization header, connections opened ahead, transport failures,
 * cancellation, multipart uploads, the reactive signals, reachability and downloads. init() starts
 * a fresh service, points the override at it and only then builds the manager, so every host
 * manager's base URL is that service. Requests report through Outcome's or SignalEvents'
 * callbacks, and the tests wait on them with QTRY. roundTrip() sends /ping as a barrier: once it
 * returns, everything sent before it has reached the service.
 */
#include "devservice/DevService.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/RtcEngine.h"
#include "platform/SecretStore.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using devservice::DevService;
using devservice::Reply;
using devservice::Script;

namespace {

// Counts the callbacks of one request and keeps the last reply or error. The callbacks capture
// `this`, so an Outcome must outlive its request, or the request must finish or be cancelled
// before the Outcome goes.
struct Outcome
{
    int successes = 0;
    int failures = 0;
    QJsonValue reply;
    ZDRError error;

    // Each success overwrites `reply`, so after several calls only the last reply is kept;
    // `successes` tells how many calls there were.
    ZDRNetworkingManager::Success onSuccess()
    {
        return [this](ZDRNetTask *, const QJsonValue &r) {
            ++successes;
            reply = r;
        };
    }
    ZDRNetworkingManager::Failure onFailure()
    {
        return [this](ZDRNetTask *, const ZDRError &e) {
            ++failures;
            error = e;
        };
    }
    // True after the first call of either callback; it cannot tell one call from several, so tests
    // that need exactly one compare the counts as well.
    bool done() const { return successes + failures > 0; }
};

// What one subscription has seen. A stream ends either with a completion or with an error, so
// `ended()` is true on either; the tests then check which of the two happened.
struct SignalEvents
{
    QList<QJsonValue> values;
    QList<ZDRError> errors;
    int completions = 0;
    bool ended() const { return completions > 0 || !errors.isEmpty(); }
};

// Subscribes with value, error and completion handlers that append to `events`. The returned
// handle may be dropped: the subscription then lasts until `context` is destroyed, as
// reactiveSubscriberContextEndsItsSubscription relies on.
ZDRSubscription record(const ZDRSignal<QJsonValue> &signal, QObject *context, SignalEvents *events)
{
    return signal.subscribe(
        context, [events](const QJsonValue &v) { events->values << v; },
        [events](const ZDRError &e) { events->errors << e; }, [events] { ++events->completions; });
}

// Records every status handed to resolveNetStatus. The QObject base lets the manager notice the
// delegate's destruction, which reachabilityIsPostedAndHandedToTheOneDelegate checks through
// `delegate()` becoming null.
class Delegate : public QObject, public ZDRNetManagerDelegate
{
public:
    QList<qint64> statuses;
    void resolveNetStatus(qint64 status) override { statuses << status; }
};

} // namespace

class TestNetworkingManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> service;
    // Owns the FakeReachability that `reach` points into; `reach` is valid only while `net` lives
    // and dangles between cleanup() and the next init().
    std::unique_ptr<ZDRNetworkingManager> net;
    platform::FakeReachability *reach = nullptr;
    // The caller context passed to most requests; it lives as long as the test object, so it never
    // cuts a request off, unlike the short-lived owners some tests delete on purpose.
    QObject context;

    QString path(const char *p) const { return QString::fromLatin1(p); }

    // A request that finishes proves that everything sent before it was seen by the service.
    void roundTrip()
    {
        Outcome o;
        // QTRY_VERIFY turns the event loop until the reply arrives, or fails after its default
        // timeout of five seconds.
        net->get(u"/ping"_s, {}, &context, o.onSuccess(), o.onFailure());
        QTRY_VERIFY(o.done());
        QCOMPARE(o.successes, 1);
    }

private slots:
    void initTestCase()
    {
        // Installs an in-memory SecretStore once for the whole run, before any manager or token
        // operation.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    }

    void init()
    {
        // A new service per test, so routes, scripts and recorded requests from one test never
        // reach the next.
        service = std::make_unique<DevService>();
        QVERIFY(service->listen());
        // Must be set before the manager is built: managersAreListedInCreationOrderOnTheOverride
        // expects every host manager's base URL to equal this service's URL.
        qputenv("ZDR_SERVICE_URL", service->baseUrl().toString().toUtf8());
        // The "*" method matches any verb; a status 0 envelope with an empty object is what
        // roundTrip() expects as success.
        service->route("*", u"/ping"_s, [](const auto &) { return devservice::objectEnvelope(0, QJsonObject()); });
        // Answers with the method it received, so tests can see which verb reached the route.
        service->route("*", u"/echo"_s, [](const devservice::RecordedRequest &r) {
            return devservice::objectEnvelope(0, QJsonObject{{u"method"_s, QString::fromLatin1(r.method)}});
        });
        // A fake so that tests drive reachability with setStatus() instead of the system's network
        // state.
        auto fake = std::make_unique<platform::FakeReachability>();
        reach = fake.get();
        net = std::make_unique<ZDRNetworkingManager>(std::move(fake));
        // Every test starts without a token; authorizationGoesOnlyToTheService expects the header
        // to be present but empty at first.
        ZDRAppUtils::ZDRUtilsInstance()->deleteJSONWebToken();
    }

    void cleanup()
    {
        // The manager goes before the service; from here until the next init() `reach` points at
        // freed memory.
        net.reset();
        service.reset();
        // Cleared so tests that read the built-in hosts, or set their own value, start with no
        // override.
        qunsetenv("ZDR_SERVICE_URL");
    }

    // Rows pair a URL with the manager it must be routed to. The rows show that a whiteboard path
    // wins over a statistics path in the same URL, that a path found only in the query still
    // counts, and that an absolute URL on another host is routed by its path.
    void routingPicksTheHostRole_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("role");
        using namespace zdr::service;
        QTest::newRow("none") << loginPath() << "api";
        QTest::newRow("stat") << activityLogUploadPath() << "stat";
        QTest::newRow("wb") << practiceDetailPath() << "wb";
        QTest::newRow("both goes to wb") << activityLogUploadPath() + u"?next="_s + homeTabsPath() << "wb";
        QTest::newRow("entry in a query the caller wrote") << u"/x?p="_s + connectInfoPath() << "wb";
        QTest::newRow("absolute URL elsewhere") << u"https://elsewhere.example"_s + knowledgeListPath() << "wb";
        QTest::newRow("api result path") << practiceResultPath() << "api";
    }
    void routingPicksTheHostRole()
    {
        QFETCH(QString, url);
        QFETCH(QString, role);
        // QHash::value returns nullptr for an unknown role, so a misspelt role in the table fails
        // the comparison instead of passing.
        const QHash<QString, ZDRConnectionManager *> byRole{{u"api"_s, net->commonManager()},
                                                            {u"stat"_s, net->staticManager()},
                                                            {u"wb"_s, net->whiteboardManager()}};
        QCOMPARE(net->chooseSuitableManager(url), byRole.value(role));
    }

    // Expects exactly five managers in this order, each on the service's URL with a 40000 ms
    // timeout, and ten whiteboard ports.
    void managersAreListedInCreationOrderOnTheOverride()
    {
        const QList<ZDRConnectionManager *> expected{net->commonManager(), net->staticManager(),
                                                     net->searchManager(), net->whiteboardManager(),
                                                     net->liveManager()};
        QCOMPARE(net->localManagers(), expected);
        for (ZDRConnectionManager *m : expected) {
            QCOMPARE(m->baseURL(), service->baseUrl());
            QCOMPARE(m->timeoutMs(), 40000);
        }
        QCOMPARE(net->whiteboardPortArray().size(), 10);
    }

    // Plain http is accepted only for loopback addresses, including any 127.x.y.z and ::1, and for
    // the name localhost; https is accepted for any host; other schemes and URLs with user
    // credentials are refused.
    void serviceOverrideAcceptsPlainHttpOnlyOnLoopback_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ipv4 loopback") << "http://127.0.0.1:8765" << true;
        QTest::newRow("other loopback") << "http://127.1.2.3:1" << true;
        QTest::newRow("localhost") << "http://localhost:8765/" << true;
        QTest::newRow("ipv6 loopback") << "http://[::1]:8765" << true;
        QTest::newRow("http elsewhere") << "http://192.168.1.5:8765" << false;
        QTest::newRow("http name") << "http://devbox.example" << false;
        QTest::newRow("https anywhere") << "https://staging.example" << true;
        QTest::newRow("other scheme") << "ftp://127.0.0.1" << false;
        QTest::newRow("credentials") << "http://u:p@127.0.0.1" << false;
    }
    void serviceOverrideAcceptsPlainHttpOnlyOnLoopback()
    {
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        qputenv("ZDR_SERVICE_URL", value.toUtf8());
        // The override exists exactly when the value is accepted; a refused value makes apiHostURL
        // fall back to the built-in API host compared on the next line.
        QCOMPARE(zdr::service::serviceOverride().has_value(), accepted);
        const QString api = zdr::service::apiHostURL();
        QCOMPARE(api == u"https://api.zandoro.com"_s, !accepted);
        // No trailing slash even when the accepted value had one, as in the "localhost" row.
        QVERIFY(!api.endsWith(u'/'));
        qunsetenv("ZDR_SERVICE_URL");
        // Read right after unsetting: the host functions read the environment at each call, so the
        // built-in whiteboard host returns at once.
        QCOMPARE(zdr::service::whiteboardHostURL(), u"https://wb.zandoro.com"_s);
    }

    // The audio/video server follows the override like the host roles, as a WebSocket address.
    void avServerFollowsTheOverride_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("url");
        // Rows show the mapping: http becomes ws, https becomes wss, "/janus" is appended once
        // even after a trailing slash, and no override or a refused one gives the built-in server.
        QTest::newRow("none") << QString() << u"wss://rtc.zandoro.com/janus"_s;
        QTest::newRow("loopback") << u"http://127.0.0.1:8765"_s << u"ws://127.0.0.1:8765/janus"_s;
        QTest::newRow("trailing slash") << u"http://localhost:8765/"_s << u"ws://localhost:8765/janus"_s;
        QTest::newRow("https") << u"https://staging.example"_s << u"wss://staging.example/janus"_s;
        QTest::newRow("refused") << u"http://192.168.1.5:8765"_s << u"wss://rtc.zandoro.com/janus"_s;
    }
    void avServerFollowsTheOverride()
    {
        QFETCH(QString, value);
        QFETCH(QString, url);
        // An empty value in the table stands for no override at all, which is not the same as an
        // empty variable.
        if (value.isEmpty())
            qunsetenv("ZDR_SERVICE_URL");
        else
            qputenv("ZDR_SERVICE_URL", value.toUtf8());
        QCOMPARE(zdr::service::avServerURL(), url);
        qunsetenv("ZDR_SERVICE_URL");
    }

    // The ICE servers follow the override as the audio/video server does: the development service's
    // TURN server on that host, over UDP and TCP, with credentials; the service's own otherwise.
    void iceServersFollowTheOverride_data()
    {
        // The expected host of every ICE entry: the override's host when it is accepted, the
        // built-in TURN host otherwise.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("turnHost");
        QTest::newRow("none") << QString() << u"turn.zandoro.com"_s;
        QTest::newRow("loopback") << u"http://127.0.0.2:8765"_s << u"127.0.0.2"_s;
        QTest::newRow("refused") << u"http://192.168.1.5:8765"_s << u"turn.zandoro.com"_s;
    }
    void iceServersFollowTheOverride()
    {
        QFETCH(QString, value);
        QFETCH(QString, turnHost);
        if (value.isEmpty())
            qunsetenv("ZDR_SERVICE_URL");
        else
            qputenv("ZDR_SERVICE_URL", value.toUtf8());
        // The list is read while the override is set; the variable is cleared at once so a failing
        // QVERIFY below cannot leave it behind for later tests.
        const QList<zdr::service::IceServer> servers = zdr::service::avIceServers();
        qunsetenv("ZDR_SERVICE_URL");
        QSet<QString> transports;
        for (const zdr::service::IceServer &server : servers) {
            const std::optional<platform::RtcIceUrl> url = platform::parseIceUrl(server.url);
            QVERIFY2(url, qPrintable(server.url));
            QCOMPARE(url->host, turnHost);
            // STUN entries are checked only for their host; credentials and transports are
            // required of TURN entries alone.
            if (url->scheme == u"stun"_s)
                continue;
            QVERIFY2(url->scheme == u"turn"_s || url->scheme == u"turns"_s, qPrintable(server.url));
            QVERIFY(!server.username.isEmpty() && !server.credential.isEmpty());
            // Recorded as scheme and transport, for example "turn/udp", so the checks below need
            // both a UDP and a TCP TURN entry.
            transports << url->scheme + u'/' + url->transport;
        }
        QVERIFY(transports.contains(u"turn/udp"_s));
        QVERIFY(transports.contains(u"turn/tcp"_s));
    }

    // A tab's path is a path on the "wb" host, whatever its text: nothing glued onto the host can
    // name another one.
    void tabPathsStayOnTheHost_data()
    {
        // Each row pairs the text given to pageOnHost with the path expected after the host. Text
        // without a leading slash gets one, so "@…", "." or ":8443" can only become part of the
        // path, never user info, a longer host name or a port; text that already begins with "//"
        // stays a path on the host.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("page");
        QTest::newRow("path and query") << u"/home/pages/courses?tab=1#top"_s << u"/home/pages/courses?tab=1#top"_s;
        QTest::newRow("no slash") << u"home"_s << u"/home"_s;
        QTest::newRow("at sign") << u"@evil.example/x"_s << u"/@evil.example/x"_s;
        QTest::newRow("dot") << u".evil.example/x"_s << u"/.evil.example/x"_s;
        QTest::newRow("network path") << u"//evil.example/x"_s << u"//evil.example/x"_s;
        QTest::newRow("port") << u":8443/x"_s << u"/:8443/x"_s;
    }
    void tabPathsStayOnTheHost()
    {
        QFETCH(QString, path);
        QFETCH(QString, page);
        const QUrl host(zdr::service::whiteboardHostURL());
        // Joins the whiteboard host and the tab's path; the result must be a valid URL whose fully
        // encoded text is exactly the host followed by the expected page.
        const QUrl url = zdr::service::pageOnHost(host.toString(), path);
        QVERIFY(url.isValid());
        QCOMPARE(url.toString(QUrl::FullyEncoded), host.toString() + page);
        // Read back as the web engine reads the text, it names the same host.
        QVERIFY(zdr::service::isSameOrigin(QUrl(url.toString(QUrl::FullyEncoded)), host));
        // The result must also count as a service URL, the check that decides whether service-only
        // treatment applies.
        QVERIFY(zdr::service::isServiceURL(url));
    }

    // The user agent is a comma-separated list whose connection field is "wifi" for reachability
    // status 1 or 2 and empty for 0 or the undetermined -1; every other field is fixed, so two
    // strings cover all cases.
    void userAgentFollowsReachabilityAtCreation()
    {
        ZDRAppUtils *u = ZDRAppUtils::ZDRUtilsInstance();
        const QString head = u"iOS,"_s + QSysInfo::prettyProductName() + u',' + u->installId() + u','
                             + u->appVersion() + u",Apple,MAC,,"_s;
        const QString tail = u",,,,quendraMac,,,cn_zandoro_tutor_Mac_AppleStore,226"_s;
        const QString unreachable = head + tail;
        const QString reachable = head + u"wifi"_s + tail;
        QCOMPARE(net->constructUserAgent(), unreachable); // not determined yet
        QVERIFY(!net->canConnect());

        // Status 2 and status 1 both give "wifi": the field only tells reachable from unreachable.
        reach->setStatus(2);
        QCOMPARE(net->constructUserAgent(), reachable);
        reach->setStatus(1);
        QCOMPARE(net->constructUserAgent(), reachable);
        reach->setStatus(0);
        QCOMPARE(net->constructUserAgent(), unreachable);

        // The host managers were made before the first report; one made later carries "wifi".
        reach->setStatus(2);
        // The ping goes through a manager made before any status report, so its agent still has
        // the empty field although the status is now 2: a manager's agent is fixed when it is
        // made.
        roundTrip();
        QCOMPARE(QString::fromUtf8(service->requestsTo(u"/ping"_s).value(0).header("User-Agent")), unreachable);
        // A manager made now takes the current agent, and the manager appends it to the end of
        // localManagers().
        ZDRConnectionManager *later = net->createManagerWithHost(service->baseUrl().toString());
        QCOMPARE(QString::fromUtf8(later->defaultHeader("User-Agent").value()), reachable);
        QCOMPARE(net->localManagers().last(), later);
    }

    void defaultParametersAreAddedOnlyWhereAbsent()
    {
        // The three defaults added to every request, with "mac" as the platform value.
        QCOMPARE(net->validatedParameters().keys(), (QStringList{u"install_id"_s, u"platform"_s, u"version"_s}));
        QCOMPARE(net->validatedParameters().value(u"platform"_s), u"mac"_s);

        Outcome get, post;
        // The caller's "platform" must win over the default, and a value with &, =, +, a space and
        // a non-ASCII character must come back unchanged after encoding.
        net->get(u"/echo"_s, {{u"platform"_s, u"ios"_s}, {u"q"_s, u"a&b=c+d 中"_s}}, &context, get.onSuccess(),
                 get.onFailure());
        net->post(u"/echo"_s, {{u"version"_s, u"9"_s}}, &context, post.onSuccess(), post.onFailure());
        QTRY_VERIFY(get.done() && post.done());
        const auto requests = service->requestsTo(u"/echo"_s);
        QCOMPARE(requests.size(), 2);
        // The two requests may reach the service in either order, so each is picked by its method.
        const auto &g = requests[0].method == "GET" ? requests[0] : requests[1];
        const auto &p = requests[0].method == "POST" ? requests[0] : requests[1];
        QCOMPARE(g.param(u"platform"_s), u"ios"_s);
        QCOMPARE(g.param(u"q"_s), u"a&b=c+d 中"_s);
        QCOMPARE(g.param(u"install_id"_s), ZDRAppUtils::ZDRUtilsInstance()->installId());
        QCOMPARE(g.param(u"version"_s), ZDRAppUtils::ZDRUtilsInstance()->appVersion());
        // GET carries every parameter in the query with no body; the POST below sends a form body
        // and no query.
        QVERIFY(g.body.isEmpty());
        QCOMPARE(p.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(p.param(u"version"_s), u"9"_s);
        QCOMPARE(p.param(u"platform"_s), u"mac"_s);
        QVERIFY(p.query.isEmpty());
    }

    void authorizationGoesOnlyToTheService()
    {
        roundTrip();
        // Before any token is saved the header is still sent, with an empty value.
        auto first = service->requestsTo(u"/ping"_s).value(0);
        QVERIFY(first.hasHeader("Authorization"));
        QCOMPARE(first.header("Authorization"), QByteArray());

        // The token is saved as a JSON object and the header carries only the "token" field's
        // value, with no prefix.
        ZDRAppUtils::ZDRUtilsInstance()->saveJSONWebToken(QStringLiteral(R"({"token":"tok-1"})"));
        service->clearRequests();
        roundTrip();
        QCOMPARE(service->requestsTo(u"/ping"_s).value(0).header("Authorization"), QByteArray("tok-1"));

        // The same service under another host name is another host: no token goes there.
        service->clearRequests();
        Outcome o;
        // The same server under "localhost" instead of its address is another host, so the token
        // must not go there.
        QUrl other = service->baseUrl();
        other.setHost(u"localhost"_s);
        other.setPath(u"/ping"_s);
        net->get(other.toString(), {}, &context, o.onSuccess(), o.onFailure());
        QTRY_VERIFY(o.done());
        QCOMPARE(o.successes, 1);
        QVERIFY(!service->requestsTo(u"/ping"_s).value(0).hasHeader("Authorization"));

        // A redirect elsewhere is not followed with the token; one within the service is.
        service->clearRequests();
        // The redirect points at that other host: the request fails with the refused code and the
        // redirected request never arrives, while the first request, which went to the service,
        // did carry the token.
        QUrl target = other;
        service->route("GET", u"/redirect"_s, [target](const auto &) {
            return Reply::empty(302).withHeader("Location", target.toString().toUtf8());
        });
        Outcome redirected;
        net->get(u"/redirect"_s, {}, &context, redirected.onSuccess(), redirected.onFailure());
        QTRY_VERIFY(redirected.done());
        QCOMPARE(redirected.error.code, qint64(kZDRTransportRefused));
        QCOMPARE(service->requestsTo(u"/redirect"_s).value(0).header("Authorization"), QByteArray("tok-1"));
        QCOMPARE(service->requestsTo(u"/ping"_s).size(), 0);
        // A relative Location stays on the service: it is followed, it succeeds, and the token
        // goes with it.
        service->route("GET", u"/redirect-home"_s, [](const auto &) {
            return Reply::empty(302).withHeader("Location", "/ping");
        });
        Outcome home;
        net->get(u"/redirect-home"_s, {}, &context, home.onSuccess(), home.onFailure());
        QTRY_VERIFY(home.done());
        QCOMPARE(home.successes, 1);
        QCOMPARE(service->requestsTo(u"/ping"_s).value(0).header("Authorization"), QByteArray("tok-1"));

        // After logout every manager sends the empty value again.
        ZDRAppUtils::ZDRUtilsInstance()->deleteJSONWebToken();
        // Cleared so the checks below read only the request sent after the token was deleted.
        service->clearRequests();
        roundTrip();
        QVERIFY(service->requestsTo(u"/ping"_s).value(0).hasHeader("Authorization"));
        QCOMPARE(service->requestsTo(u"/ping"_s).value(0).header("Authorization"), QByteArray());
    }

    // The connections opened ahead of a sign-in go to the service's hosts only, carry nothing
    // before the requests, and then carry them: the requests open no connection of their own.
    void connectionsOpenedAheadCarryTheRequests()
    {
        // `wire` plays the service at raw TCP level so each connection's bytes can be seen;
        // `elsewhere` is a host outside the service list and must never get a connection.
        QTcpServer wire, elsewhere;
        QVERIFY(wire.listen(QHostAddress::LocalHost));
        QVERIFY(elsewhere.listen(QHostAddress::LocalHost));
        // With the override on `wire`, every service host is that one address and port.
        const QString base = u"http://127.0.0.1:%1"_s.arg(wire.serverPort());
        qputenv("ZDR_SERVICE_URL", base.toUtf8());
        // The bytes read on each accepted socket. The lambdas capture it by reference, which holds
        // because they run only within this test, while `wire` and the sockets exist.
        QHash<QTcpSocket *, QByteArray> received;
        connect(&wire, &QTcpServer::newConnection, &wire, [&] {
            while (QTcpSocket *socket = wire.nextPendingConnection()) {
                received.insert(socket, {});
                // Every request's head is answered: Qt may send the second request after the first
                // over one connection when that one is free before another is open.
                connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
                    QByteArray &bytes = received[socket];
                    // Counts complete request heads before and after the read and answers once for
                    // each new one. For example, if one read brings the rest of one head and all
                    // of another, the count goes from 0 to 2 and two replies are written.
                    const qsizetype heads = bytes.count("\r\n\r\n");
                    bytes += socket->readAll();
                    for (qsizetype n = bytes.count("\r\n\r\n"); n > heads; --n)
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
                });
            }
        });
        // A separate manager, built after the override was set so its hosts are `wire`.
        ZDRNetworkingManager ahead(std::make_unique<platform::FakeReachability>());
        const QString update = base + u"/client/version/mac/1/226/update/"_s;
        // Three targets: one on the `elsewhere` port, the update URL on `wire`, and the login path
        // resolved against the service; only the last two may be opened.
        ahead.connectAhead({u"http://127.0.0.1:%1/update/"_s.arg(elsewhere.serverPort()), update,
                            zdr::service::loginPath()});
        // Both requests go to this one host here (the service's hosts are separate), and Qt hands a
        // pre-connection to an open idle connection of its host: on loopback the first one can be
        // open before the second is asked for, so one or two are open ahead, never more.
        QTRY_VERIFY(!received.isEmpty());

        Outcome check, login;
        ahead.get(update, {}, &context, check.onSuccess(), check.onFailure());
        ahead.post(zdr::service::loginPath(), {{u"telephone_num"_s, u"13800138000"_s}}, &context, login.onSuccess(),
                   login.onFailure());
        QTRY_VERIFY(check.done() && login.done());
        QCOMPARE(check.successes + login.successes, 2);
        // At most two connections: the requests went over the connections already open and opened
        // none of their own.
        QVERIFY(received.size() <= 2);
        // Nothing went over a connection ahead of its request, and each request went once.
        const QByteArray updateLine = "GET /client/version/mac/1/226/update/", loginLine = "POST /api/passport/login ";
        QByteArray all;
        for (const QByteArray &bytes : std::as_const(received)) {
            // Each connection's bytes are either nothing or start with one of the two request
            // lines, so nothing was written on a connection before its request.
            QVERIFY2(bytes.isEmpty() || bytes.startsWith(updateLine) || bytes.startsWith(loginLine), bytes.left(80));
            all += bytes;
        }
        QCOMPARE(all.count(updateLine), 1);
        QCOMPARE(all.count(loginLine), 1);
        // Nobody accepts on `elsewhere`, so any connection to it would still be pending here.
        QVERIFY(!elsewhere.hasPendingConnections());
        qDeleteAll(received.keys());
    }

    // Rows give a scripted answer and the outcome the plain callbacks must report. A non-zero API
    // status in an object or array envelope still reaches the success callback on this path; empty
    // bodies, HTTP 500, a wrong content type, bad JSON and a dropped connection fail in the
    // transport domain with their own codes, the last one with Qt's own RemoteHostClosedError.
    void plainRepliesAndFailures_data()
    {
        QTest::addColumn<int>("kind"); // Script::Kind
        QTest::addColumn<qint64>("status");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        const QString transport = QString::fromLatin1(kZDRTransportErrorDomain);
        QTest::newRow("object status N is a reply") << int(Script::Kind::ObjectStatus) << qint64(1) << true << QString() << qint64(0);
        QTest::newRow("array status N is a reply") << int(Script::Kind::ArrayStatus) << qint64(3) << true << QString() << qint64(0);
        QTest::newRow("empty 200") << int(Script::Kind::Empty200) << qint64(0) << false << transport << qint64(kZDRTransportEmptyReply);
        QTest::newRow("500") << int(Script::Kind::ServerError500) << qint64(0) << false << transport << qint64(kZDRTransportHTTPStatus);
        QTest::newRow("wrong content type") << int(Script::Kind::WrongContentType) << qint64(0) << false << transport << qint64(kZDRTransportContentType);
        QTest::newRow("bad json") << int(Script::Kind::BadJson) << qint64(0) << false << transport << qint64(kZDRTransportBadJSON);
        QTest::newRow("dropped connection") << int(Script::Kind::ResetConnection) << qint64(0) << false << transport
                                            << qint64(QNetworkReply::RemoteHostClosedError);
    }
    void plainRepliesAndFailures()
    {
        QFETCH(int, kind);
        QFETCH(qint64, status);
        QFETCH(bool, success);
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        service->script(u"/s"_s, Script{Script::Kind(kind), status, 0});
        Outcome o;
        net->get(u"/s"_s, {}, &context, o.onSuccess(), o.onFailure());
        QTRY_VERIFY(o.done());
        QCOMPARE(o.successes, success ? 1 : 0);
        QCOMPARE(o.failures, success ? 0 : 1);
        if (success) {
            // The status sits under "meta" in the object form and in the first element in the
            // array form.
            const QJsonObject head = o.reply.isArray() ? o.reply.toArray().at(0).toObject() : o.reply.toObject()[u"meta"_s].toObject();
            QCOMPARE(head[u"status"_s].toInteger(), status);
        } else {
            QCOMPARE(o.error.domain, domain);
            QCOMPARE(o.error.code, code);
            // Transport failures are never API errors and always carry a message to show.
            QVERIFY(!o.error.isApiError());
            QVERIFY(!o.error.message().isEmpty());
        }
        // Qt sends an idempotent request once more when the connection drops before any answer.
        QVERIFY(!service->requestsTo(u"/s"_s).isEmpty());
    }

    void aTimeOutFailsRatherThanPassingForACancel()
    {
        // /slow matches no host role, so it goes to the common manager, the one whose timeout is
        // lowered to 50 ms against a 2000 ms delay.
        service->script(u"/slow"_s, Script::delay(2000));
        net->commonManager()->setTimeoutMs(50);
        Outcome o;
        net->get(u"/slow"_s, {}, &context, o.onSuccess(), o.onFailure());
        QTRY_VERIFY(o.done());
        QCOMPARE(o.failures, 1);
        // The timeout must surface as its own timed-out code in the transport domain, not as a
        // cancellation, which would call no callback at all.
        QCOMPARE(o.error.code, qint64(kZDRTransportTimedOut));
        QCOMPARE(o.error.domain, QString::fromLatin1(kZDRTransportErrorDomain));
    }

    void jsonAsTextHtmlIsAccepted()
    {
        // Only the content type differs from a normal reply; the wrong-content-type row fails, so
        // text/html is among the accepted types.
        service->route("GET", u"/html"_s, [](const auto &) {
            return Reply::text(R"({"meta":{"status":0},"data":{"a":1}})", "text/html; charset=UTF-8");
        });
        Outcome o;
        net->get(u"/html"_s, {}, &context, o.onSuccess(), o.onFailure());
        QTRY_VERIFY(o.done());
        QCOMPARE(o.successes, 1);
        QCOMPARE(o.reply.toObject()[u"data"_s].toObject()[u"a"_s].toInt(), 1);
    }

    void cancelledOrOrphanedRequestsCallNothing()
    {
        // Both replies are held back 150 ms, so both requests are cancelled after sending and
        // before any answer.
        service->script(u"/slow"_s, Script::delay(150));
        Outcome cancelled, orphaned;
        QSignalSpy seen(service.get(), &DevService::requestReceived);
        // QPointer because the manager deletes tasks itself once they finish.
        QPointer<ZDRNetTask> task = net->get(u"/slow"_s, {}, &context, cancelled.onSuccess(), cancelled.onFailure());
        auto *caller = new QObject;
        QPointer<ZDRNetTask> second = net->post(u"/slow"_s, {}, caller, orphaned.onSuccess(), orphaned.onFailure());
        // Waits until the service has both requests, so the cancellations hit requests in flight
        // rather than unsent ones.
        QTRY_COMPARE(seen.size(), 2);
        task->cancel();
        delete caller; // its request is cancelled with it
        // cancel() may already have deleted the task, hence either condition.
        QVERIFY(task.isNull() || task->isCancelled());
        // A later request on the same service outlives the delayed answers.
        service->script(u"/later"_s, Script::delay(300));
        Outcome later;
        net->get(u"/later"_s, {}, &context, later.onSuccess(), later.onFailure());
        QTRY_VERIFY(later.done());
        QCOMPARE(cancelled.successes + cancelled.failures, 0);
        QCOMPARE(orphaned.successes + orphaned.failures, 0);
        QTRY_VERIFY(task.isNull() && second.isNull()); // released after finishing
    }

    void multipartPartsInOrderWithProgressEndingAtOne()
    {
        service->route("POST", u"/upload"_s, [](const auto &) { return devservice::objectEnvelope(0, QJsonObject()); });
        QList<double> progress;
        Outcome o;
        // 200 KiB of the byte 'i', compared in full after the service parses the body.
        const QByteArray image(200 * 1024, 'i');
        net->postWithFile(u"/upload"_s, {{u"b"_s, u"2"_s}, {u"a"_s, u"1"_s}}, image, u"pic"_s, QByteArray("amr-bytes"),
                          u"voice"_s, &context, [&](double f) { progress << f; }, o.onSuccess(), o.onFailure());
        QTRY_VERIFY(o.done());
        QCOMPARE(o.successes, 1);
        const auto r = service->requestsTo(u"/upload"_s).value(0);
        QVERIFY(r.isMultipart);
        QStringList names;
        for (const auto &p : r.parts)
            names << QString::fromUtf8(p.name);
        // Parameter fields come first in name order, the caller's and the defaults together ("b"
        // given before "a" still comes after it), then the image part and last the recording.
        QCOMPARE(names, (QStringList{u"a"_s, u"b"_s, u"install_id"_s, u"platform"_s, u"version"_s, u"pic"_s, u"voice"_s}));
        const auto *pic = r.part("pic");
        QCOMPARE(pic->fileName, QByteArray("pic"));
        // The image part is sent as image/jpeg and the recording as "amr"; each file name equals
        // its part name.
        QCOMPARE(pic->contentType, QByteArray("image/jpeg"));
        QCOMPARE(pic->data, image);
        QCOMPARE(r.part("voice")->fileName, QByteArray("voice"));
        QCOMPARE(r.part("voice")->contentType, QByteArray("amr"));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        // Progress never decreases and reaches 1.0 exactly once, as its last report.
        QCOMPARE(progress.count(1.0), 1);
    }

    // An "image_names" parameter replaces both the part name and the file name; a URL with
    // change_user_photo adds ".jpg" to the file name only; quotes, a backslash and a semicolon in
    // the name must read back unchanged from the parsed request.
    void multipartNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("imageName");
        QTest::addColumn<QByteArray>("expectedName");
        QTest::addColumn<QByteArray>("expectedFile");
        QTest::newRow("image_names wins") << u"/upload"_s << QVariantMap{{u"image_names"_s, u"X"_s}} << u"pic"_s
                                          << QByteArray("X") << QByteArray("X");
        QTest::newRow("user photo gets .jpg") << u"/upload?change_user_photo=1"_s << QVariantMap() << u"N"_s
                                              << QByteArray("N") << QByteArray("N.jpg");
        QTest::newRow("quotes and backslashes escaped") << u"/upload"_s << QVariantMap() << u"a\"b\\c;d"_s
                                                        << QByteArray(R"(a"b\c;d)") << QByteArray(R"(a"b\c;d)");
    }
    void multipartNames()
    {
        QFETCH(QString, url);
        QFETCH(QVariantMap, params);
        QFETCH(QString, imageName);
        QFETCH(QByteArray, expectedName);
        QFETCH(QByteArray, expectedFile);
        service->route("POST", u"/upload"_s, [](const auto &) { return devservice::objectEnvelope(0, QJsonObject()); });
        Outcome o;
        // The third argument is the image data, so the last part must contain exactly "jpeg".
        net->uploadImage(url, params, "jpeg", imageName, &context, o.onSuccess(), o.onFailure());
        QTRY_VERIFY(o.done());
        QCOMPARE(o.successes, 1);
        const auto r = service->requestsTo(u"/upload"_s).value(0);
        QCOMPARE(r.parts.last().name, expectedName);
        QCOMPARE(r.parts.last().fileName, expectedFile);
        QCOMPARE(r.parts.last().data, QByteArray("jpeg"));
    }

    void multipartEdgeForms()
    {
        service->route("POST", u"/upload"_s, [](const auto &) { return devservice::objectEnvelope(0, QJsonObject()); });
        // Empty image and no recording: a multipart body of the parameter fields alone.
        Outcome fieldsOnly;
        // An empty image is still an image: the body is multipart with only the three default
        // fields as parts.
        net->postWithFile(u"/upload"_s, {}, QByteArray(), u"pic"_s, std::nullopt, {}, &context, {},
                          fieldsOnly.onSuccess(), fieldsOnly.onFailure());
        QTRY_VERIFY(fieldsOnly.done());
        // Neither: a plain form POST.
        Outcome plain;
        // With neither image nor recording the request falls back to a plain form POST.
        net->postWithFile(u"/upload"_s, {}, std::nullopt, u"pic"_s, std::nullopt, {}, &context, {},
                          plain.onSuccess(), plain.onFailure());
        QTRY_VERIFY(plain.done());
        const auto r = service->requestsTo(u"/upload"_s);
        QCOMPARE(r.size(), 2);
        QVERIFY(r[0].isMultipart);
        QCOMPARE(r[0].parts.size(), 3);
        QVERIFY(!r[1].isMultipart);
        QCOMPARE(r[1].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

        // A name that would split the header is refused and nothing is sent.
        Outcome refused;
        // A CR LF in the part name is refused before sending: no task comes back, yet the failure
        // callback still runs with the refused code.
        QPointer<ZDRNetTask> t = net->uploadImage(u"/upload"_s, {}, "x", u"a\r\nX-Evil: 1"_s, &context,
                                                  refused.onSuccess(), refused.onFailure());
        QVERIFY(t.isNull());
        QTRY_VERIFY(refused.done());
        QCOMPARE(refused.error.code, qint64(kZDRTransportRefused));
        // An empty URL also gives no task, and empty callbacks are accepted.
        QVERIFY(net->postWithFile(QString(), {}, QByteArray("x"), u"p"_s, std::nullopt, {}, &context, {}, {}, {}).isNull());
        // The barrier shows the refused uploads sent nothing: the service still has only the first
        // two.
        roundTrip();
        QCOMPARE(service->requestsTo(u"/upload"_s).size(), 2);
    }

    // Each body is tried with GET, POST and PUT. Status 0 in an object gives its "data", an object
    // without "meta" gives its "data" too, and a non-zero status in either envelope form becomes
    // an API error with that code. The array form with "meta" gives its "data" only to POST; GET
    // and PUT deliver an undefined value for it.
    void reactiveFormsUnpackTheEnvelope_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonValue>("value"); // Undefined: no value but completion
        QTest::addColumn<qint64>("apiError"); // 0: none
        const QByteArray object = R"({"meta":{"status":0},"data":{"d":1}})";
        const QByteArray arrayMeta = R"([{"meta":{"status":0},"data":{"d":2}}])";
        const QByteArray arrayStatus = R"([{"status":3,"msg":"m"}])";
        const QJsonValue undefinedValue(QJsonValue::Undefined);
        for (const char *m : {"GET", "POST", "PUT"}) {
            const QString name = QString::fromLatin1(m);
            const bool isPost = name == u"POST"_s;
            QTest::addRow("%s object", m) << name << object << QJsonValue(QJsonObject{{u"d"_s, 1}}) << qint64(0);
            QTest::addRow("%s object status 202", m) << name << QByteArray(R"({"meta":{"status":202},"data":{}})")
                                                     << undefinedValue << qint64(202);
            QTest::addRow("%s no meta", m) << name << QByteArray(R"({"data":5})") << QJsonValue(5) << qint64(0);
            QTest::addRow("%s array with meta", m)
                << name << arrayMeta << (isPost ? QJsonValue(QJsonObject{{u"d"_s, 2}}) : undefinedValue) << qint64(0);
            QTest::addRow("%s array envelope status", m) << name << arrayStatus << undefinedValue << qint64(3);
        }
    }
    void reactiveFormsUnpackTheEnvelope()
    {
        QFETCH(QString, method);
        QFETCH(QByteArray, body);
        QFETCH(QJsonValue, value);
        QFETCH(qint64, apiError);
        service->route("*", u"/r"_s, [body](const auto &) { return Reply::text(body, "application/json"); });
        // Chooses the signal by the row's method; the request itself waits for the subscription
        // below.
        const ZDRSignal<QJsonValue> signal = method == u"GET"_s    ? net->signalGET(u"/r"_s)
                                             : method == u"POST"_s ? net->signalPOST(u"/r"_s)
                                                                   : net->signalPUT(u"/r"_s);
        SignalEvents ev;
        record(signal, &context, &ev);
        QVERIFY(ev.values.isEmpty() && !ev.ended()); // never synchronously
        QTRY_VERIFY(ev.ended());
        // The verb on the wire must match the signal chosen.
        QCOMPARE(service->requestsTo(u"/r"_s).value(0).method, method.toLatin1());
        if (apiError) {
            QCOMPARE(ev.errors.size(), 1);
            // API errors come in the network domain with the message the error type itself maps
            // the status to.
            QCOMPARE(ev.errors[0].domain, QString::fromLatin1(kZDRNetworkErrorDomain));
            QCOMPARE(ev.errors[0].code, apiError);
            QCOMPARE(ev.errors[0].message(), ZDRError::messageForStatus(apiError));
            QVERIFY(ev.values.isEmpty());
            // An error ends the stream alone: no completion follows it.
            QCOMPARE(ev.completions, 0);
        } else {
            QCOMPARE(ev.values.size(), 1);
            QCOMPARE(ev.values[0], value);
            QCOMPARE(ev.completions, 1);
        }
    }

    void reactiveBalanceMessage()
    {
        // A scripted status of 202 must produce exactly the text checked below, the same text
        // messageForStatus gives for that status.
        service->script(u"/r"_s, Script::objectStatus(202));
        SignalEvents ev;
        record(net->signalGET(u"/r"_s), &context, &ev);
        QTRY_VERIFY(ev.ended());
        QCOMPARE(ev.errors.value(0).message(), u"答疑学生余额不足"_s);
    }

    void reactiveTransportFailures()
    {
        // Transport failures on the reactive path keep the same domain and code as on the callback
        // path.
        service->script(u"/r"_s, Script::empty200());
        SignalEvents ev;
        record(net->signalPOST(u"/r"_s), &context, &ev);
        QTRY_VERIFY(ev.ended());
        QCOMPARE(ev.errors.value(0).domain, QString::fromLatin1(kZDRTransportErrorDomain));
        QCOMPARE(ev.errors.value(0).code, qint64(kZDRTransportEmptyReply));
    }

    // Checks three properties of signalGET in turn: no request until someone subscribes, one
    // request shared by every subscriber while it runs, and cancellation without resending once
    // the last subscriber leaves.
    void reactiveIsLazySharedAndCancellable()
    {
        service->route("*", u"/r"_s, [](const auto &) { return devservice::objectEnvelope(0, 7); });
        // Nobody subscribes: nothing is sent.
        {
            const auto unused = net->signalGET(u"/r"_s);
            // The barrier shows that merely creating the signal sent nothing.
            roundTrip();
            QCOMPARE(service->requestsTo(u"/r"_s).size(), 0);
        }
        // Two subscribers share one request; one who comes after the end hears nothing.
        {
            const auto shared = net->signalGET(u"/r"_s);
            SignalEvents a, b, late;
            record(shared, &context, &a);
            record(shared, &context, &b);
            QTRY_VERIFY(a.ended() && b.ended());
            QCOMPARE(a.values, QList<QJsonValue>{QJsonValue(7)});
            QCOMPARE(b.values, QList<QJsonValue>{QJsonValue(7)});
            // Subscribing after the end gets no replay and sends no second request: the count of
            // /r stays at one.
            record(shared, &context, &late);
            roundTrip();
            QCOMPARE(late.values.size() + late.completions + late.errors.size(), 0);
            QCOMPARE(service->requestsTo(u"/r"_s).size(), 1);
        }
        // The only subscriber leaves before the reply: cancelled, silent, and never sent again.
        service->clearRequests();
        // Held back 100 ms so the dispose below lands while the request is in flight.
        service->script(u"/r"_s, Script::delay(100));
        const auto cancelled = net->signalGET(u"/r"_s);
        SignalEvents gone, again;
        QSignalSpy seen(service.get(), &DevService::requestReceived);
        ZDRSubscription sub = record(cancelled, &context, &gone);
        QTRY_COMPARE(seen.size(), 1);
        sub.dispose();
        // Subscribing to the cancelled signal again neither hears anything nor sends the request
        // again.
        record(cancelled, &context, &again);
        // 200 ms is longer than the 100 ms delay, so the cancelled reply would have arrived before
        // /later finishes.
        service->script(u"/later"_s, Script::delay(200));
        Outcome later;
        net->get(u"/later"_s, {}, &context, later.onSuccess(), later.onFailure());
        QTRY_VERIFY(later.done());
        QCOMPARE(gone.values.size() + gone.completions + gone.errors.size(), 0);
        QCOMPARE(again.values.size() + again.completions + again.errors.size(), 0);
        QCOMPARE(service->requestsTo(u"/r"_s).size(), 1);
    }

    void reactiveSubscriberContextEndsItsSubscription()
    {
        service->script(u"/r"_s, Script::delay(100));
        auto *owner = new QObject;
        SignalEvents ev;
        QSignalSpy seen(service.get(), &DevService::requestReceived);
        record(net->signalGET(u"/r"_s), owner, &ev); // the handle is dropped: the signal runs on
        QTRY_COMPARE(seen.size(), 1);
        delete owner; // the last subscriber leaves: the request is cancelled
        service->script(u"/later"_s, Script::delay(200));
        Outcome later;
        net->get(u"/later"_s, {}, &context, later.onSuccess(), later.onFailure());
        QTRY_VERIFY(later.done());
        QCOMPARE(ev.values.size() + ev.completions + ev.errors.size(), 0);
    }

    void reachabilityIsPostedAndHandedToTheOneDelegate()
    {
        QVERIFY(reach->isMonitoring());
        // -1 is the undetermined status before the first report.
        QCOMPARE(net->reachabilityStatus(), -1);
        QList<qint64> posted;
        platform::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(kNCNetWorkChanged), &context, [&](const QVariant &o) { posted << o.toLongLong(); });
        reach->setStatus(2); // no delegate yet: posted all the same
        Delegate a, b;
        QObject notADelegate;
        net->setDelegate(&a);
        // The second call replaces the first delegate: `a` never hears anything, and `b` hears
        // only the status 0 that follows.
        net->setDelegate(&b);
        reach->setStatus(0);
        QCOMPARE(net->currentNetObserver(), 1);
        // The slot now holds an object that is not a delegate, so status 1 reaches nobody, not
        // even `b`.
        net->setDelegate(&notADelegate); // skipped silently
        reach->setStatus(1);
        QVERIFY(net->usingWWAN() && net->canConnect() && !net->usingWiFi());
        // Clears the delegate; status 2 below is posted but handed to no one.
        net->setDelegate(nullptr);
        reach->setStatus(2);
        {
            // Destroyed at the end of this block, after which the manager reports no delegate and
            // status 0 reaches nobody.
            auto gone = std::make_unique<Delegate>();
            net->setDelegate(gone.get());
        }
        QVERIFY(net->delegate() == nullptr); // weak
        reach->setStatus(0);
        // Every change since the observer was added is posted, whatever the delegate was at the
        // time.
        QCOMPARE(posted, (QList<qint64>{2, 0, 1, 2, 0}));
        QVERIFY(a.statuses.isEmpty());
        QCOMPARE(b.statuses, QList<qint64>{0});
        platform::NotificationCenter::defaultCenter().removeObserver(&context);
    }

    void systemReachabilityDeterminesAStatus()
    {
        // Whatever backend loads (or none), the first report comes from the event loop and is determined.
        auto system = platform::Reachability::createSystem();
        QSignalSpy changed(system.get(), &platform::Reachability::statusChanged);
        system->startMonitoring();
        // Still undetermined right after starting: the first status comes only from the event
        // loop.
        QCOMPARE(system->status(), -1);
        QVERIFY(changed.wait(5000));
        QVERIFY(system->status() >= 0);
        system->stopMonitoring();
    }

    void downloadsAreAtomicAndBounded()
    {
        service->route("GET", u"/file"_s, [](const auto &) { return Reply::text("new contents", "application/octet-stream"); });
        QTemporaryDir dir;
        const QString dest = dir.filePath(u"f.bin"_s);
        {
            QFile f(dest);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        // A fresh manager on the service's URL; downloads go through it directly.
        ZDRConnectionManager *manager = net->createManagerWithHost(service->baseUrl().toString());
        // The outer optional is set once the callback has run, the inner one only when it reported
        // an error.
        std::optional<std::optional<ZDRError>> result;
        // A failed transfer leaves the old file untouched.
        service->script(u"/file"_s, Script::serverError());
        manager->download(u"/file"_s, dest, &context, {}, [&](ZDRNetTask *, const QString &, const auto &e) { result = e; });
        QTRY_VERIFY(result.has_value());
        QVERIFY(result->has_value());
        QFile old(dest);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        old.close();

        // Without the script the route answers again with the new contents.
        service->clearScript(u"/file"_s);
        result.reset();
        double lastProgress = 0;
        manager->download(u"/file"_s, dest, &context, [&](double f) { lastProgress = f; },
                          [&](ZDRNetTask *, const QString &, const auto &e) { result = e; });
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->has_value());
        QFile done(dest);
        QVERIFY(done.open(QIODevice::ReadOnly));
        QCOMPARE(done.readAll(), QByteArray("new contents"));
        // The last progress report must be exactly 1.0 once the file is complete.
        QCOMPARE(lastProgress, 1.0);

        // Refused: an empty destination; nothing at all for a URL of 4 characters.
        result.reset();
        // An empty destination is refused: no task comes back, and the callback runs with the
        // refused code.
        QVERIFY(net->downloadFileWithUrl(u"https://x.invalid/f"_s, {}, QString(), &context,
                                         [&](ZDRNetTask *, const QString &, const auto &e) { result = e; }).isNull());
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->value().code, qint64(kZDRTransportRefused));
        // The four-character URL "http" gives no task; with an empty callback nothing else can be
        // seen.
        QVERIFY(net->downloadFileWithUrl(u"http"_s, {}, dest, &context, {}).isNull());
    }

    void zdrPostChecksTheArrayEnvelope()
    {
        // The array envelope with status 0 comes back as a two-element array whose second element
        // is the message.
        service->route("POST", u"/z"_s, [](const auto &) { return devservice::arrayEnvelope(0, u"M"_s); });
        Outcome o;
        net->zdrPost(u"/z"_s, {}, &context, o.onSuccess(), o.onFailure());
        QTRY_VERIFY(o.done());
        QCOMPARE(o.reply.toArray().size(), 2);
        QCOMPARE(o.reply.toArray().at(1).toString(), u"M"_s);

        // A non-zero status in the array envelope fails zdrPost as an API error with that code.
        service->script(u"/z"_s, Script::arrayStatus(9));
        Outcome failed;
        net->zdrPost(u"/z"_s, {}, &context, failed.onSuccess(), failed.onFailure());
        QTRY_VERIFY(failed.done());
        QCOMPARE(failed.error.code, qint64(9));
        QVERIFY(failed.error.isApiError());
    }

    void jsonBodyAndRawRequests()
    {
        service->route("POST", u"/j"_s, [](const auto &) { return devservice::objectEnvelope(0, 1); });
        ZDRAppUtils::ZDRUtilsInstance()->saveJSONWebToken(QStringLiteral(R"({"token":"tok-2"})"));
        std::optional<QJsonValue> reply;
        net->postForJSONBody(u"{\"k\":\"v\"}"_s, u"/j"_s, &context,
                             [&](ZDRNetTask *, const QJsonValue &r, const auto &) { reply = r; });
        QTRY_VERIFY(reply.has_value());
        const auto j = service->requestsTo(u"/j"_s).value(0);
        // The JSON text is sent verbatim as the body, with a JSON content type and the saved
        // token.
        QCOMPARE(j.body, QByteArray(R"({"k":"v"})"));
        QCOMPARE(j.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(j.header("Authorization"), QByteArray("tok-2"));

        // A redirect of the JSON body to another host is refused before anything reaches that host.
        DevService elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.route("POST", u"/j"_s, [](const auto &) { return devservice::objectEnvelope(0, 1); });
        QUrl away = elsewhere.baseUrl();
        away.setHost(u"localhost"_s);
        away.setPath(u"/j"_s);
        // 307 and 308 keep the POST method and body across the redirect, 302 may not; each must be
        // refused before `elsewhere` receives anything.
        for (const int status : {302, 307, 308}) {
            // The route is replaced on every pass, and each lambda keeps its own status.
            service->route("POST", u"/j-away"_s, [away, status](const auto &) {
                return Reply::empty(status).withHeader("Location", away.toString().toUtf8());
            });
            std::optional<std::optional<ZDRError>> redirectError;
            net->postForJSONBody(u"{}"_s, u"/j-away"_s, &context,
                                 [&](ZDRNetTask *, const QJsonValue &, const auto &e) { redirectError = e; });
            QTRY_VERIFY(redirectError.has_value());
            QVERIFY(redirectError->has_value());
            QCOMPARE((*redirectError)->code, qint64(kZDRTransportRefused));
            QCOMPARE(service->requestsTo(u"/j-away"_s).size(), 1);
            QVERIFY(elsewhere.requestsTo(u"/j"_s).isEmpty());
            // Cleared so each pass sees exactly its own single /j-away request.
            service->clearRequests();
        }

        std::optional<std::optional<ZDRError>> rawError;
        QUrl raw = service->baseUrl();
        raw.setPath(u"/echo"_s);
        // An absolute URL on the service itself, yet the request checked below carries no
        // Authorization header although a token is saved, while the default parameters are still
        // added.
        net->requestWithMethod("GET", raw.toString(), {}, &context,
                               [&](const QJsonValue &, const auto &e) { rawError = e; });
        QTRY_VERIFY(rawError.has_value());
        QVERIFY(!rawError->has_value());
        const auto r = service->requestsTo(u"/echo"_s).value(0);
        QVERIFY(!r.hasHeader("Authorization"));
        QCOMPARE(r.param(u"platform"_s), u"mac"_s);
        ZDRAppUtils::ZDRUtilsInstance()->deleteJSONWebToken();
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, without any widgets.
QTEST_GUILESS_MAIN(TestNetworkingManager)
#include "tst_networkingmanager.moc"
