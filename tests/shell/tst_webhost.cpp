#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/Screen.h"
#include "platform/SecretStore.h"
#include "base/ZDRAlertView.h"
#include "shell/ZDRBaseWebViewController.h"
#include "base/ZDRClientScheme.h"
#include "shell/ZDRCommonWebViewController.h"
#include "base/ZDRPageBridge.h"
#include "base/ZDRToastWindowController.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRLogManager.h"
#include "support/PageScripts.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QFile>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

const QString kToken = u"tok'en\\\"line"_s; // a quote, a backslash and a double quote

QVariant runJs(QWebEnginePage *page, const QString &script)
{
    const std::optional<QVariant> answer = runPageScript(page, script, kWaitMs);
    if (!answer)
        qWarning("script did not answer: %s", qPrintable(script));
    return answer.value_or(QVariant());
}

QString bridgeLink(const QString &host, const QString &json)
{
    return u"client://"_s + host + u"?param="_s + QString::fromLatin1(QUrl::toPercentEncoding(json));
}

// Clicks the button titled `text` of the next modal alert window.
void answerNextAlert(const QString &text, QString *shownText = nullptr)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, text, shownText] {
        auto *box = qobject_cast<ZDRToastWindowController *>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        if (shownText)
            *shownText = box->titleLabel()->text() + u"|"_s + box->contentLabel()->text();
        for (QPushButton *b : {box->sureButton(), box->cancelButton(), box->sureButton2()}) {
            if (!b->isHidden() && b->text() == text) {
                b->click();
                return;
            }
        }
    });
    timer->start();
}

} // namespace

class TestWebHost : public QObject
{
    Q_OBJECT

    devservice::DevService service;
    devservice::DevService foreign; // another origin: never one of the service's hosts
    platform::FakeReachability *reachability = nullptr;
    std::unique_ptr<ZDRBaseWebViewController> host;
    QStringList lessonsMade;

    QString pageUrl(const QString &path) const { return service.baseUrl().toString() + path; }
    // The other origin under another host name, so that not even a cookie of the service's host
    // applies to it (cookies do not tell ports apart).
    QString foreignUrl(const QString &path) const
    {
        QUrl url = foreign.baseUrl();
        url.setHost(u"localhost"_s);
        return url.toString() + path;
    }
    QString framedLink; // what the frame of another origin inside "/t/framed" navigates to

