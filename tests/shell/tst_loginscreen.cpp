/*
 * Drives the login screen, its update prompt and the home built ahead of time against an
 * in-process development service, with the clock, screen size, defaults, secret store, networking
 * manager and browser opener replaced by test doubles. initTestCase runs once and points the
 * application at the service, installs the fake clock read from m_now, and fixes the screen size.
 * init runs before every test and gives it a fresh temporary directory, defaults, in-memory secret
 * store, networking manager, login manager state and service routes. Tests learn what the screen
 * sent by counting the service's recorded requests, and they wait for asynchronous replies with
 * the QTRY macros. m_now only grows from test to test, so timing checks work with offsets from a
 * screen's entry time.
 */
#include "shell/AppDelegate.h"
#include "shell/ZDRHomeViewController.h"
#include "base/ZDRLoginManager.h"
#include "shell/ZDRLoginViewController.h"
#include "shell/ZDRMainWindowController.h"
#include "base/ZDRSpinnerView.h"
#include "base/ZDRToastWindowController.h"
#include "shell/ZDRUpdateViewController.h"
#include "base/ZDRWindowChrome.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LoginEndpoints.h"

#include "platform/AppPaths.h"
#include "platform/Browser.h"
#include "platform/Defaults.h"
#include "platform/Reachability.h"
#include "platform/Screen.h"
#include "platform/SecretStore.h"
#include "support/MainLoopWatchdog.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QImage>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using devservice::Script;
using devservice::UpdateOffer;

// Lets QTest data columns carry an optional Script; an empty one leaves the path to the endpoints
// registered in init.
Q_DECLARE_METATYPE(std::optional<devservice::Script>)

class TestLoginScreen : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // Records every request it receives and can be scripted per path; it listens once in
    // initTestCase and is reset and re-registered in init.
    devservice::DevService m_service;
    // Its phone and password are accepted by the registered login endpoint, as the tests that
    // reach the home show.
    const devservice::DemoPupil m_pupil = devservice::demoPupil();
    // Fake clock in seconds, read live by the login screen through the lambda installed in
    // initTestCase; tests move it forward by hand instead of sleeping, and it is never rewound.
    double m_now = 1.0e9;

    // Login requests in arrival order since the last reset in init.
    QList<devservice::RecordedRequest> logins() const { return m_service.requestsTo(zdr::service::loginPath()); }
    QList<devservice::RecordedRequest> updateChecks() const
    {
        // Matched by prefix because the full check path also carries a platform, the app version
        // and a number, so any of these variants is counted.
        QList<devservice::RecordedRequest> found;
        for (const auto &r : m_service.requests())
            if (r.path.startsWith(devservice::updateCheckPrefix()))
                found << r;
        return found;
    }
    static QString updateCheckPath()
    {
        // The exact path the screen is expected to ask; for example, an app version of 2.0.0 gives
        // the check base followed by mac/2.0.0/226/update/.
        return zdr::service::updateCheckPath() + u"mac/"_s + ZDRAppUtils::ZDRUtilsInstance()->appVersion()
            + u"/226/update/"_s;
    }
    // The screen has been up for long enough that the home opens at once.
    void screenShownLongAgo(ZDRLoginViewController &screen)
    {
        // Showing first stamps the entry time at the current m_now; the 10 s added after that is
        // far past the one second the home waits for.
        screen.show();
        m_now += 10;
    }
    // A home built ahead lies in the main window under the login screen: wherever the pupil looks
    // or clicks in the window, the screen is what is there, and the home draws nothing.
    static void expectUnseenUnder(ZDRLoginViewController &screen, ZDRHomeViewController &home)
    {
        // The home must share the screen's window, have painting switched off, and be covered at
        // every probed point.
        QWidget *window = screen.window();
        QCOMPARE(home.window(), window);
        QVERIFY(!home.updatesEnabled());
        const QRect area = window->rect();
        // Probes the four corners and the centre; childAt returns the topmost visible child, so
        // anything of the home's reported there fails with its object name.
        for (const QPoint &at : {area.topLeft(), area.center(), area.bottomRight(), QPoint(area.right(), 0),
                                 QPoint(0, area.bottom())}) {
            QWidget *there = window->childAt(at);
            QVERIFY2(there == &screen || screen.isAncestorOf(there),
                     qPrintable(u"at %1,%2: %3"_s.arg(at.x()).arg(at.y()).arg(there ? there->objectName() : u"nothing"_s)));
        }
    }
    // Pixels of a field drawn in about the text's colour (0x333333): typed text or dots.
    static int darkPixels(QWidget *field)
    {
        // The grab renders the field as it would be drawn; a 2-pixel border is skipped so that the
        // field's frame is not counted.
        const QImage picture = field->grab().toImage();
        int n = 0;
        for (int y = 2; y < picture.height() - 2; ++y)
            for (int x = 2; x < picture.width() - 2; ++x)
                n += picture.pixelColor(x, y).lightness() < 110;
        return n;
    }

    void fill(ZDRLoginViewController &screen, const QString &phone, const QString &password)
    {
        // Uses setText rather than key events, so the change signals fire but no keyboard handling
        // is involved.
        screen.phoneTextField()->setText(phone);
        screen.passwordTextField()->setText(password);
    }

