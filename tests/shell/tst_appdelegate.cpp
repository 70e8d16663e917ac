/*
 * Tests the application delegate's launch path. Most tests build an AppDelegate, call
 * applicationDidFinishLaunching() and check what it left behind: the defaults store, the main
 * window controller and the login view it holds, the display name and translators, window
 * activation and quitting. initTestCase points the documents folder and the standard defaults at
 * one temporary directory, so every later test reads and writes the same defaults.ini.
 * AppDelegate::shared() is expected to name the live delegate and to be null once that delegate is
 * destroyed.
 */
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "classroom/ZDRTutorWindow.h"
#include "shell/AppDelegate.h"
#include "shell/ZDRLoginViewController.h"
#include "shell/ZDRMainWindowController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

class TestAppDelegate : public QObject
{
    Q_OBJECT
private:
    // Lives as long as the test object, so the defaults file persists across tests. QtTest runs
    // slots in declaration order, so the first-launch test sees the file before any other launch
    // has written to it.
    QTemporaryDir m_dir;
    QString defaultsPath() const { return m_dir.filePath(u"defaults.ini"_s); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        platform::AppPaths::setDocumentsDirForTesting(m_dir.filePath(u"Documents"_s));
        // Installed before any delegate exists, because the launch reads and writes
        // Defaults::standard().
        platform::Defaults::setStandardForTesting(std::make_unique<platform::Defaults>(defaultsPath()));
    }

    void firstLaunchStoresInstallIdAndFlag()
    {
        QString firstId;
        {
            AppDelegate delegate;
            QCOMPARE(AppDelegate::shared(), &delegate);
            delegate.applicationDidFinishLaunching();
            auto &defaults = platform::Defaults::standard();
            QVERIFY(defaults.boolValue(u"NSApplicationCrashOnExceptions"_s));
            QVERIFY(defaults.boolValue(u"First_In_App"_s));
            firstId = defaults.stringValue(u"APP_USER_INSTALL_ID"_s);
            // The id must be exactly 16 decimal digits; on failure the message prints the value
            // actually stored.
            QVERIFY2(QRegularExpression(u"^[0-9]{16}$"_s).match(firstId).hasMatch(), qPrintable(firstId));
        }
        // Leaving the block destroys the delegate, which must clear the shared pointer rather than
        // leave it dangling.
        QCOMPARE(AppDelegate::shared(), nullptr);

        // What reached the disk: the flag and the id, never the registered default.
        platform::Defaults onDisk(defaultsPath());
        QVERIFY(onDisk.boolValue(u"First_In_App"_s));
        QCOMPARE(onDisk.stringValue(u"APP_USER_INSTALL_ID"_s), firstId);
        QVERIFY(!onDisk.contains(u"NSApplicationCrashOnExceptions"_s));

        // A later launch leaves the id alone.
        AppDelegate again;
        again.applicationDidFinishLaunching();
        QCOMPARE(platform::Defaults::standard().stringValue(u"APP_USER_INSTALL_ID"_s), firstId);
    }