    static QString logText()
    {
        ZDRLogManager::shareZDRLogManager().waitForWrites();
        QFile f(ZDRLogManager::shareZDRLogManager().fetchLogFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Loads a plain page of the service into a fresh shown host and waits for it.
    void loadTestPage()
    {
        host = std::make_unique<ZDRBaseWebViewController>();
        host->resize(800, 600);
        host->show();
        QSignalSpy loaded(host.get(), &ZDRBaseWebViewController::pageLoadFinished);
        host->loadRequest(pageUrl(u"/t/page"_s));
        QVERIFY(loaded.wait(kWaitMs));
        QCOMPARE(loaded.first().first().toBool(), true);
    }

    void navigate(const QString &link)
    {
        runJs(host->webView()->page(),
              u"location.href = '%1'; 1"_s.arg(ZDRPageBridge::escapeForSingleQuotedString(link)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.listen());
        QVERIFY(foreign.listen());
        devservice::registerAllEndpoints(service);
        const auto html = [](const devservice::RecordedRequest &) {
            return devservice::Reply::text("<!DOCTYPE html><html><body><p>page</p></body></html>",
                                           "text/html; charset=utf-8");
        };
        service.route("GET", u"/t/page"_s, html);
        foreign.route("GET", u"/t/page"_s, html);
        // A page of the service that sends the browser on to the other origin.
        service.route("GET", u"/t/away"_s, [this](const devservice::RecordedRequest &) {
            return devservice::Reply::empty(302).withHeader("Location", foreignUrl(u"/t/page"_s).toUtf8());
        });
        // A page of the service with a frame of the other origin, which calls the page bridge itself.
        service.route("GET", u"/t/framed"_s, [this](const devservice::RecordedRequest &) {
            const QString src = foreignUrl(u"/t/bridge-frame#"_s) + QString::fromLatin1(QUrl::toPercentEncoding(framedLink));
            return devservice::Reply::text(
                u"<!DOCTYPE html><html><body><iframe src=\"%1\"></iframe></body></html>"_s.arg(src).toUtf8(),
                "text/html; charset=utf-8");
        });
        foreign.route("GET", u"/t/bridge-frame"_s, [](const devservice::RecordedRequest &) {
            return devservice::Reply::text(
                "<!DOCTYPE html><html><body><script>"
                "location.href = decodeURIComponent(location.hash.slice(1));</script></body></html>",
                "text/html; charset=utf-8");
        });
        qputenv("ZDR_SERVICE_URL", service.baseUrl().toString().toUtf8());

        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
        auto fake = std::make_unique<platform::FakeReachability>();
        reachability = fake.get();
        ZDRNetworkingManager::setInstanceForTesting(std::make_unique<ZDRNetworkingManager>(std::move(fake)));
        reachability->setStatus(platform::Reachability::ReachableViaWiFi);
        ZDRAppUtils::ZDRUtilsInstance()->saveJSONWebToken(
            QVariant(QString::fromUtf8(QJsonDocument(QJsonObject{{u"token"_s, kToken}}).toJson())));
        QCOMPARE(ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken(), kToken);

        platform::Screen::setAvailableSizeForTesting(QSize(1280, 720));
        ZDRBaseWebViewController::setTutorViewControllerFactory([this](const QString &courseID) {
            lessonsMade << courseID;
            auto *w = new QWidget;
            w->setObjectName(u"lesson-"_s + courseID);
            return w;
        });
    }

    void cleanup()
    {
        host.reset();
        lessonsMade.clear();
        service.clearRequests();
        foreign.clearRequests();
        reachability->setStatus(platform::Reachability::ReachableViaWiFi);
    }

    // The token reaches the service's pages (header and localStorage, unchanged by its quotes) and
    // never a page of another origin.
    void tokenGoesOnlyToTheService_data()
    {
        QTest::addColumn<bool>("serviceOrigin");
        QTest::newRow("service") << true;
        QTest::newRow("other origin") << false;
    }
    void tokenGoesOnlyToTheService()
    {
        QFETCH(bool, serviceOrigin);
        devservice::DevService &peer = serviceOrigin ? service : foreign;
        host = std::make_unique<ZDRBaseWebViewController>();
        host->show();
        QSignalSpy loaded(host.get(), &ZDRBaseWebViewController::pageLoadFinished);
        host->loadRequest(peer.baseUrl().toString() + u"/t/page"_s);
        QVERIFY(loaded.wait(kWaitMs));

        const auto requests = peer.requestsTo(u"/t/page"_s);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(QString::fromUtf8(requests.first().header("Authorization")), serviceOrigin ? kToken : QString());
        const QVariant stored = runJs(host->webView()->page(), u"localStorage.getItem('Authorization')"_s);
        if (serviceOrigin)
            QCOMPARE(stored.toString(), kToken);
        else
            QVERIFY(stored.isNull());
    }

    // Every road out of a service page to another origin: the other origin's server sees neither
    // the token header nor the service's session cookie, and its page's storage holds no token.
    void tokenNeverFollowsToAnotherOrigin_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("redirect of the page") << u"redirect"_s;
        QTest::newRow("redirect of the replay window") << u"replay"_s;
        QTest::newRow("page navigates away") << u"navigate"_s;
        QTest::newRow("page opens a window") << u"window"_s;
    }
    void tokenNeverFollowsToAnotherOrigin()
    {
        QFETCH(QString, road);
        QNetworkCookie session("sessionid", "s3cr3t");
        session.setPath(u"/"_s);
        QVERIFY(ZDRNetworkingManager::ZDRNetManagerInstance()->cookieJar()->setCookiesFromUrl({session},
                                                                                            service.baseUrl()));
        host = std::make_unique<ZDRBaseWebViewController>();
        host->resize(800, 600);
        host->show();
        QSignalSpy loaded(host.get(), &ZDRBaseWebViewController::pageLoadFinished);
        QWebEnginePage *page = host->webView()->page();
        ZDRCommonWebViewController *replay = nullptr;
        if (road == "redirect"_L1) {
            host->loadRequest(pageUrl(u"/t/away"_s));
        } else if (road == "replay"_L1) {
            host->showReplayViewController(QJsonObject{{u"target_url"_s, pageUrl(u"/t/away"_s)}});
            replay = host->findChild<ZDRCommonWebViewController *>();
            QVERIFY(replay);
            page = replay->webView()->page();
        } else {
            host->loadRequest(pageUrl(u"/t/page"_s));
            QVERIFY(loaded.wait(kWaitMs));
            // The page had the token.
            QCOMPARE(runJs(page, u"localStorage.getItem('Authorization')"_s).toString(), kToken);
            const QString target = ZDRPageBridge::escapeForSingleQuotedString(foreignUrl(u"/t/page"_s));
            runJs(page, road == "navigate"_L1 ? u"location.href = '%1'; 1"_s.arg(target)
                                               : u"window.open('%1'); 1"_s.arg(target));
        }
        if (road != "window"_L1) {
            QTRY_COMPARE_WITH_TIMEOUT(page->url().host(), u"localhost"_s, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!foreign.requestsTo(u"/t/page"_s).isEmpty(), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), kWaitMs);
            QVERIFY(runJs(page, u"localStorage.getItem('Authorization')"_s).isNull());
        } else {
            // No window opens, so nothing is asked of the other origin; a load of the service
            // proves the page's call has been answered.
            host->loadRequest(pageUrl(u"/t/page"_s));
            QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(u"/t/page"_s).size(), 2, kWaitMs);
            QCOMPARE(host->findChildren<QWebEngineView *>().size(), 1);
        }
        for (const devservice::RecordedRequest &r : foreign.requestsTo(u"/t/page"_s)) {
            QVERIFY2(!r.hasHeader("Authorization"), r.header("Authorization").constData());
            QVERIFY2(!r.header("Cookie").contains("s3cr3t"), r.header("Cookie").constData());
        }
        // The service itself had both.
        const auto own = service.requestsTo(road == "navigate"_L1 || road == "window"_L1 ? u"/t/page"_s : u"/t/away"_s);
        QVERIFY(!own.isEmpty());
        QCOMPARE(QString::fromUtf8(own.first().header("Authorization")), kToken);
        if (replay)
            delete replay;
    }

