// The whole application's road as a pupil takes it, inside the application's own run
// (AppDelegate::run: its launch, its event loop, its quit and what follows the loop), against the
// development service in this process: sign in, open the first lesson from the home's page, draw a
// stroke, leave the lesson, open the practice tab, answer a question, submit, see the result, log
// out and quit by closing the window.
//
// In the sanitizers' tree this is the test that puts the windows, the web view and the lesson under
// the address and undefined-behaviour sanitizers: any report from the application's code ends
// the run (tests/lsan.supp and tests/app/CMakeLists.txt say what of the web engine's own is set aside, and why).

#include "classroom/ZDRTutorViewController.h"
#include "classroom/whiteboard/ZDRWBView.h"
#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LoginEndpoints.h"
#include "devservice/WhiteboardServer.h"
#include "practice/ZDRAnswerCardViewController.h"
#include "practice/ZDRPracticeCollectionView.h"
#include "practice/ZDRPracticeDetailViewController.h"
#include "practice/ZDRPracticeHomeViewController.h"
#include "practice/ZDRPracticeKnowledgeCell.h"
#include "practice/ZDRPracticeResultViewController.h"
#include "shell/AppDelegate.h"
#include "shell/ZDRHomeCell.h"
#include "shell/ZDRHomeViewController.h"
#include "base/ZDRLoginManager.h"
#include "shell/ZDRLoginViewController.h"
#include "shell/ZDRLogoutViewController.h"
#include "shell/ZDRMainWindowController.h"
#include "base/ZDRToastWindowController.h"
#include "support/ModalAlerts.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A loaded machine and an instrumented build: generous, and only ever waited for, never slept.
constexpr int kWaitMs = 60000;

// What the page's script answers; an invalid value when it did not answer in time.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &v) { *result = v; });
    (void)QTest::qWaitFor([&] { return result->has_value(); }, kWaitMs);
    return result->value_or(QVariant());
}

// Clicks the middle of the page's first element that matches `selector`, as the pupil's mouse
// would: through the view's own input widget. False when the element is not there.
bool clickInPage(QWebEngineView *view, const QString &selector)
{
    const QString selectorLiteral = QString::fromUtf8(QJsonDocument(QJsonArray{selector}).toJson(QJsonDocument::Compact));
    const QVariantList centre =
        evaluate(view->page(), u"(function(){var e=document.querySelector(%1[0]); if(!e) return null;"
                               u" e.scrollIntoView({block:'center'}); var r=e.getBoundingClientRect();"
                               u" return [r.left + r.width/2, r.top + r.height/2];})()"_s.arg(selectorLiteral))
            .toList();
    QWidget *input = view->focusProxy();
    if (centre.size() != 2 || !input)
        return false;
    const qreal zoom = view->zoomFactor();
    const QPoint at(qRound(centre.at(0).toDouble() * zoom), qRound(centre.at(1).toDouble() * zoom));
    QTest::mouseMove(input, at);
    QTest::mouseClick(input, Qt::LeftButton, {}, at);
    return true;
}

// The confirming button of a modal alert: "确定" of two, or the only one.
QPushButton *confirmingButton(ZDRToastWindowController *w)
{
    return w->buttonTitles().size() > 1 ? w->sureButton() : w->sureButton2();
}

