// The whole application's road as a pupil takes it, inside the application's own run
// (AppDelegate::run: its launch, its event loop, its quit and what follows the loop), against the
// development service in this process, up to quitting by closing the window.
//
// In the sanitizers' tree this is the test that puts the windows, the web view and the lesson under
// the address and undefined-behaviour sanitizers: any report from the application's code ends
// the run (tests/lsan.supp and tests/app/CMakeLists.txt say what of the web engine's own is set aside, and why).

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LoginEndpoints.h"
#include "shell/AppDelegate.h"
#include "shell/ZDRLoginViewController.h"
#include "shell/ZDRMainWindowController.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

int g_testResult = -1;

} // namespace

class TestRoad : public QObject
{
    Q_OBJECT

    devservice::DevService service;

private slots:
    void initTestCase()
    {
        // The application reads the service's address at every request; its first request is
        // the pupil's login, which comes after this.
        QVERIFY(service.listen());
        devservice::registerAllEndpoints(service);
        qputenv("ZDR_SERVICE_URL", service.baseUrl().toString().toUtf8());
        QVERIFY(AppDelegate::shared());
        QVERIFY(AppDelegate::shared()->loginViewController());
    }

    // A login view goes while one of its fields has the keyboard: the field hands the focus on as
    // it is deleted, and nothing of the view may run by then (the undefined-behaviour sanitizer
    // reports the call into a view being destroyed).
    void aLoginViewGoesWithItsFocusedField()
    {
        QWidget window;
        window.resize(ZDRLoginViewController::kViewWidth, ZDRLoginViewController::kViewHeight);
        auto *login = new ZDRLoginViewController(&window);
        auto *other = new QLineEdit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        login->passwordTextField()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(login->passwordTextField()->hasFocus());
        delete login;
        // The form's tip follows no control any more: typing elsewhere reaches nothing of it.
        other->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(other, u"13800138000"_s);
        QCOMPARE(other->text(), u"13800138000"_s);
    }

    // Closing the last window ends the application's loop; main() checks that it did.
    void quit()
    {
        QWidget *window = AppDelegate::shared()->mainWindowC()->window();
        QVERIFY(window->close());
        QTRY_VERIFY(!window->isVisible());
    }
};

int main(int argc, char *argv[])
{
    // The pupil's road meets no update prompt.
    qunsetenv("ZDR_DEV_UPDATE");
    // A desktop's screen: the lesson window takes the screen's whole visible frame.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" ZDR_ROAD_SCREEN);
    // The test runs inside the application's loop, from its first turn, before the login view has
    // painted its first frame; a pre-routine is the hook into the application object's making.
    qAddPreRoutine([] {
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            TestRoad test;
            g_testResult = QTest::qExec(&test, QCoreApplication::arguments());
            // A loop that goes on after the last window closed is a fault of its own.
            QTimer::singleShot(30000, QCoreApplication::instance(), [] {
                std::fputs("FAIL: the application did not quit after its last window closed\n", stderr);
                QCoreApplication::exit(3);
            });
        });
    });
    const int rc = AppDelegate::run(argc, argv);
    if (g_testResult != 0)
        return g_testResult < 0 ? 2 : g_testResult;
    return rc;
}

#include "tst_road.moc"