    // The page bridge acts only for the main frame of a service page: a page of another origin, and
    // a frame of another origin inside a service page, open nothing with either link.
    void bridgeIgnoresOtherOrigins_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("link");
        const QString lesson = bridgeLink(u"open_1v1course"_s, uR"({"course_id":"66"})"_s);
        const QString replay = bridgeLink(u"open_1v1replay"_s, QString::fromUtf8(QJsonDocument(QJsonObject{
            {u"target_url"_s, pageUrl(u"/t/page"_s)}}).toJson(QJsonDocument::Compact)));
        for (const auto &[name, link] : {std::pair(u"lesson"_s, lesson), std::pair(u"replay"_s, replay)}) {
            QTest::addRow("page of another origin, %s", qPrintable(name)) << u"page"_s << link;
            QTest::addRow("frame of another origin, %s", qPrintable(name)) << u"frame"_s << link;
            // The service page goes to another origin, whose answer sends it on to the link.
            QTest::addRow("redirect of another origin, %s", qPrintable(name)) << u"redirect"_s << link;
        }
    }
    void bridgeIgnoresOtherOrigins()
    {
        QFETCH(QString, road);
        QFETCH(QString, link);
        const qsizetype logBefore = logText().size();
        host = std::make_unique<ZDRBaseWebViewController>();
        host->resize(800, 600);
        host->show();
        if (road == "frame"_L1) {
            framedLink = link;
            host->loadRequest(pageUrl(u"/t/framed"_s));
        } else {
            QSignalSpy loaded(host.get(), &ZDRBaseWebViewController::pageLoadFinished);
            host->loadRequest(road == "page"_L1 ? foreignUrl(u"/t/page"_s) : pageUrl(u"/t/page"_s));
            QVERIFY(loaded.wait(kWaitMs));
            if (road == "redirect"_L1) {
                foreign.route("GET", u"/t/to-bridge"_s, [link](const devservice::RecordedRequest &) {
                    return devservice::Reply::empty(302).withHeader("Location", link.toUtf8());
                });
                navigate(foreignUrl(u"/t/to-bridge"_s));
            } else {
                navigate(link);
            }
        }
        const QString name = QUrl(link).host();
        QTRY_VERIFY_WITH_TIMEOUT(logText().mid(logBefore).contains(u"page bridge call \"%1\" ignored"_s.arg(name)),
                                 kWaitMs);
        QVERIFY(lessonsMade.isEmpty());
        QCOMPARE(host->tutorWindowView(), nullptr);
        QVERIFY(!host->findChild<ZDRCommonWebViewController *>());
    }

    void onlyWebAddressesLoad()
    {
        host = std::make_unique<ZDRBaseWebViewController>();
        host->loadRequest(u"file:///etc/passwd"_s);
        host->loadRequest(u"javascript:alert(1)"_s);
        QVERIFY(host->webView()->url().isEmpty());
    }

    // One lesson window per host, sized to the visible frame; a second link only raises it; after
    // "zdr_class_closed" the next link opens a fresh window. The page never leaves.
    void lessonLinkOpensOneWindow()
    {
        loadTestPage();
        const QUrl pageBefore = host->webView()->url();
        const QString link = bridgeLink(u"open_1v1course"_s, uR"({"course_id":"12"})"_s);

        navigate(link);
        QTRY_COMPARE_WITH_TIMEOUT(lessonsMade, QStringList{u"12"_s}, kWaitMs);
        QPointer<QWidget> first = host->tutorWindowView();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->frameGeometry(), platform::Screen::visibleFrame());
        QCOMPARE(first->minimumSize(), first->maximumSize());
        QVERIFY(first->findChild<QWidget *>(u"lesson-12"_s));
        QCOMPARE(first->windowTitle(), u"Zandoro1对1"_s);

        // A hidden or a minimised lesson window comes back to the front, and no second one opens.
        first->hide();
        navigate(bridgeLink(u"open_1v1course"_s, uR"({"course_id":"13"})"_s));
        QTRY_VERIFY_WITH_TIMEOUT(first->isVisible(), kWaitMs);
        first->showMinimized();
        QTRY_VERIFY(first->isMinimized());
        navigate(bridgeLink(u"open_1v1course"_s, uR"({"course_id":"14"})"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!first->isMinimized(), kWaitMs);
        QVERIFY(first->isVisible());
        QCOMPARE(lessonsMade, QStringList{u"12"_s});

        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kZDRClassClosedNotificationName));
        QCOMPARE(host->tutorWindowView(), nullptr);
        QTRY_VERIFY(!first); // released from the event loop

        navigate(link);
        QTRY_COMPARE_WITH_TIMEOUT(lessonsMade, (QStringList{u"12"_s, u"12"_s}), kWaitMs);
        QVERIFY(host->tutorWindowView());
        QCOMPARE(host->webView()->url(), pageBefore);
    }

    // The view and page made ahead (at launch) go to the next host that needs a web view: the
    // render process that their blank page started loads the host's page, and the page hands its
    // bridge calls to that host. A host that loads while the blank page is still on its way (a
    // remembered login at launch) gets its page all the same, and only its own load is reported.
    // The host after it makes a view of its own.
    void viewMadeAheadServesTheNextHost_data()
    {
        QTest::addColumn<bool>("blankPageIn");
        QTest::newRow("blank page in") << true;
        QTest::newRow("blank page still loading") << false;
    }
    void viewMadeAheadServesTheNextHost()
    {
        QFETCH(bool, blankPageIn);
        ZDRBaseWebViewController::prepareWebViewAhead();
        QWebEngineView *ahead = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *view = qobject_cast<QWebEngineView *>(w))
                ahead = view;
        QVERIFY(ahead);
        QVERIFY(!ahead->isVisible());
        QSignalSpy blankStarted(ahead, &QWebEngineView::loadStarted);
        QSignalSpy blankFinished(ahead, &QWebEngineView::loadFinished);
        QVERIFY(blankStarted.wait(kWaitMs));
        qint64 blankProcess = 0;
        if (blankPageIn) {
            QVERIFY(blankFinished.wait(kWaitMs));
            blankProcess = ahead->page()->renderProcessPid();
            QVERIFY(blankProcess > 0);
        } else {
            QCOMPARE(blankFinished.size(), 0);
        }

        host = std::make_unique<ZDRBaseWebViewController>();
        host->resize(800, 600);
        host->show();
        QSignalSpy loaded(host.get(), &ZDRBaseWebViewController::pageLoadFinished);
        host->loadRequest(pageUrl(u"/t/page"_s));
        QVERIFY(loaded.wait(kWaitMs));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().first().toBool(), true);
        QCOMPARE(host->webView(), ahead);
        QCOMPARE(ahead->parentWidget(), host.get());
        QVERIFY(ahead->isVisible());
        QCOMPARE(ahead->url(), QUrl(pageUrl(u"/t/page"_s)));
        QCOMPARE(runJs(ahead->page(), u"document.body.innerText"_s).toString().trimmed(), u"page"_s);
        const qint64 process = ahead->page()->renderProcessPid();
        QVERIFY(process > 0);
        if (blankPageIn)
            QCOMPARE(process, blankProcess);
        navigate(bridgeLink(u"open_1v1course"_s, uR"({"course_id":"21"})"_s));
        QTRY_COMPARE_WITH_TIMEOUT(lessonsMade, QStringList{u"21"_s}, kWaitMs);
        QCOMPARE(ahead->page()->renderProcessPid(), process);

        ZDRBaseWebViewController next;
        QVERIFY(next.webView());
        QVERIFY(next.webView() != ahead);
    }

    // Links that must open nothing; a lesson link sent afterwards proves they have been handled.
    void linksThatOpenNothing_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("blank inside the JSON")
            << bridgeLink(u"open_1v1course"_s, uR"({"course_id": "12"})"_s);
        QTest::newRow("empty course id") << bridgeLink(u"open_1v1course"_s, uR"({"course_id":""})"_s);
        QTest::newRow("no course id") << bridgeLink(u"open_1v1course"_s, uR"({"id":"12"})"_s);
        QTest::newRow("numeric course id") << bridgeLink(u"open_1v1course"_s, uR"({"course_id":12})"_s);
        QTest::newRow("not JSON") << bridgeLink(u"open_1v1course"_s, u"course_id=12"_s);
        QTest::newRow("no param") << u"client://open_1v1course"_s;
        QTest::newRow("unknown host") << bridgeLink(u"open_whatever"_s, uR"({"course_id":"12"})"_s);
        QTest::newRow("replay without url") << bridgeLink(u"open_1v1replay"_s, uR"({"target_url":""})"_s);
    }
    void linksThatOpenNothing()
    {
        QFETCH(QString, link);
        loadTestPage();
        const QUrl pageBefore = host->webView()->url();
        navigate(link);
        navigate(bridgeLink(u"open_1v1course"_s, uR"({"course_id":"sentinel"})"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!lessonsMade.isEmpty(), kWaitMs);
        QCOMPARE(lessonsMade, QStringList{u"sentinel"_s});
        QCOMPARE(host->webView()->url(), pageBefore);
        const auto tops = QApplication::topLevelWidgets();
        for (QWidget *w : tops)
            QVERIFY(!(qobject_cast<ZDRCommonWebViewController *>(w) && w->isVisible()));
    }

    void replayLinkOpensModalWindow()
    {
        loadTestPage();
        const QString target = pageUrl(u"/home/pages/replay?course_id=901"_s);
        navigate(bridgeLink(u"open_1v1replay"_s, QString::fromUtf8(QJsonDocument(
            QJsonObject{{u"target_url"_s, target}}).toJson(QJsonDocument::Compact))));

        ZDRCommonWebViewController *replay = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((replay = host->findChild<ZDRCommonWebViewController *>()), kWaitMs);
        QVERIFY(replay->isWindow());
        QCOMPARE(replay->windowModality(), Qt::ApplicationModal);
        QCOMPARE(replay->windowTitle(), QString());
        QCOMPARE(replay->size(), QSize(1280, 720));
        QVERIFY(replay->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(replay->windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
        // Window managers offer minimise on every top-level window but a dialog.
        QCOMPARE(replay->windowType(), Qt::Dialog);
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(u"/home/pages/replay"_s).size(), 1, kWaitMs);
        QCOMPARE(QString::fromUtf8(service.requestsTo(u"/home/pages/replay"_s).first().header("Authorization")),
                 kToken);
        QVERIFY(lessonsMade.isEmpty());
    }

    // A lesson link inside the modal replay opens a lesson window of the replay's own, and that
    // window, not the replay above it, takes the pupil's input until the lesson closes.
    void lessonFromReplayIsNotBehindIt()
    {
        loadTestPage();
        navigate(bridgeLink(u"open_1v1replay"_s, QString::fromUtf8(QJsonDocument(
            QJsonObject{{u"target_url"_s, pageUrl(u"/home/pages/replay"_s)}}).toJson(QJsonDocument::Compact))));
        QPointer<ZDRCommonWebViewController> replay;
        QTRY_VERIFY_WITH_TIMEOUT((replay = host->findChild<ZDRCommonWebViewController *>()), kWaitMs);
        QTRY_COMPARE(QApplication::activeModalWidget(), static_cast<QWidget *>(replay.data()));

        replay->showTutorViewController(QJsonObject{{u"course_id"_s, u"21"_s}});
        QPointer<QWidget> lesson = replay->tutorWindowView();
        QVERIFY(lesson);
        QCOMPARE(host->tutorWindowView(), nullptr);
        QCOMPARE(lessonsMade, QStringList{u"21"_s});
        QVERIFY(lesson->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), lesson.data());

        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kZDRClassClosedNotificationName));
        QTRY_VERIFY(!lesson);
        QVERIFY(replay);
        QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget *>(replay.data()));
    }

    void javaScriptConfirmAndAlert_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QVariant>("answer");
        QTest::newRow("confirm, cancelled") << u"confirm('<b>离开?</b>')"_s << u"取消"_s << QVariant(false);
        QTest::newRow("confirm, confirmed") << u"confirm('<b>离开?</b>')"_s << u"确定"_s << QVariant(true);
        QTest::newRow("alert") << u"alert('<b>离开?</b>'); 7"_s << u"确定"_s << QVariant(7);
    }
    void javaScriptConfirmAndAlert()
    {
        QFETCH(QString, script);
        QFETCH(QString, button);
        QFETCH(QVariant, answer);
        loadTestPage();
        QString shown;
        answerNextAlert(button, &shown);
        const QVariant result = runJs(host->webView()->page(), script);
        QCOMPARE(shown, u"提示|<b>离开?</b>"_s);
        QCOMPARE(result.toInt(), answer.toInt());
        QCOMPARE(result.toBool(), answer.toBool());
    }

    void networkTipAfterLoadWithoutNetwork()
    {
        reachability->setStatus(platform::Reachability::NotReachable);
        QTRY_COMPARE(ZDRNetworkingManager::ZDRNetManagerInstance()->reachabilityStatus(), 0);
        loadTestPage();
        auto *alert = host->window()->findChild<ZDRAlertView *>();
        QVERIFY(alert);
        QCOMPARE(alert->titleTextField()->text(), u"网络异常\n请检查网络连接"_s);
    }
};

int main(int argc, char *argv[])
{
    // The scheme must be known before the application object exists.
    registerClientScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webhost.moc"