void drawStroke(QWidget *board, QPoint from, QPoint to)
{
    QTest::mousePress(board, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 10; ++i) {
        const QPoint p = from + (to - from) * i / 10;
        QMouseEvent move(QEvent::MouseMove, p, board->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(board, &move);
    }
    QTest::mouseRelease(board, Qt::LeftButton, {}, to);
}

// The whiteboard elements of `type` the pupil's client sent to the server.
int elementsSent(const WhiteboardServer &server, const QString &type)
{
    int count = 0;
    for (const auto &frame : server.frames()) {
        if (frame.action() != "message"_L1)
            continue;
        const QJsonValue message = frame.json.value("message"_L1);
        QStringList texts;
        if (message.isString())
            texts << message.toString();
        for (const QJsonValue &part : message.toArray())
            texts << part.toObject().value("message"_L1).toString();
        for (const QString &text : std::as_const(texts))
            count += QJsonDocument::fromJson(text.toUtf8()).object().value("type"_L1).toString() == type;
    }
    return count;
}

template<typename T>
T *visibleChild(QWidget *parent)
{
    const auto all = parent->findChildren<T *>();
    for (T *t : all) {
        if (t->isVisible())
            return t;
    }
    return nullptr;
}

QWidget *mainContent()
{
    AppDelegate *app = AppDelegate::shared();
    return app && app->mainWindowC() ? app->mainWindowC()->contentViewController() : nullptr;
}

QLatin1StringView className(const QObject *o)
{
    return QLatin1StringView(o ? o->metaObject()->className() : "none");
}

int g_testResult = -1;

} // namespace

class TestRoad : public QObject
{
    Q_OBJECT

    devservice::DevService service;
    const devservice::DemoPupil pupil = devservice::demoPupil();
    QPointer<ZDRHomeViewController> home;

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

    void signIn()
    {
        ZDRLoginViewController *login = AppDelegate::shared()->loginViewController();
        QVERIFY(login);
        QWidget *window = AppDelegate::shared()->mainWindowC()->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QSignalSpy pushed(login, &ZDRLoginViewController::didPushToHome);
        QTest::keyClicks(login->phoneTextField(), pupil.phone);
        QTest::keyClicks(login->passwordTextField(), pupil.password);
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        QVERIFY(pushed.wait(kWaitMs));
        home = qobject_cast<ZDRHomeViewController *>(mainContent());
        QVERIFY(home);
        QTRY_COMPARE_WITH_TIMEOUT(home->nameTextField()->text(), pupil.name, kWaitMs);
        QVERIFY(ZDRLoginManager::shareZDRLoginManager()->isLogined());
    }

