#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/HomeEndpoints.h"
#include "devservice/LoginEndpoints.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"
#include "shell/AppDelegate.h"
#include "base/ZDRAlertView.h"
#include "base/ZDRClientScheme.h"
#include "shell/ZDRHomeCell.h"
#include "shell/ZDRHomeViewController.h"
#include "base/ZDRLoginManager.h"
#include "shell/ZDRLoginViewController.h"
#include "shell/ZDRMainWindowController.h"
#include "base/ZDRToastWindowController.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRCustomLineView.h"
#include "base/util/ZDRPopover.h"
#include "support/PageScripts.h"

#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

QJsonObject tab(const QString &title, const QString &url, qint64 tag, const QString &localIcon = u"zdr_tab_course"_s)
{
    return QJsonObject{{u"title"_s, title}, {u"url"_s, url}, {u"tag"_s, tag}, {u"local_icon"_s, localIcon}};
}

const QJsonObject kPractice{{u"title"_s, u"我的练习"_s},
                            {u"url"_s, QString()},
                            {u"tag"_s, 1001},
                            {u"local_icon"_s, u"zdr_practice_tab_icon"_s}};

// The value the page's script finds for `expression`, or an invalid QVariant while it has not answered.
QVariant evaluate(QWebEnginePage *page, const QString &expression)
{
    const std::optional<QVariant> answer = runPageScript(page, expression, 5000);
    if (!answer)
        qWarning("the page did not answer within 5 s: %s", qPrintable(expression));
    return answer.value_or(QVariant());
}

// Every file under `root` whose bytes hold `secret`, as text or in the two-byte form web storage uses.
QStringList filesHolding(const QString &root, const QString &secret)
{
    const QByteArray narrow = secret.toUtf8();
    const QByteArray wide(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2);
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        if (bytes.contains(narrow) || bytes.contains(wide))
            found << f.fileName();
    }
    return found;
}

// Presses the one button of the next modal alert window and keeps its title and text.
void answerNextAlertWindow(QString *shownText)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, shownText] {
        auto *alert = qobject_cast<ZDRToastWindowController *>(QApplication::activeModalWidget());
        if (!alert)
            return;
        timer->stop();
        timer->deleteLater();
        *shownText = alert->titleLabel()->text() + u"|"_s + alert->contentLabel()->text();
        alert->sureButton2()->click();
    });
    timer->start();
}

} // namespace

class TestHome : public QObject
{
    Q_OBJECT

    devservice::DevService service;
    std::unique_ptr<QTemporaryDir> dir;
    platform::FakeReachability *reachability = nullptr;
    std::unique_ptr<AppDelegate> app;
    QPointer<ZDRHomeViewController> home;

    QString tabsPath() const { return zdr::service::homeTabsPath(); }

    void serveTabs(const QJsonArray &items)
    {
        service.route("GET", tabsPath(), [items](const devservice::RecordedRequest &) {
            return devservice::objectEnvelope(0, QJsonObject{{u"items"_s, items}});
        });
    }

    void signIn()
    {
        bool done = false;
        const devservice::DemoPupil pupil = devservice::demoPupil();
        ZDRLoginManager::shareZDRLoginManager()->loginWithPhoneNum(
            pupil.phone, pupil.password,
            [&](const std::optional<ZDRUserInfoModel> &user, const std::optional<ZDRError> &) {
                QVERIFY(user);
                done = true;
            });
        QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    }

    // A signed-in home as the main window's content.
    void openHome()
    {
        // The login view comes first, while nothing is remembered, so that it does not sign in by itself.
        app = std::make_unique<AppDelegate>();
        app->initMainWindow();
        signIn();
        service.clearRequests();
        home = new ZDRHomeViewController;
        home->resize(1100, 700);
        app->mainWindowC()->setContentViewController(home);
        app->mainWindowC()->window()->resize(1100, 700);
        app->mainWindowC()->showWindow();
    }