private slots:
    void initTestCase()
    {
        // The service must be listening before its base URL is known, and every recorded-request
        // check depends on it.
        QVERIFY(m_service.listen());
        // Exported before any screen exists so that the application's requests go to this local
        // service.
        qputenv("ZDR_SERVICE_URL", m_service.baseUrl().toString().toUtf8());
        // The lambda captures this, so each read returns the current m_now rather than a copy.
        ZDRLoginViewController::setClockForTesting([this] { return m_now; });
        // A fixed available size keeps the window-size checks independent of the machine running
        // the tests.
        platform::Screen::setAvailableSizeForTesting(QSize(1440, 877));
        // A no-op quitter keeps a confirmed update prompt from ending the test process.
        ZDRUpdateViewController::setQuitterForTesting([] {});
        // If the service's prefix and the application's check path differed, updateChecks would
        // silently count nothing.
        QCOMPARE(devservice::updateCheckPrefix(), zdr::service::updateCheckPath());
    }

    void init()
    {
        // Replacing the pointer destroys the previous test's directory along with its files.
        m_dir = std::make_unique<QTemporaryDir>();
        platform::Defaults::setStandardForTesting(
            std::make_unique<platform::Defaults>(m_dir->filePath(u"defaults.ini"_s)));
        platform::AppPaths::setDocumentsDirForTesting(m_dir->filePath(u"Documents"_s));
        // A fresh in-memory store per test, so no remembered password carries over from an earlier
        // test.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
        ZDRAppUtils::ZDRUtilsInstance()->deleteJSONWebToken();
        ZDRNetworkingManager::setInstanceForTesting(
            std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>()));
        // Login manager state, recorded requests and service routes are all cleared before the
        // login endpoints and a default update offer are installed again.
        ZDRLoginManager::resetForTesting();
        m_service.reset();
        devservice::registerLoginEndpoints(m_service);
        devservice::setUpdateOffer(m_service, {});
    }

    void validation_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("tip");
        // Both fields empty yields the phone tip, so the phone is checked before the password.
        QTest::newRow("nothing") << QString() << QString() << u"请输入手机号"_s;
        QTest::newRow("no password") << u"13800138000"_s << QString() << u"请输入密码"_s;
        // The remaining phone rows cover a first digit other than 1, lengths of 10 and 12, a
        // letter in the last place and a trailing line break; only an 11-digit number of digits
        // alone passes.
        QTest::newRow("starts with 2") << u"23800138000"_s << u"pw"_s << u"请正确输入手机号"_s;
        QTest::newRow("ten digits") << u"1380013800"_s << u"pw"_s << u"请正确输入手机号"_s;
        QTest::newRow("ten digits and a letter") << u"1380013800a"_s << u"pw"_s << u"请正确输入手机号"_s;
        QTest::newRow("twelve digits") << u"138001380001"_s << u"pw"_s << u"请正确输入手机号"_s;
        QTest::newRow("trailing line break") << u"13800138000\n"_s << u"pw"_s << u"请正确输入手机号"_s;
        QTest::newRow("valid") << u"13800138000"_s << u"pw"_s << QString();
    }
    void validation()
    {
        QFETCH(QString, phone);
        QFETCH(QString, password);
        QFETCH(QString, tip);
        // The static rule is checked without any widget, so the line-break row is covered here
        // too.
        QCOMPARE(ZDRLoginViewController::validationTip(phone, password), tip);
        if (tip.isEmpty() || phone.contains(u'\n'))
            return; // a line edit cannot hold a line break; the rule itself is checked above
        ZDRLoginViewController screen;
        fill(screen, phone, password);
        screen.show();
        // A rejected form sends no login, so the button stays enabled and the tip appears without
        // waiting.
        screen.loginButton()->click();
        QVERIFY(screen.phoneErrorTextField()->isVisible());
        QCOMPARE(screen.phoneErrorTextField()->text(), tip);
        QVERIFY(screen.loginButton()->isEnabled());
        // The update check runs before anything is validated; no login is sent.
        QTRY_COMPARE(updateChecks().size(), 1);
        QCOMPARE(updateChecks().first().path, updateCheckPath());
        QVERIFY(logins().isEmpty());
        // Typing takes the tip away.
        screen.passwordTextField()->setText(u"x"_s);
        QVERIFY(!screen.phoneErrorTextField()->isVisible());
        QVERIFY(!screen.phoneErrorTipImageView()->isVisible());
    }

    // Typing in any control of the application, not only in the form, takes the tip away.
    void typingAnywhereHidesTheTip_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("line edit") << u"line"_s;
        QTest::newRow("text edit") << u"text"_s;
        QTest::newRow("plain text edit") << u"plain"_s;
        QTest::newRow("editable combo box") << u"combo"_s;
        QTest::newRow("spin box") << u"spin"_s;
    }
    void typingAnywhereHidesTheTip()
    {
        QFETCH(QString, kind);
        ZDRLoginViewController screen;
        screen.show();
        // A separate top-level window, so the key press reaches the application outside the login
        // form.
        QWidget other;
        auto *layout = new QVBoxLayout(&other);
        QWidget *control = nullptr;
        if (kind == u"line")
            control = new QLineEdit;
        else if (kind == u"text")
            control = new QTextEdit;
        else if (kind == u"plain")
            control = new QPlainTextEdit;
        else if (kind == u"combo") {
            auto *combo = new QComboBox;
            combo->setEditable(true);
            control = combo;
        } else {
            control = new QSpinBox;
        }
        layout->addWidget(control);
        other.show();
        // The window has to be active and the control focused before the key press; focus arrives
        // through the window system, hence the waits.
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        control->setFocus();
        QTRY_VERIFY(QApplication::focusWidget() && other.isAncestorOf(QApplication::focusWidget()));

        // Shows the tip directly, without going through validation or a login.
        screen.showLoginErrorTip(u"请输入密码"_s);
        QVERIFY(screen.phoneErrorTextField()->isVisible());
        // A digit is accepted by all five kinds of control, including the spin box, which takes
        // digits only.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_5);
        QVERIFY(!screen.phoneErrorTextField()->isVisible());
        QVERIFY(!screen.phoneErrorTipImageView()->isVisible());
    }

    void errorTips_data()
    {
        QTest::addColumn<ZDRError>("error");
        QTest::addColumn<QString>("tip");
        // API codes 2, 4 and 1 each map to their own tip.
        QTest::newRow("2") << ZDRError::apiError(2) << u"用户名或密码错误"_s;
        QTest::newRow("4") << ZDRError::apiError(4) << u"用户不存在，请先注册！"_s;
        QTest::newRow("1") << ZDRError::apiError(1) << u"系统繁忙, 请稍后再试"_s;
        // Transport errors split in two: a generic code or a time-out gives the network tip, while
        // an HTTP status error or unreadable JSON gives the service tip.
        QTest::newRow("transport") << ZDRError::transport(99, u"x"_s) << u"网络异常, 请检查网络"_s;
        QTest::newRow("time-out") << ZDRError::transport(kZDRTransportTimedOut, u"x"_s) << u"网络异常, 请检查网络"_s;
        QTest::newRow("http 502") << ZDRError::transport(kZDRTransportHTTPStatus, u"x"_s) << u"服务器异常"_s;
        QTest::newRow("bad json") << ZDRError::transport(kZDRTransportBadJSON, u"x"_s) << u"服务器异常"_s;
        QTest::newRow("parse") << ZDRError{u"数据解析错误"_s, 10086, {}} << u"服务器异常"_s;
        // The same code 2 under another domain does not give the wrong-password tip, so the
        // mapping goes by domain as well as by code.
        QTest::newRow("code 2 of another domain") << ZDRError{u"Other"_s, 2, {}} << u"网络异常, 请检查网络"_s;
    }
    void errorTips()
    {
        QFETCH(ZDRError, error);
        QFETCH(QString, tip);
        QCOMPARE(ZDRLoginViewController::tipForLoginError(error), tip);
    }

    void refusedLoginShowsItsTip_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("password");
        QTest::addColumn<std::optional<Script>>("script");
        QTest::addColumn<QString>("tip");
        // The first two rows go to the real endpoint with a bad password or an unknown phone; the
        // others script the login path.
        QTest::newRow("wrong password") << m_pupil.phone << u"nope"_s << std::optional<Script>()
                                        << u"用户名或密码错误"_s;
        QTest::newRow("unknown user") << u"13900000000"_s << m_pupil.password << std::optional<Script>()
                                      << u"用户不存在，请先注册！"_s;
        QTest::newRow("busy") << m_pupil.phone << m_pupil.password << std::optional(Script::arrayStatus(1))
                              << u"系统繁忙, 请稍后再试"_s;
        QTest::newRow("no network") << m_pupil.phone << m_pupil.password
                                    << std::optional(Script::resetConnection()) << u"网络异常, 请检查网络"_s;
        // A reply that never ends is taken for a network fault; one of no use for the service's.
        QTest::newRow("trickle") << m_pupil.phone << m_pupil.password << std::optional(Script::trickle(100))
                                 << u"网络异常, 请检查网络"_s;
        QTest::newRow("html 500") << m_pupil.phone << m_pupil.password << std::optional(Script::html(500))
                                  << u"服务器异常"_s;
        QTest::newRow("html 200") << m_pupil.phone << m_pupil.password << std::optional(Script::html(200))
                                  << u"服务器异常"_s;
        QTest::newRow("broken json") << m_pupil.phone << m_pupil.password << std::optional(Script::badJson())
                                     << u"服务器异常"_s;
        // A reply body of 1,073,741,824 bytes (2 to the 30th); it must end in the service tip
        // without stalling the main loop.
        QTest::newRow("oversized") << m_pupil.phone << m_pupil.password
                                   << std::optional(Script::unbounded(qint64(1) << 30)) << u"服务器异常"_s;
        QTest::newRow("not an envelope") << m_pupil.phone << m_pupil.password
                                         << std::optional(Script::objectStatus(0)) << u"服务器异常"_s;
    }
    void refusedLoginShowsItsTip()
    {
        QFETCH(QString, phone);
        QFETCH(QString, password);
        QFETCH(std::optional<Script>, script);
        QFETCH(QString, tip);
        // The script replaces the login path's answer only for rows that carry one.
        if (script)
            m_service.script(zdr::service::loginPath(), *script);
        // A short overall deadline, so that the trickling reply ends within the test.
        if (script && script->kind == Script::Kind::Trickle) {
            // Keeps every other field of the default budget for the URL and only shortens the
            // overall deadline to 1500 ms.
            ZDRNetworkingManager::ZDRNetManagerInstance()->setReplyBudgetPolicy([](const QUrl &url) {
                ZDRReplyBudget budget = ZDRNetworkingManager::replyBudgetFor(url);
                budget.deadlineMs = 1500;
                return budget;
            });
        }
        ZDRLoginViewController screen;
        QSignalSpy home(&screen, &ZDRLoginViewController::didPushToHome);
        // The screen is dated 10 s back and made active, so the mouse click and the focus checks
        // behave as they would for a pupil.
        screenShownLongAgo(screen);
        screen.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        fill(screen, phone, password);
        // Measures the longest single turn of the main loop from here on; the final check holds it
        // under kFreezeMs through every kind of reply.
        MainLoopWatchdog watchdog;
        // Clicked as a pupil does: a button that took the focus would hand it on, framed, to the
        // next control while it is disabled.
        QTest::mouseClick(screen.loginButton(), Qt::LeftButton);
        // Right after the click, before any reply, the button is disabled and the spinner is
        // running.
        QVERIFY(!screen.loginButton()->isEnabled());
        QVERIFY(screen.loadingIndicator()->isAnimating());
        QTRY_VERIFY(screen.phoneErrorTextField()->isVisible());
        QCOMPARE(screen.phoneErrorTextField()->text(), tip);
        // Once the reply is handled, no push button of the screen may be holding the focus.
        for (const QPushButton *button : screen.findChildren<QPushButton *>())
            QVERIFY2(!button->hasFocus(), qPrintable(button->text()));
        QVERIFY(screen.loginButton()->isEnabled());
        QVERIFY(!screen.loadingIndicator()->isAnimating());
        // The typed phone number survives the failure, and the home is never pushed.
        QCOMPARE(screen.phoneTextField()->text(), phone);
        QCOMPARE(home.size(), 0);
        QVERIFY2(watchdog.longestTurnMs() < MainLoopWatchdog::kFreezeMs, qPrintable(QString::number(watchdog.longestTurnMs())));
    }

    void homeWaitsForOneSecondOnScreen_data()
    {
        QTest::addColumn<double>("shownFor");
        QTest::addColumn<int>("waitMs");
        // The rows fit a wait of 1000 ms minus the time already shown, floored at zero: 0.2 s
        // gives 800 ms, 1.5 s gives 0, and 0 s gives 1000 ms.
        QTest::newRow("0.2 s") << 0.2 << 800;
        QTest::newRow("1.5 s") << 1.5 << 0;
        QTest::newRow("just appeared") << 0.0 << 1000;
    }
    void homeWaitsForOneSecondOnScreen()
    {
        QFETCH(double, shownFor);
        QFETCH(int, waitMs);
        ZDRLoginViewController screen;
        screen.show();
        // The entry time is taken from the clock when the screen is shown.
        QCOMPARE(screen.entryTime(), m_now);
        m_now += shownFor;
        // The delay is computed from the clock as it reads now, after the advance.
        QCOMPARE(screen.pushToHomeDelay(), std::chrono::milliseconds(waitMs));
    }

    void signingInReachesTheHome()
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QPointer<ZDRLoginViewController> screen = delegate.loginViewController();
        QVERIFY(screen);
        QSignalSpy pushed(screen.data(), &ZDRLoginViewController::didPushToHome);
        // With 0.2 s already shown, the push waits about 800 ms after success, which the next
        // checks rely on.
        m_now += 0.2; // the login succeeds soon after the screen appeared: the home waits
        fill(*screen, m_pupil.phone, m_pupil.password);
        screen->loginButton()->click();
        QTRY_VERIFY(screen->isLoginSuccess());
        // Either the screen has already recorded the check or a check request has reached the
        // service.
        QVERIFY(screen->isCheckedUpdate() || !updateChecks().isEmpty());
        // Nothing has been pushed right at success; the push comes only once the remaining wait
        // has passed.
        QCOMPARE(pushed.size(), 0);
        QTRY_COMPARE(pushed.size(), 1);

        ZDRMainWindowController *main = delegate.mainWindowC();
        auto *home = qobject_cast<ZDRHomeViewController *>(main->contentViewController());
        QVERIFY(home);
        QCOMPARE(home->nameTextField()->text(), m_pupil.name);
        // The window is given a size and a minimum of 1266 by 833 on the 1440 by 877 screen set in
        // initTestCase.
        QCOMPARE(main->window()->size(), QSize(1266, 833));
        QCOMPARE(main->window()->minimumSize(), QSize(1266, 833));
        // The QPointer clears once the login screen has been deleted.
        QTRY_VERIFY(!screen); // the login screen has gone
    }

    // A home built ahead stays idle through a failed login; a successful one makes it ask for its
    // tabs at once, while the screen's second runs out, and that same home then takes the window
    // without asking again.
    void homeBuiltAheadAsksForItsTabsAtLogin()
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QPointer<ZDRLoginViewController> screen = delegate.loginViewController();
        QVERIFY(screen);
        // Builds the home now, under the screen, before any login has taken place.
        screen->prepareHome();
        QPointer<ZDRHomeViewController> home = screen->preparedHome();
        QVERIFY(home);
        expectUnseenUnder(*screen, *home);
        // Only one tab is present until the service's tab list arrives.
        QCOMPARE(home->items().size(), 1); // the practice tab, until the service's come
        // A request of an earlier test's home can still reach the service once it has been reset:
        // the requests counted are those since the failed login's reply, with that reply as the
        // barrier.
        qsizetype tabsBefore = 0;
        // Captures tabsBefore by reference, so it counts against the barrier set after the failed
        // login.
        const auto tabRequests = [this, &tabsBefore] {
            return m_service.requestsTo(zdr::service::homeTabsPath()).size() - tabsBefore;
        };

        fill(*screen, m_pupil.phone, u"wrong"_s);
        screen->loginButton()->click();
        QTRY_COMPARE(logins().size(), 1);
        // The button is enabled again once the failed login's reply has been handled, which makes
        // that moment the barrier.
        QTRY_VERIFY(screen->loginButton()->isEnabled());
        QVERIFY(!screen->isLoginSuccess());
        tabsBefore = tabRequests();

        QSignalSpy pushed(screen.data(), &ZDRLoginViewController::didPushToHome);
        // The clock is not advanced, so the screen counts as just shown and the push waits the
        // full second.
        fill(*screen, m_pupil.phone, m_pupil.password); // at once after the screen appeared: the home waits
        screen->loginButton()->click();
        QTRY_VERIFY(screen->isLoginSuccess());
        // The tabs are requested during that wait, before the push.
        QTRY_COMPARE(tabRequests(), 1);
        QCOMPARE(pushed.size(), 0);
        QTRY_COMPARE(pushed.size(), 1);
        // The signal carries the very home built ahead, and the main window takes that same
        // object.
        QCOMPARE(pushed.first().first().value<QWidget *>(), static_cast<QWidget *>(home.data()));
        QCOMPARE(delegate.mainWindowC()->contentViewController(), static_cast<QWidget *>(home.data()));
        QVERIFY(home->isVisible());
        QCOMPARE(home->nameTextField()->text(), m_pupil.name);
        // The login's keyboard focus is not handed on to the page that lay under it.
        const QWidget *focus = QApplication::focusWidget();
        QVERIFY2(!focus || !home->webView()->isAncestorOf(focus), focus ? focus->metaObject()->className() : "");
        // Still one tab request: taking the window does not fetch the tabs again.
        QCOMPARE(tabRequests(), 1);
        QTRY_VERIFY(!screen);
        // The login screen is gone, but the home it built lives on in the main window.
        QVERIFY(home);
    }

    // A tab list that does not answer keeps the pupil at the login only a moment: the home built
    // ahead comes up without its tabs (the practice tab alone), and takes them when they come.
    void homeComesUpWhileTheTabListIsSilent()
    {
        // Would answer with an empty tab list, but the delay scripted next holds every reply for
        // 60 s, longer than the test runs.
        m_service.route("GET", zdr::service::homeTabsPath(), [](const devservice::RecordedRequest &) {
            return devservice::objectEnvelope(0, QJsonObject{{u"items"_s, QJsonArray()}});
        });
        m_service.script(zdr::service::homeTabsPath(), devservice::Script::delay(60000));
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QPointer<ZDRLoginViewController> screen = delegate.loginViewController();
        QVERIFY(screen);
        screen->prepareHome();
        QPointer<ZDRHomeViewController> home = screen->preparedHome();
        QVERIFY(home);
        QSignalSpy pushed(screen.data(), &ZDRLoginViewController::didPushToHome);
        // Far past the one-second wait, so the push is held back only by the tabs, if at all.
        m_now += 10;
        fill(*screen, m_pupil.phone, m_pupil.password);
        screen->loginButton()->click();
        QTRY_COMPARE(m_service.requestsTo(zdr::service::homeTabsPath()).size(), 1);
        QTRY_COMPARE(pushed.size(), 1);
        QCOMPARE(delegate.mainWindowC()->contentViewController(), static_cast<QWidget *>(home.data()));
        QVERIFY(home->isVisible());
        // Once in the window the home paints again, unlike while it lay under the screen, and it
        // still has only the practice tab.
        QVERIFY(home->updatesEnabled());
        QCOMPARE(home->items().size(), 1);
    }

    // Tab goes from one field to the other and back, also with the home built ahead under the
    // screen (whose page would otherwise take the keyboard, unseen).
    void tabStaysInTheForm()
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QPointer<ZDRLoginViewController> screen = delegate.loginViewController();
        QVERIFY(screen);
        screen->prepareHome();
        QVERIFY(screen->preparedHome());
        QWidget *window = screen->window();
        window->activateWindow();
        screen->phoneTextField()->setFocus();
        QTRY_VERIFY(screen->phoneTextField()->hasFocus());
        // Tab cycles between the two fields only: password, then phone, then password again.
        for (QLineEdit *expected : {screen->passwordTextField(), screen->phoneTextField(), screen->passwordTextField()}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        // Shift+Backtab goes back from the password to the phone field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), screen->phoneTextField());
    }

    // A home built ahead that no login took goes with its screen.
    void unusedHomeGoesWithItsScreen()
    {
        auto screen = std::make_unique<ZDRLoginViewController>();
        screen->prepareHome();
        QPointer<ZDRHomeViewController> home = screen->preparedHome();
        QVERIFY(home);
        // Destroying the screen also destroys the home it built, which the cleared QPointer shows.
        screen.reset();
        QVERIFY(!home);
    }

    void rememberedLoginSignsInByItself()
    {
        // Stored through the login manager, the same way a successful login stores it.
        ZDRLoginManager::shareZDRLoginManager()->saveLocalLoginInfo(m_pupil.phone, m_pupil.password);
        ZDRLoginViewController screen;
        QSignalSpy pushed(&screen, &ZDRLoginViewController::didPushToHome);
        // The phone is present as soon as the screen is constructed; the password comes later,
        // from the secret store, hence the wait.
        QCOMPARE(screen.phoneTextField()->text(), m_pupil.phone);
        QTRY_COMPARE(screen.passwordTextField()->text(), m_pupil.password); // once the keychain answered
        screenShownLongAgo(screen);
        // With the stored pair and the screen dated back, the screen sends one login by itself and
        // pushes the home.
        QTRY_COMPARE(logins().size(), 1);
        QTRY_COMPARE(pushed.size(), 1);
        // With no AppDelegate in this test, the pushed home is deleted by hand.
        delete pushed.first().first().value<QWidget *>();
    }

    // A keyring that takes 2 s to answer (one that asks for its own password, say): the window
    // goes on meanwhile, and the remembered login runs once the keyring has answered.
    void aSlowKeychainLeavesTheWindowResponsive()
    {
        ZDRLoginManager::shareZDRLoginManager()->saveLocalLoginInfo(m_pupil.phone, m_pupil.password);
        // Waits until the stored password can be read before the store is swapped.
        QTRY_COMPARE(ZDRLoginManager::shareZDRLoginManager()->getPassword(), m_pupil.password);
        auto slow = std::make_unique<platform::InMemorySecretStore>(true, std::chrono::seconds(2));
        // The slow store holds the password under the key the screen reads, so the answer comes
        // back only after the 2 s delay.
        slow->write(u"kLocalPasswordKey2"_s, m_pupil.password.toUtf8());
        platform::SecretStore::setInstanceForTesting(std::move(slow));

        int ticks = 0;
        // Fires every 10 ms; each tick shows the main loop was free to run it.
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start();
        int ticksWhenFilled = -1;
        {
            ZDRLoginViewController screen;
            connect(screen.passwordTextField(), &QLineEdit::textChanged, this,
                    [&] { ticksWhenFilled = ticksWhenFilled < 0 ? ticks : ticksWhenFilled; });
            QSignalSpy pushed(&screen, &ZDRLoginViewController::didPushToHome);
            // Nothing has come from the store right after construction.
            QVERIFY(screen.passwordTextField()->text().isEmpty()); // the keychain has not answered yet
            // The field looks filled meanwhile: the dots, in the text's colour, from the start.
            QVERIFY(screen.showsRememberedPasswordDots());
            // More than 20 dark pixels means the dots are really drawn, not just flagged.
            QVERIFY(darkPixels(screen.passwordTextField()) > 20);
            screenShownLongAgo(screen);
            // A generous 20 s allows for the 2 s store delay plus the login and the push.
            QTRY_COMPARE_WITH_TIMEOUT(pushed.size(), 1, 20000);
            QVERIFY(!screen.showsRememberedPasswordDots());
            QCOMPARE(screen.passwordTextField()->placeholderText(), u"请输入密码"_s);
            delete pushed.first().first().value<QWidget *>();
        }
        // The screen's scope has ended, and exactly one login was sent.
        QCOMPARE(logins().size(), 1);
        // The timer went on firing while the keychain was asked.
        QVERIFY2(ticksWhenFilled > 1, QByteArray::number(ticksWhenFilled));
        // Puts back an in-memory store so that later tests do not wait on the slow one.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    }

    // A logout followed at once by a new login screen, twenty times over against the real keychain:
    // the screen never gets the remembered password and never signs in by itself.
    void noLoginScreenAfterLogoutFillsThePassword()
    {
        // Uses the system Secret Service with a 60 s limit instead of the in-memory store.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createSecretService(std::chrono::seconds(60)));
        ZDRLoginManager *manager = ZDRLoginManager::shareZDRLoginManager();
        for (int i = 0; i < 20; ++i) {
            bool signedIn = false;
            // A successful login stores the credentials, as a pupil's would, before each logout.
            manager->loginWithPhoneNum(m_pupil.phone, m_pupil.password,
                                       [&](const std::optional<ZDRUserInfoModel> &user, const std::optional<ZDRError> &) {
                                           signedIn = bool(user);
                                       });
            QTRY_VERIFY_WITH_TIMEOUT(signedIn, 20000);
            const qsizetype loginsBefore = logins().size();
            // As the home does it: the logout's completion puts up the new login screen.
            std::unique_ptr<ZDRLoginViewController> screen;
            // The new screen is created inside the logout's completion, at the same point the home
            // creates it.
            manager->logoutAccountWithCompletion(
                [&](const std::optional<ZDRError> &) { screen = std::make_unique<ZDRLoginViewController>(); });
            QTRY_VERIFY_WITH_TIMEOUT(screen, 20000);
            QCOMPARE(screen->phoneTextField()->text(), m_pupil.phone);
            // The phone is still remembered, but the password dots are not shown.
            QVERIFY(!screen->showsRememberedPasswordDots());
            // The keychain answers in the order asked: once a read asked after the screen's has
            // answered, the screen has had its answer too.
            bool answered = false;
            // Because answers come in the order asked, this later read's answer means the screen's
            // read has been answered too.
            platform::SecretStore::instance().readAsync(u"kLocalPasswordKey2"_s, this,
                                                        [&](const std::optional<QByteArray> &) { answered = true; });
            QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
            // The data tag is included in the message so a failing round can be identified.
            QVERIFY2(screen->passwordTextField()->text().isEmpty(), qPrintable(u"try %1"_s.arg(i)));
            // No login was sent by the new screen.
            QCOMPARE(logins().size(), loginsBefore);
        }
        // Puts back the in-memory store for the tests that follow.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    }

    void rememberedPhoneAloneWaits()
    {
        // Only a phone is remembered; the password is empty.
        ZDRLoginManager::shareZDRLoginManager()->saveLocalLoginInfo(m_pupil.phone, QString());
        ZDRLoginViewController screen;
        screen.show();
        QCOMPARE(screen.phoneTextField()->text(), m_pupil.phone);
        QVERIFY(screen.passwordTextField()->text().isEmpty());
        // No password was given to remember: no dots either.
        QVERIFY(!screen.showsRememberedPasswordDots());
        // Not a single dark pixel in the password field.
        QCOMPARE(darkPixels(screen.passwordTextField()), 0);
        // A later timer firing shows that nothing was sent meanwhile.
        bool later = false;
        // The 200 ms timer gives any automatic login time to be sent before the count is read.
        QTimer::singleShot(200, this, [&] { later = true; });
        QTRY_VERIFY(later);
        // (A home of an earlier test may still be fetching its tabs: only logins count.)
        QCOMPARE(logins().size(), 0);
    }

    void homeOpensOnceHoweverLoginsInterleave()
    {
        ZDRLoginManager::shareZDRLoginManager()->saveLocalLoginInfo(m_pupil.phone, m_pupil.password);
        ZDRLoginViewController screen; // signs in by itself, once the keychain has answered
        QSignalSpy pushed(&screen, &ZDRLoginViewController::didPushToHome);
        screenShownLongAgo(screen);
        QTRY_COMPARE(screen.passwordTextField()->text(), m_pupil.password);
        // A hand login clicked while the automatic one is still in flight.
        screen.loginButton()->click(); // and once more by hand meanwhile
        // Both logins reach the service, and each one triggers its own update check.
        QTRY_COMPARE(logins().size(), 2);
        QTRY_COMPARE(updateChecks().size(), 2);
        // The button is enabled again once the second login has completed.
        QTRY_VERIFY(screen.loginButton()->isEnabled()); // the second login has completed
        QTRY_COMPARE(pushed.size(), 1);
        // Waits a further 100 ms to show that no second push follows the first.
        bool later = false;
        QTimer::singleShot(100, this, [&] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(pushed.size(), 1);
        // With no AppDelegate in this test, the pushed home is deleted by hand.
        delete pushed.first().first().value<QWidget *>();
    }

    void enterSignsInOnlyWhileNoLoginRuns()
    {
        ZDRLoginViewController screen;
        screenShownLongAgo(screen);
        fill(screen, m_pupil.phone, u"nope"_s);
        // Disabling the button stands for a login still running; Return in the password field must
        // then send nothing.
        screen.loginButton()->setEnabled(false);
        QTest::keyClick(screen.passwordTextField(), Qt::Key_Return);
        // Neither an update check nor a login is sent while the button is disabled.
        QCOMPARE(updateChecks().size() + logins().size(), 0);
        screen.loginButton()->setEnabled(true);
        // With the button enabled, Return sends the login, and the wrong password brings up a tip.
        QTest::keyClick(screen.passwordTextField(), Qt::Key_Return);
        QTRY_COMPARE(logins().size(), 1);
        QTRY_VERIFY(screen.phoneErrorTextField()->isVisible());
    }

    void updateCheckDecides_data()
    {
        QTest::addColumn<std::optional<Script>>("script");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("status");
        QTest::addColumn<bool>("throughToHome");
        // Kinds are passed as ints in the data columns and converted back in the test.
        const int none = int(UpdateOffer::Kind::None);
        const int update = int(UpdateOffer::Kind::Update);
        // Only an update offered with status 0 stops the push; a non-zero status, an update value
        // of 2, a reset connection or an empty reply all let the pupil through.
        QTest::newRow("no update") << std::optional<Script>() << none << qint64(0) << true;
        QTest::newRow("update offered") << std::optional<Script>() << update << qint64(0) << false;
        QTest::newRow("status not 0") << std::optional<Script>() << update << qint64(5) << true;
        // This row's script is not applied: its data tag picks the wildcard route instead.
        QTest::newRow("update 2") << std::optional(Script::objectStatus(0)) << none << qint64(0) << true;
        QTest::newRow("no reply") << std::optional(Script::resetConnection()) << update << qint64(0) << true;
        QTest::newRow("empty reply") << std::optional(Script::empty200()) << update << qint64(0) << true;
    }
    void updateCheckDecides()
    {
        QFETCH(std::optional<Script>, script);
        QFETCH(int, kind);
        QFETCH(qint64, status);
        QFETCH(bool, throughToHome);
        UpdateOffer offer;
        offer.kind = UpdateOffer::Kind(kind);
        offer.status = status;
        devservice::setUpdateOffer(m_service, offer);
        if (QByteArray(QTest::currentDataTag()) == "update 2")
            m_service.route("GET", devservice::updateCheckPrefix() + u"*"_s, [](const devservice::RecordedRequest &) {
                return devservice::objectEnvelope(0, QJsonObject{{u"update"_s, 2}});
            });
        else if (script)
            m_service.script(updateCheckPath(), *script);

        ZDRLoginViewController screen;
        QSignalSpy pushed(&screen, &ZDRLoginViewController::didPushToHome);
        screenShownLongAgo(screen);
        fill(screen, m_pupil.phone, m_pupil.password);
        screen.loginButton()->click();
        // The login itself succeeds in every row; only what follows differs.
        QTRY_VERIFY(screen.isLoginSuccess());
        if (throughToHome) {
            QTRY_COMPARE(pushed.size(), 1);
            QVERIFY(!screen.findChild<ZDRUpdateViewController *>());
            delete pushed.first().first().value<QWidget *>();
        } else {
            QTRY_VERIFY(screen.findChild<ZDRUpdateViewController *>());
            ZDRUpdateViewController *prompt = screen.findChild<ZDRUpdateViewController *>();
            QTRY_VERIFY(prompt->isVisible());
            // While the prompt is up, the update is not marked as checked and the spinner has
            // stopped.
            QVERIFY(!screen.isCheckedUpdate());
            QVERIFY(!screen.loadingIndicator()->isAnimating());
            // Closing the prompt leaves the pupil on the login screen.
            prompt->close();
            bool later = false;
            QTimer::singleShot(100, this, [&] { later = true; });
            QTRY_VERIFY(later);
            QCOMPARE(pushed.size(), 0);
        }
    }

    void rejectedFormStillChecksForUpdates()
    {
        UpdateOffer offer;
        // The confirm kind, so the prompt offers a cancel button as well.
        offer.kind = UpdateOffer::Kind::UpdateWithConfirm;
        devservice::setUpdateOffer(m_service, offer);
        ZDRLoginViewController screen;
        screen.show();
        // An empty form is rejected, yet the update check still runs and brings up the prompt.
        screen.loginButton()->click(); // empty phone number
        QCOMPARE(screen.phoneErrorTextField()->text(), u"请输入手机号"_s);
        QTRY_VERIFY(screen.findChild<ZDRUpdateViewController *>());
        QPointer<ZDRUpdateViewController> prompt = screen.findChild<ZDRUpdateViewController *>();
        QVERIFY(prompt->cancelButton()->isVisibleTo(prompt));
        // The prompt has no title bar of the window manager, only its own close button, which
        // closes it without letting the pupil through.
        QVERIFY(prompt->windowFlags().testFlag(Qt::FramelessWindowHint));
        QTRY_VERIFY(prompt->isVisible());
        // The prompt's own close button deletes it, as the cleared QPointer shows, and the update
        // stays unchecked.
        ZDRWindowChrome::of(prompt)->closeButton()->click();
        QTRY_VERIFY(!prompt);
        QVERIFY(!screen.isCheckedUpdate());
    }

    void promptLayout_data()
    {
        QTest::addColumn<int>("needConfirm");
        QTest::addColumn<QString>("buttonContent");
        QTest::addColumn<QString>("buttonTitle");
        // An empty button_content keeps the default confirm title; a given one replaces it.
        QTest::newRow("one button") << 0 << QString() << u"立即更新"_s;
        QTest::newRow("two buttons") << 1 << u"好"_s << u"立即更新"_s;
        QTest::newRow("own title") << 0 << u"马上升级"_s << u"马上升级"_s;
    }
    void promptLayout()
    {
        QFETCH(int, needConfirm);
        QFETCH(QString, buttonContent);
        QFETCH(QString, buttonTitle);
        ZDRUpdateViewController prompt;
        prompt.updateInfo(QJsonObject{{u"update"_s, 1}, {u"need_confirm"_s, needConfirm}, {u"version"_s, u"2.1.0"_s},
                                      {u"message_title"_s, u"发现新版本"_s}, {u"message_content"_s, u"修复问题"_s},
                                      {u"button_content"_s, buttonContent}});
        prompt.show();
        QCOMPARE(prompt.confirmButton()->text(), buttonTitle);
        // The version label adds a prefix to the version string.
        QCOMPARE(prompt.versionLabel()->text(), u"版本 2.1.0"_s);
        QCOMPARE(prompt.titleLabel()->text(), u"发现新版本"_s);
        const QRect confirm = prompt.confirmButton()->geometry();
        QCOMPARE(confirm.size(), QSize(100, 30));
        // QRect::bottom is top plus height minus 1, hence the -1; for example, a 400 px prompt
        // with the button's top at 340 has bottom 369, and 400 - 369 - 1 = 30.
        QCOMPARE(prompt.height() - confirm.bottom() - 1, 30);
        QCOMPARE(prompt.cancelButton()->isVisible(), needConfirm == 1);
        if (needConfirm == 1) {
            // With two buttons, cancel sits 20 px from the left edge and confirm 20 px from the
            // right: 380 - 20 - 100 = 260.
            QCOMPARE(prompt.cancelButton()->geometry(), QRect(20, confirm.top(), 100, 30));
            QCOMPARE(confirm.left(), 380 - 20 - 100);
        } else {
            // A single 100 px button centred in 380 px starts at x 140; QRect::center gives 140 +
            // 99/2 = 189 in integer math.
            QCOMPARE(confirm.center().x(), 189);
        }
        // The prompt is 380 px wide, and its height is the content height plus a fixed 292 px.
        QCOMPARE(prompt.size(), QSize(380, prompt.contentHeight() + 292));
        QVERIFY(prompt.contentHeight() > 0 && prompt.contentHeight() < 120);
    }

    void longMessageIsCapped()
    {
        ZDRUpdateViewController prompt;
        // Forty repeats of the sentence overflow the content area.
        prompt.updateInfo(QJsonObject{{u"update"_s, 1}, {u"message_content"_s, u"这一版改进了很多地方。"_s.repeated(40)}});
        QCOMPARE(prompt.contentHeight(), 120);
        // The content is capped at 120 px, so the height is 120 + 292 = 412.
        QCOMPARE(prompt.size(), QSize(380, 412));
    }

    void updateOpensOnlyWebPages_data()
    {
        QTest::addColumn<QString>("updateUrl");
        QTest::addColumn<QString>("opened");
        const QString fallback = zdr::service::updateFallbackURL();
        // http and https addresses are opened as given; an empty address, a file URL or a
        // javascript URL is replaced by the fallback.
        QTest::newRow("https") << u"https://dl.zandoro.com/mac"_s << u"https://dl.zandoro.com/mac"_s;
        QTest::newRow("http") << u"http://dl.zandoro.com/mac"_s << u"http://dl.zandoro.com/mac"_s;
        QTest::newRow("none") << QString() << fallback;
        QTest::newRow("file") << u"file:///etc/passwd"_s << fallback;
        QTest::newRow("script") << u"javascript:alert(1)"_s << fallback;
    }
    void updateOpensOnlyWebPages()
    {
        QFETCH(QString, updateUrl);
        QFETCH(QString, opened);
        QList<QUrl> urls;
        int quits = 0;
        // Records each URL and reports success, so the prompt goes on to quit.
        platform::Browser::setOpenerForTesting([&](const QUrl &u) { urls << u; return true; });
        ZDRUpdateViewController::setQuitterForTesting([&] { ++quits; });
        ZDRUpdateViewController prompt;
        prompt.updateInfo(QJsonObject{{u"update"_s, 1}, {u"update_url"_s, updateUrl}});
        prompt.confirmButton()->click();
        // The doubles are put back before the comparisons, since a failing QCOMPARE returns at
        // once and would leave them installed.
        platform::Browser::setOpenerForTesting({});
        ZDRUpdateViewController::setQuitterForTesting([] {});
        QCOMPARE(urls, QList<QUrl>{QUrl(opened)});
        // Exactly one quit after the page was opened.
        QCOMPARE(quits, 1);
    }

    // Without a browser the pupil learns where the new version is and the prompt stays; the
    // application quits only once the page could be opened.
    void updateWithoutBrowserStays()
    {
        int quits = 0;
        // The opener always reports failure, standing for a machine without a browser.
        platform::Browser::setOpenerForTesting([](const QUrl &) { return false; });
        ZDRUpdateViewController::setQuitterForTesting([&] { ++quits; });
        QWidget screen;
        screen.show();
        auto *prompt = new ZDRUpdateViewController(&screen);
        prompt->updateInfo(QJsonObject{{u"update"_s, 1}, {u"update_url"_s, u"https://dl.zandoro.com/mac"_s}});
        prompt->open();
        QString told;
        // Queued before the click, so it runs from the event loop while the click's alert is up;
        // it reads the alert's title and content and presses its button.
        QTimer::singleShot(0, &screen, [&] {
            QTRY_VERIFY(qobject_cast<ZDRToastWindowController *>(QApplication::activeModalWidget()));
            auto *alert = qobject_cast<ZDRToastWindowController *>(QApplication::activeModalWidget());
            told = alert->titleLabel()->text() + u'|' + alert->contentLabel()->text();
            alert->sureButton2()->click();
        });
        prompt->confirmButton()->click();
        platform::Browser::setOpenerForTesting({});
        ZDRUpdateViewController::setQuitterForTesting([] {});
        // No quit, the address appears in the alert, and the prompt is still showing.
        QCOMPARE(quits, 0);
        QVERIFY2(told.contains(u"https://dl.zandoro.com/mac"_s), qPrintable(told));
        QVERIFY(prompt->isVisible());
    }

    // The reset page in the browser; without a browser the pupil is told where the page is.
    void forgotPasswordOpensTheResetPage_data()
    {
        QTest::addColumn<bool>("browser");
        QTest::newRow("browser") << true;
        QTest::newRow("no browser") << false;
    }
    void forgotPasswordOpensTheResetPage()
    {
        QFETCH(bool, browser);
        QList<QUrl> urls;
        // Records each URL and reports the row's answer, so the same test covers both cases.
        platform::Browser::setOpenerForTesting([&](const QUrl &u) { urls << u; return browser; });
        ZDRLoginViewController screen;
        screen.show();
        QString told;
        // The alert is expected, and is read and dismissed, only when no browser is available.
        if (!browser)
            QTimer::singleShot(0, &screen, [&] {
                QTRY_VERIFY(qobject_cast<ZDRToastWindowController *>(QApplication::activeModalWidget()));
                auto *alert = qobject_cast<ZDRToastWindowController *>(QApplication::activeModalWidget());
                told = alert->titleLabel()->text() + u'|' + alert->contentLabel()->text();
                alert->sureButton2()->click();
            });
        screen.forgetButton()->click();
        platform::Browser::setOpenerForTesting({});
        // The reset page is a fixed path under the reset host.
        const QString page = zdr::service::passwordResetHostURL() + u"/answer/reset_pwd/"_s;
        // The page is attempted once whether or not a browser opens it.
        QCOMPARE(urls, QList<QUrl>{QUrl(page)});
        if (browser) {
            QVERIFY(told.isEmpty());
        } else {
            // Without a browser, the alert's content carries the page's address.
            QVERIFY2(told.startsWith(u"无法打开浏览器|"_s), qPrintable(told));
            QVERIFY2(told.contains(page), qPrintable(told));
        }
    }
};

// Runs every private slot in order, with initTestCase first and init before each test.
QTEST_MAIN(TestLoginScreen)
#include "tst_loginscreen.moc"