    // The first tab's page, with its lesson link, and the lesson it opens.
    void lesson()
    {
        QVERIFY(home);
        QWebEngineView *view = home->webView();
        QTRY_VERIFY_WITH_TIMEOUT(view->url().path().endsWith(u"/courses"_s), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(view->page(), u"!!document.querySelector('#lesson-1001[href^=\"client:\"]')"_s)
                                     .toBool(),
                                 kWaitMs);
        QVERIFY(clickInPage(view, u"#lesson-1001"_s));
        QTRY_VERIFY_WITH_TIMEOUT(home->tutorWindowView(), kWaitMs);
        QPointer<QWidget> window = home->tutorWindowView();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *lesson = window->findChild<ZDRTutorViewController *>();
        QVERIFY(lesson);
        WhiteboardServer *server = devservice::classroomWhiteboardServer(service);
        // Connected, joined and ready, the board's history replayed.
        QTRY_VERIFY_WITH_TIMEOUT(lesson->isCacheCompleted(), kWaitMs);
        QVERIFY(server->actions().contains(u"ready"_s));

        ZDRWBView *board = lesson->wbView();
        const qsizetype before = board->pathArray().size();
        drawStroke(board, QPoint(board->width() / 4, board->height() / 3),
                   QPoint(board->width() / 2, board->height() / 2));
        QCOMPARE(board->pathArray().size(), before + 1);
        QTRY_VERIFY_WITH_TIMEOUT(elementsSent(*server, u"line"_s) > 0, kWaitMs);

        // The window's close button asks first; "确定" leaves.
        whenModalOpens([](ZDRToastWindowController *w) { QTest::mouseClick(confirmingButton(w), Qt::LeftButton); });
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(server->actions().contains(u"disconnect"_s), kWaitMs);
        QVERIFY(server->actions().contains(u"leave"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!window, kWaitMs);
        QVERIFY(!home->tutorWindowView());
    }

    void practice()
    {
        QVERIFY(home);
        int row = -1;
        for (int i = 0; i < home->items().size(); ++i) {
            if (home->items().at(i).value("tag"_L1).toInteger() == ZDRHomeViewController::kPracticeTabTag)
                row = i;
        }
        QVERIFY(row >= 0);
        QTest::mouseClick(home->cellForRow(row)->contentButton(), Qt::LeftButton);
        auto *practiceHome = qobject_cast<ZDRPracticeHomeViewController *>(home->practiceHome());
        QVERIFY(practiceHome);
        QTRY_VERIFY(practiceHome->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(practiceHome->collectionView()->itemCount(0) > 0, kWaitMs);
        auto *point = qobject_cast<ZDRPracticeKnowledgeCell *>(practiceHome->collectionView()->itemAt(0, 0));
        QVERIFY(point);
        QTest::mouseClick(point->practiceButton(), Qt::LeftButton);

        ZDRPracticeDetailViewController *detail = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((detail = visibleChild<ZDRPracticeDetailViewController>(practiceHome)), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(detail->practice_id() != 0, kWaitMs);
        QVERIFY(detail->pageHost());
        auto *page = qobject_cast<QWebEngineView *>(detail->pageHost()->view());
        QVERIFY(page);
        // The page has its question once the application has handed it over.
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(page->page(), u"document.querySelectorAll('.opt').length"_s).toInt() > 1,
                                 kWaitMs);
        QVERIFY(clickInPage(page, u"#options .opt[data-letter=\"B\"]"_s));
        QTRY_COMPARE_WITH_TIMEOUT(detail->viewModel()->userAnswers().size(), 1, kWaitMs);

        // The answer card, and its submit: the others are unanswered, so the pupil confirms.
        QTest::mouseClick(detail->answerCardButton(), Qt::LeftButton);
        ZDRAnswerCardViewController *card = nullptr;
        QTRY_VERIFY((card = visibleChild<ZDRAnswerCardViewController>(detail)));
        const QString submitPath = u"/wb/practice/submit"_s;
        whenModalOpens([](ZDRToastWindowController *w) { QTest::mouseClick(confirmingButton(w), Qt::LeftButton); });
        QTest::mouseClick(card->submitButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsTo(submitPath).size(), 1, kWaitMs);

        ZDRPracticeResultViewController *result = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((result = visibleChild<ZDRPracticeResultViewController>(practiceHome)), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(result->statistics(), kWaitMs);
        // One question answered: it counts as right or as wrong, the others as neither.
        const QString right = result->rightButton()->accessibleName();
        QVERIFY2(right.startsWith(u" 答对/"_s), qPrintable(right));
        QTest::mouseClick(result->backButton(), Qt::LeftButton);
        QTRY_VERIFY(!visibleChild<ZDRPracticeResultViewController>(practiceHome));
    }

    void logOut()
    {
        QVERIFY(home);
        QSignalSpy reset(home.data(), &ZDRHomeViewController::didResetLoginStatus);
        QTest::mouseClick(home->loginButton(), Qt::LeftButton);
        QTRY_VERIFY(home->settingsMenu() && home->settingsMenu()->isVisible());
        QTableWidget *menu = home->settingsMenu()->tableView();
        // Row 1: "退出登录".
        QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, menu->visualRect(menu->model()->index(1, 0)).center());
        QVERIFY(reset.wait(kWaitMs));
        auto *login = qobject_cast<ZDRLoginViewController *>(mainContent());
        QVERIFY(login);
        QTRY_VERIFY(!home);
        QVERIFY(!ZDRLoginManager::shareZDRLoginManager()->isLogined());
        // The pupil can type at once: a field is the window's focus. (The offscreen platform
        // leaves no window active once the settings popover has closed, so the field's own focus
        // flag stays down; a window manager gives the window the keyboard back.)
        QWidget *window = AppDelegate::shared()->mainWindowC()->window();
        QTRY_VERIFY2(window->focusWidget() == login->phoneTextField() || window->focusWidget() == login->passwordTextField(),
                     qPrintable(u"the window's focus is on %1"_s.arg(className(window->focusWidget()))));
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