    void mainWindowHoldsTheLoginView()
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        ZDRMainWindowController *wc = delegate.mainWindowC();
        QVERIFY(wc);
        QWidget *window = wc->window();
        QVERIFY(window->isVisible());
        // Minimum and maximum equal to the size fix the window at 900 × 500, so it cannot be
        // resized or maximised.
        QCOMPARE(window->size(), QSize(900, 500));
        // Fixed as after a logout: the form never sits in the corner of a maximised window.
        QCOMPARE(window->minimumSize(), QSize(900, 500));
        QCOMPARE(window->maximumSize(), QSize(900, 500));
        QCOMPARE(window->windowTitle(), u"Zandoro1对1"_s);
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));

        ZDRLoginViewController *login = delegate.loginViewController();
        QVERIFY(login);
        QCOMPARE(login->parentWidget(), wc->contentView());
        QCOMPARE(login->geometry(), QRect(0, 0, 900, 500));
        QCOMPARE(login->minimumSize(), QSize(900, 500));
        QCOMPARE(login->maximumSize(), QSize(900, 500));
        QVERIFY(login->isVisible());

        // A window may have no screen, in which case the centring check is skipped. The tolerance
        // of 2 allows rounding, for example 1 pixel off in x and 1 in y.
        if (const QScreen *screen = window->screen()) {
            const QPoint offCentre = window->frameGeometry().center() - screen->availableGeometry().center();
            QVERIFY2(offCentre.manhattanLength() <= 2, "the window is centred");
        }
    }

    // The launch itself brings Qt's Chinese texts (once the login screen is on screen); before
    // presentationIsChinese, which installs them by hand.
    void launchInstallsChineseTexts()
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(delegate.mainWindowC()->window()));
        // Polled, because the translators arrive only after the login screen is exposed. \p{Han}
        // matches any Chinese ideograph, so any Chinese rendering of "&Copy" passes.
        QTRY_COMPARE(QCoreApplication::translate("QLineEdit", "&Copy").contains(QRegularExpression(u"\\p{Han}"_s)),
                     true);
        QCOMPARE(QGuiApplication::applicationDisplayName(), u"Zandoro1对1"_s);
    }

    // No window falls back on the program's file name, and Qt's own dialogs speak Chinese.
    void presentationIsChinese_data()
    {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("message box button") << QByteArray("QPlatformTheme") << QByteArray("Cancel");
        QTest::newRow("file chooser") << QByteArray("QFileDialog") << QByteArray("Look in:");
        QTest::newRow("text field menu") << QByteArray("QLineEdit") << QByteArray("&Copy");
    }
    void presentationIsChinese()
    {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        // Called twice to check that repeating the setup still succeeds and changes nothing
        // visible.
        QVERIFY(AppDelegate::setUpPresentation());
        QVERIFY(AppDelegate::setUpPresentation()); // a second call keeps the one translator
        QCOMPARE(QGuiApplication::applicationDisplayName(), u"Zandoro1对1"_s);
        const QString text = QCoreApplication::translate(context.constData(), source.constData());
        // QCoreApplication::translate returns the source text when no translator knows it, so a
        // differing text shows that a translation was found.
        QVERIFY2(text != QString::fromLatin1(source), qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression(u"\\p{Han}"_s)), qPrintable(text));
    }

    void replacingTheContentKeepsTheCallerAlive()
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        ZDRMainWindowController *wc = delegate.mainWindowC();
        QPointer<QWidget> oldContent = wc->contentView();
        QPointer<ZDRLoginViewController> login = delegate.loginViewController();

        auto *home = new QWidget;
        // The call comes from outside the login view here, but the login view must still exist
        // right after it, because in the app it is usually the caller.
        wc->setContentViewController(home);
        // The login view usually asks for its own replacement: it must outlive the call.
        QVERIFY(login);
        QCOMPARE(wc->contentView(), home);
        QCOMPARE(home->parentWidget(), wc->window());
        // The old content disappears only once events have been processed, hence the polling.
        QTRY_VERIFY(!oldContent);
        QVERIFY(!login);
    }

    // What another start's request does: a minimised main window comes back and is made active,
    // and so does a minimised lesson window over it.
    void anotherStartBringsTheWindowsToTheFront()
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QWidget *window = delegate.mainWindowC()->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ZDRTutorWindow lesson;
        lesson.resize(600, 400);
        lesson.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lesson));
        window->showMinimized();
        lesson.showMinimized();
        // Minimising goes through the window system and finishes asynchronously, so the state is
        // polled.
        QTRY_VERIFY(window->isMinimized() && lesson.isMinimized());

        delegate.bringToFront();
        QVERIFY(!window->isMinimized());
        QVERIFY(!lesson.isMinimized());
        QVERIFY(window->isVisible() && lesson.isVisible());
        // With both windows restored, the lesson window, which was shown over the main window,
        // must be the active one.
        QTRY_COMPARE(QApplication::activeWindow(), &lesson);

        lesson.hide();
        delegate.bringToFront();
        // With the lesson window hidden, the same call must activate the main window instead.
        QTRY_COMPARE(QApplication::activeWindow(), window);
    }

    void closingTheLastWindowQuits()
    {
        AppDelegate delegate;
        QVERIFY(delegate.applicationShouldTerminateAfterLastWindowClosed());
        delegate.applicationDidFinishLaunching();
        QPointer<QWidget> window = delegate.mainWindowC()->window();
        // Queued with a zero delay, so the close runs inside exec() below, where quitting can end
        // the loop.
        QTimer::singleShot(0, window, [window] { window->close(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        // If the loop never ends, the watchdog exits with 1 after 10 s, so the comparison fails
        // instead of the test hanging.
        watchdog.start(10000);
        QCOMPARE(QApplication::exec(), 0); // the loop ends because the window closed
        QVERIFY(window); // closing quits; the window itself lives until the process ends
    }
};

QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