    QList<QJsonObject> practiceTabs() const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &item : home->items())
            if (item.value(u"tag"_s).toInteger() == 1001)
                found << item;
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.listen());
        qputenv("ZDR_SERVICE_URL", service.baseUrl().toString().toUtf8());
        QCOMPARE(devservice::homeTabsPath(), zdr::service::homeTabsPath());
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        platform::Defaults::setStandardForTesting(std::make_unique<platform::Defaults>(dir->filePath(u"d.ini"_s)));
        platform::AppPaths::setDocumentsDirForTesting(dir->filePath(u"Documents"_s));
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
        auto fake = std::make_unique<platform::FakeReachability>();
        reachability = fake.get();
        ZDRNetworkingManager::setInstanceForTesting(std::make_unique<ZDRNetworkingManager>(std::move(fake)));
        ZDRLoginManager::resetForTesting();
        service.reset();
        devservice::registerAllEndpoints(service);
    }

    void cleanup()
    {
        app.reset();
        QTRY_VERIFY(!home);
    }

    // "我的练习" is always the last tab, and only once; the first tab's page loads, while the
    // selection bar stays where it was.
    void tabListEndsWithOnePracticeTab_data()
    {
        QTest::addColumn<QJsonArray>("reply");
        QTest::addColumn<int>("expectedCount");
        const QJsonObject courses = tab(u"我的课程"_s, u"/home/pages/courses"_s, 1);
        const QJsonObject replays = tab(u"课程回放"_s, u"/home/pages/replays"_s, 2);
        QTest::newRow("without practice") << QJsonArray{courses, replays} << 3;
        QTest::newRow("with an equal practice entry") << QJsonArray{courses, kPractice, replays} << 3;
        QTest::newRow("entries that are not objects") << QJsonArray{courses, 7, u"x"_s, replays} << 3;
    }
    void tabListEndsWithOnePracticeTab()
    {
        QFETCH(QJsonArray, reply);
        QFETCH(int, expectedCount);
        serveTabs(reply);
        QList<QJsonArray> posted;
        QObject observer;
        platform::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(kNCGetStudentItemSuccess), &observer,
            [&](const QVariant &o) { posted << o.toJsonArray(); });
        openHome();

        QTRY_COMPARE_WITH_TIMEOUT(home->items().size(), qsizetype(expectedCount), kWaitMs);
        QCOMPARE(practiceTabs().size(), 1);
        if (!reply.contains(kPractice))
            QCOMPARE(home->items().last(), kPractice);
        QCOMPARE(home->tableView()->rowCount(), expectedCount);
        QCOMPARE(posted, QList<QJsonArray>{reply});
        const auto tabRequests = service.requestsTo(tabsPath());
        QCOMPARE(tabRequests.size(), 1);
        QCOMPARE(tabRequests.first().param(u"platform"_s), u"mac"_s);
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(u"/home/pages/courses"_s).size(), 1, kWaitMs);
        // A plain request: the page has the token from its localStorage, not from a header.
        QVERIFY(!service.requestsTo(u"/home/pages/courses"_s).first().hasHeader("Authorization"));

        // A second reply shows the first tab again; the selection bar stays on the selected row.
        home->contentButtonAction(1);
        home->refreshItems(reply);
        QCOMPARE(home->selectedIndex(), 1);
        QVERIFY(home->cellForRow(1)->hasSelectedLook());
        QVERIFY(!home->cellForRow(0)->hasSelectedLook());
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(u"/home/pages/courses"_s).size(), 2, kWaitMs);
    }

    // The rows' pixels: the selected one has the green bar and the light grey background, the
    // others neither, also after the selection has moved.
    void rowLookFollowsSelection()
    {
        openHome();
        QTRY_COMPARE_WITH_TIMEOUT(home->items().size(), qsizetype(4), kWaitMs);
        home->cellForRow(2)->contentButton()->click();
        for (int row = 0; row < 4; ++row) {
            const QImage pixels = home->cellForRow(row)->grab().toImage();
            const bool selected = row == 2;
            QCOMPARE(home->cellForRow(row)->hasSelectedLook(), selected);
            const int y = pixels.height() / 2;
            QCOMPARE(pixels.pixelColor(1, y).rgb() & 0xFFFFFFu, selected ? ZDRHomeCell::kSelectionColor : 0xFFFFFFu);
            QCOMPARE(pixels.pixelColor(5, y).rgb() & 0xFFFFFFu, selected ? ZDRHomeCell::kSelectedBackground : 0xFFFFFFu);
        }
    }

    void practiceTabSwapsWebViewAndPracticeHome()
    {
        openHome();
        QTRY_COMPARE_WITH_TIMEOUT(home->items().size(), qsizetype(4), kWaitMs);
        const int practiceRow = int(home->items().size()) - 1;

        home->cellForRow(practiceRow)->contentButton()->click();
        QCOMPARE(home->selectedIndex(), practiceRow);
        QVERIFY(home->webView()->isHidden());
        QVERIFY(home->practiceHome()->isVisible());
        QCOMPARE(home->practiceHome()->geometry(), home->contentContainer()->rect());
        QVERIFY(home->cellForRow(practiceRow)->hasSelectedLook());

        home->cellForRow(1)->contentButton()->click();
        QVERIFY(home->practiceHome()->isHidden());
        QVERIFY(home->webView()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(u"/home/pages/replays"_s).size(), 1, kWaitMs);
    }

    // A failed tab request leaves the practice tab and shows why, with a way to try again; the
    // next network report refetches while the service's tabs have not arrived.
    void failedTabListIsFetchedAgainOnNetwork_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("status not 0") << int(devservice::Script::Kind::ObjectStatus);
        QTest::newRow("dropped connection") << int(devservice::Script::Kind::ResetConnection);
        QTest::newRow("server error") << int(devservice::Script::Kind::ServerError500);
    }
    void failedTabListIsFetchedAgainOnNetwork()
    {
        QFETCH(int, kind);
        devservice::Script script;
        script.kind = devservice::Script::Kind(kind);
        script.status = 5;
        service.script(tabsPath(), script);
        openHome();
        // (A dropped GET is sent once more by the network stack itself.)
        QTRY_VERIFY_WITH_TIMEOUT(service.requestsTo(tabsPath()).size() >= 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(home->tabStatusView()->isVisible(), kWaitMs);
        QVERIFY(!home->tabStatusLabel()->text().isEmpty());
        if (script.kind == devservice::Script::Kind::ObjectStatus)
            QCOMPARE(home->tabStatusLabel()->text(), ZDRError::messageForStatus(5));
        QCOMPARE(home->items(), QList<QJsonObject>{kPractice});
        QCOMPARE(home->tableView()->rowCount(), 1);
        QVERIFY(home->tabRetryButton()->isVisible());
        // The practice tab works without the service's tabs; its screen covers the reason.
        home->cellForRow(0)->contentButton()->click();
        QVERIFY(home->practiceHome()->isVisible());
        QVERIFY(home->tabStatusView()->isHidden());

        // Trying again asks once more; an empty list is answered like a failure.
        service.clearScript(tabsPath());
        serveTabs(QJsonArray());
        qsizetype before = service.requestsTo(tabsPath()).size();
        home->tabRetryButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(service.requestsTo(tabsPath()).size() > before, kWaitMs);
        before = service.requestsTo(tabsPath()).size();
        reachability->setStatus(platform::Reachability::ReachableViaWiFi);
        QTRY_VERIFY_WITH_TIMEOUT(service.requestsTo(tabsPath()).size() > before, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(home->tabStatusLabel()->text(), u"暂无相关数据"_s, kWaitMs);
        QCOMPARE(home->items(), QList<QJsonObject>{kPractice});

        devservice::registerHomeEndpoints(service);
        before = service.requestsTo(tabsPath()).size();
        reachability->setStatus(platform::Reachability::NotReachable); // no network: nothing to fetch
        QCOMPARE(service.requestsTo(tabsPath()).size(), before);
        reachability->setStatus(platform::Reachability::ReachableViaWWAN);
        QTRY_COMPARE_WITH_TIMEOUT(home->items().size(), qsizetype(4), kWaitMs);
        QVERIFY(home->tabStatusView()->isHidden());
        // With tabs shown, further network reports fetch nothing.
        before = service.requestsTo(tabsPath()).size();
        reachability->setStatus(platform::Reachability::ReachableViaWiFi);
        QCOMPARE(service.requestsTo(tabsPath()).size(), before);
        QCOMPARE(home->items().size(), qsizetype(4));
    }

    void classEndReloadsTheSelectedTab()
    {
        service.script(tabsPath(), devservice::Script::objectStatus(1));
        openHome();
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(tabsPath()).size(), 1, kWaitMs);
        auto &center = platform::NotificationCenter::defaultCenter();
        center.post(QString::fromLatin1(kZDRTutorClassEndNotificationName)); // no tabs: nothing
        QVERIFY(home->webView()->url().isEmpty());

        service.clearScript(tabsPath());
        home->fetchTabs();
        QTRY_COMPARE_WITH_TIMEOUT(home->items().size(), qsizetype(4), kWaitMs);
        home->contentButtonAction(1);
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(u"/home/pages/replays"_s).size(), 1, kWaitMs);
        center.post(QString::fromLatin1(kZDRTutorClassEndNotificationName));
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(u"/home/pages/replays"_s).size(), 2, kWaitMs);
    }

    // Without a picture of the pupil's own, the placeholder shows, clipped to the round corners,
    // in a home set up at once as in one built ahead of the login.
    void userIconFallsBackOnTheRoundedPlaceholder_data()
    {
        QTest::addColumn<ZDRHomeViewController::SetUp>("setUp");
        QTest::newRow("set up at once") << ZDRHomeViewController::SetUp::Now;
        QTest::newRow("built ahead") << ZDRHomeViewController::SetUp::AfterLogin;
    }
    void userIconFallsBackOnTheRoundedPlaceholder()
    {
        QFETCH(ZDRHomeViewController::SetUp, setUp);
        signIn();
        auto made = std::make_unique<ZDRHomeViewController>(nullptr, setUp);
        made->setUpNow();
        const QImage icon = made->userIcon()->pixmap().toImage();
        QVERIFY(!icon.isNull());
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(icon.pixel(icon.width() - 1, icon.height() - 1)), 0);
        QCOMPARE(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 255);
    }

    // The service's third tab has a one-character "local_icon": its icon comes from "icon_url".
    void shortLocalIconUsesIconUrl()
    {
        // A URL of its own, so that no image cached by an earlier home answers it.
        const QString iconPath = devservice::homeIconPrefix() + u"report@2x.png"_s;
        const QString iconUrl = service.baseUrl().toString() + iconPath + u"?v=%1"_s.arg(QDateTime::currentMSecsSinceEpoch());
        QJsonObject report = tab(u"学习报告"_s, u"/home/pages/reports"_s, 3, u"r"_s);
        report.insert(u"icon_url"_s, iconUrl);
        serveTabs(QJsonArray{tab(u"我的课程"_s, u"/home/pages/courses"_s, 1), report});
        openHome();
        QTRY_COMPARE_WITH_TIMEOUT(home->items().size(), qsizetype(3), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(iconPath).size(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!home->cellForRow(1)->iconImageView()->pixmap().isNull(), kWaitMs);
        QVERIFY(!home->cellForRow(0)->iconImageView()->pixmap().isNull());
        QCOMPARE(home->cellForRow(1)->contentButton()->text(), u"学习报告"_s);
        // The service's 40-pixel picture is shown whole in the 20-point place at the screen's ratio.
        const QPixmap shown = home->cellForRow(1)->iconImageView()->pixmap();
        QCOMPARE(shown.deviceIndependentSize(), QSizeF(20, 20));
        QCOMPARE(shown.devicePixelRatio(), home->devicePixelRatioF());
    }

    // A tab's picture in the icon's place: within 20 points, its aspect kept, at the screen's ratio.
    void tabIconsFitTheirPlace_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("2x picture at 2") << QSize(40, 40) << 2.0 << QSize(40, 40);
        QTest::newRow("2x picture at 1") << QSize(40, 40) << 1.0 << QSize(20, 20);
        QTest::newRow("1x picture at 3") << QSize(20, 20) << 3.0 << QSize(60, 60);
        QTest::newRow("at 1.5") << QSize(40, 40) << 1.5 << QSize(30, 30);
        QTest::newRow("wide") << QSize(80, 40) << 2.0 << QSize(40, 20);
    }
    void tabIconsFitTheirPlace()
    {
        QFETCH(QSize, picture);
        QFETCH(qreal, ratio);
        QFETCH(QSize, pixels);
        QPixmap source(picture);
        source.fill(Qt::green);
        const QPixmap fitted = ZDRHomeCell::fitIcon(source, ratio);
        QCOMPARE(fitted.size(), pixels);
        QCOMPARE(fitted.devicePixelRatio(), ratio);
    }

    void networkChangesShowAndDismissTheTip()
    {
        openHome();
        QTRY_COMPARE_WITH_TIMEOUT(home->items().size(), qsizetype(4), kWaitMs);
        QWidget *window = home->window();
        reachability->setStatus(platform::Reachability::NotReachable);
        auto *tip = window->findChild<ZDRAlertView *>();
        QVERIFY(tip);
        QCOMPARE(tip->titleTextField()->text(), u"网络异常\n请检查网络连接"_s);
        reachability->setStatus(platform::Reachability::ReachableViaWiFi);
        QTRY_VERIFY(!window->findChild<ZDRAlertView *>());
    }

    // The heading only closes the menu; "清除缓存" confirms; "退出登录" ends in the 900 × 500
    // login view even when the logout request fails.
    void settingsMenu()
    {
        openHome();
        QTRY_COMPARE_WITH_TIMEOUT(home->items().size(), qsizetype(4), kWaitMs);
        // The pages carry the login cookie of the HTTP client.
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(u"/home/pages/courses"_s).size(), 1, kWaitMs);
        QVERIFY(service.requestsTo(u"/home/pages/courses"_s).first().header("Cookie").contains("sessionid="));

        home->settingAction();
        QPointer<ZDRLogoutViewController> menu = home->settingsMenu();
        QVERIFY(menu && menu->isVisible());
        // In a popover of the pickers' look, which a choice closes as a whole.
        QPointer<ZDRPopover> popover = ZDRPopover::of(menu);
        QVERIFY(popover && popover->isVisible());
        QCOMPARE(menu->size(), QSize(200, 122));
        QVERIFY(menu->cellForRow(0)->arrow()->isHidden());
        QVERIFY(menu->cellForRow(2)->bottomLine()->isHidden());
        menu->tableView()->selectRow(0);
        QTRY_VERIFY(!menu);
        QTRY_VERIFY(!popover);
        QVERIFY(ZDRLoginManager::shareZDRLoginManager()->isLogined());
        QCOMPARE(service.requestsTo(zdr::service::logoutPath()).size(), 0);

        home->settingAction();
        QString shown;
        answerNextAlertWindow(&shown);
        home->settingsMenu()->tableView()->selectRow(2);
        QTRY_COMPARE(shown, u"提示|清除成功"_s);
        QVERIFY(ZDRLoginManager::shareZDRLoginManager()->isLogined());

        service.script(zdr::service::logoutPath(), devservice::Script::resetConnection());
        home->settingAction();
        home->settingsMenu()->tableView()->selectRow(1);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ZDRLoginViewController *>(app->mainWindowC()->contentViewController()),
                                 kWaitMs);
        QVERIFY(!service.requestsTo(zdr::service::logoutPath()).isEmpty());
        QWidget *window = app->mainWindowC()->window();
        QCOMPARE(window->minimumSize(), QSize(900, 500));
        QCOMPARE(window->maximumSize(), QSize(900, 500));
        QCOMPARE(window->windowTitle(), u"Zandoro1对1"_s);
        QTRY_VERIFY(!home);
        QVERIFY(!ZDRLoginManager::shareZDRLoginManager()->isLogined());

        // After the logout no page sends the old login cookie. What counts is the request the
        // service receives; the page need not finish loading for it.
        const QString reports = u"/home/pages/reports"_s;
        const qsizetype before = service.requestsTo(reports).size();
        ZDRBaseWebViewController page;
        page.loadRequest(service.baseUrl().toString() + reports);
        QTRY_VERIFY_WITH_TIMEOUT(service.requestsTo(reports).size() > before, kWaitMs);
        QVERIFY(!service.requestsTo(reports).last().header("Cookie").contains("sessionid="));
    }

    // The pages get the login token in their localStorage; once the pupil has logged out, no file
    // that the application or its web engine wrote holds it.
    void noFileHoldsTheTokenAfterLogout()
    {
        openHome();
        const QString token = ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken();
        QVERIFY(!token.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(u"/home/pages/courses"_s).size(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(home->webView()->page(), u"localStorage.getItem('Authorization')"_s)
                                      .toString(),
                                  token, kWaitMs);

        home->settingAction();
        home->settingsMenu()->tableView()->selectRow(1);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ZDRLoginViewController *>(app->mainWindowC()->contentViewController()),
                                 kWaitMs);
        QTRY_VERIFY(!home);
        // HOME and the XDG folders of the test lie side by side in one private folder.
        QCOMPARE(filesHolding(QDir(QDir::homePath() + u"/.."_s).absolutePath(), token), QStringList());
    }
};

int main(int argc, char *argv[])
{
    registerClientScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestHome test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_home.moc"
