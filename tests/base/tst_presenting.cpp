/*
 * Exercises the presenting helpers in ZDRViewControllerHelper: timed and button alerts, the shared
 * toast, the spinner, the modal alert window, error alerts, opening URLs in the browser and
 * creating child screens by registered class name. Each test gets a fresh 900×500 top-level window
 * from init, with one child widget, `screen`, that plays the asking screen. Alerts and toasts are
 * counted as direct children of that window, not of `screen`. Sizes are checked against text
 * heights taken from font metrics with fixed rules, so a layout change shows up as an exact
 * mismatch. The modal tests answer the window from a callback registered with whenModalOpens
 * before the show call, because the checks after that call read what the answer left behind.
 */
#include "base/ZDRAlertView.h"
#include "base/ZDRSpinnerView.h"
#include "base/ZDRToastView.h"
#include "base/ZDRToastWindowController.h"
#include "support/ModalAlerts.h"
#include "base/ZDRViewControllerHelper.h"
#include "base/ZDRWindowChrome.h"
#include "base/net/ZDRError.h"

#include "platform/Browser.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;
namespace H = ZDRViewControllerHelper;

namespace {

// Returns the height in pixels, rounded up, of text in the default font at `px` pixels, wrapped
// and centred in a box 260 wide and tall enough never to clip. Expected alert heights are built
// from it, so it must lay text out as the alert is expected to: a one-line title at 18 px adds
// that line's height to a base such as 206.
int measured(const QString &text, int px)
{
    QFont f;
    f.setPixelSize(px);
    return int(std::ceil(QFontMetricsF(f).boundingRect(QRectF(0, 0, 260, 1e6), Qt::TextWordWrap | Qt::AlignHCenter,
                                                       text).height()));
}

// An empty widget subclass with its own meta-object, so it can be registered and created by its
// class name in the child-screen tests.
class ChildScreen : public QWidget
{
    Q_OBJECT
};

// Counts one kind of event that reaches a watched object.
class EventCounter : public QObject
{
public:
    // Installs itself on `watched` at construction. `count` is not owned and must outlive the
    // filter.
    EventCounter(QObject *watched, QEvent::Type type, int *count) : m_type(type), m_count(count)
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++*m_count;
        // Returning false lets every event go on to the watched object, so counting does not
        // change how that object behaves.
        return false;
    }

private:
    QEvent::Type m_type;
    int *m_count;
};

} // namespace

class TestPresenting : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> window;
    // The asking screen handed to the helpers. Tests that delete it set it to null so that cleanup
    // never uses a dangling pointer.
    QWidget *screen = nullptr;

    // Direct children only: alerts and toasts are expected on the window itself, so a view
    // parented lower down is not counted.
    QList<ZDRAlertView *> alerts() const { return window->findChildren<ZDRAlertView *>(Qt::FindDirectChildrenOnly); }
    QList<ZDRToastView *> toasts() const { return window->findChildren<ZDRToastView *>(Qt::FindDirectChildrenOnly); }

private slots:
    void init()
    {
        // Rebuilt for each test so that no alert, focus or geometry carries over. `screen` is its
        // child and is destroyed with it.
        window = std::make_unique<QWidget>();
        window->resize(900, 500);
        screen = new QWidget(window.get());
        window->show();
        window->activateWindow();
        // The geometry, visibility and focus checks below need the window actually exposed, not
        // only asked to show.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        // The toast is shared across windows (see toastSurvivesItsWindow), so it is dismissed
        // explicitly before the window goes. `screen` may already be null here.
        H::dismissToastView(screen);
        window.reset();
    }

    void timedAlertSizesAndRemovesItself()
    {
        bool done = false;
        // Given a delay and no buttons, the alert goes on its own, and the completion runs once
        // the delay has passed.
        H::showAlertWithTitle(screen, u"网络连接错误"_s, u"网络连接错误"_s, 0.05, [&] { done = true; });
        QCOMPARE(alerts().size(), 1);
        ZDRAlertView *alert = alerts().first();
        // The width is fixed at 300 and the height is 206 plus one measured 18 px text. A single
        // line of, say, 25 px would give 300×231.
        QCOMPARE(alert->size(), QSize(300, 206 + measured(u"网络连接错误"_s, 18)));
        QVERIFY(!alert->confirmButton()->isVisible());
        QVERIFY(!alert->cancelButton()->isVisible());
        // Centred horizontally, its vertical centre 30 above the window's centre.
        QCOMPARE(alert->geometry().center().x(), 449);
        // QRect::center uses (width-1)/2, so a 300-wide alert centred in 900 starts at x = 300 and
        // has its centre at 300+149 = 449. The window's centre is at y = 250, so 30 above it is
        // 220, with one pixel of slack for rounding.
        QVERIFY(qAbs(alert->geometry().center().y() - 220) <= 1);
        // QTRY keeps the event loop running, which both the delay and the removal need.
        QTRY_VERIFY(done);
        QTRY_VERIFY(alerts().isEmpty());
    }

    void aSecondAlertReplacesTheFirst()
    {
        // Both alerts are given a long delay, so only the replacement rule can leave a single one.
        H::showAlertWithTitle(screen, u"一"_s, QString(), 5.0);
        H::showAlertWithTitle(screen, u"二"_s, QString(), 5.0);
        // QTRY lets a deferred removal of the first alert finish before the alerts are counted.
        QTRY_COMPARE(alerts().size(), 1);
        QCOMPARE(alerts().first()->titleTextField()->text(), u"二"_s);
    }

    void alertButtonsAndTags_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("cancelShown");
        // Titles run cancel first and confirm last. A single title becomes the confirm button, and
        // the cancel button stays hidden.
        QTest::newRow("two") << QStringList{u"取消"_s, u"确定"_s} << true;
        QTest::newRow("one") << QStringList{u"确定"_s} << false;
    }
    void alertButtonsAndTags()
    {
        QFETCH(QStringList, titles);
        QFETCH(bool, cancelShown);
        QList<int> tags;
        // Every press reports its tag to the block, which also receives the alert.
        H::showAlertWithTitle(screen, u"离开课堂"_s, u"确定要离开吗"_s, u"离开课堂"_s, titles,
                              [&](ZDRAlertView *, int tag) { tags << tag; });
        ZDRAlertView *alert = alerts().value(0);
        QVERIFY(alert);
        // The height is 266 plus the 18 px title and the 14 px content, each measured at a width
        // of 260.
        QCOMPARE(alert->height(), 266 + measured(u"离开课堂"_s, 18) + measured(u"确定要离开吗"_s, 14));
        QCOMPARE(alert->confirmButton()->text(), titles.last());
        QCOMPARE(alert->cancelButton()->isVisible(), cancelShown);
        const QRect confirm = alert->confirmButton()->geometry();
        // The buttons are 100×30, and the confirm button sits 30 px above the alert's bottom edge,
        // since bottom() is one less than the last row.
        QCOMPARE(confirm.size(), QSize(100, 30));
        QCOMPARE(alert->height() - confirm.bottom() - 1, 30);
        if (cancelShown) {
            QCOMPARE(alert->cancelButton()->text(), titles.first());
            // With two buttons, cancel sits 20 from the left edge and confirm 20 from the right,
            // since 300 - right - 1 = 20.
            QCOMPARE(alert->cancelButton()->geometry().left(), 20);
            QCOMPARE(300 - confirm.right() - 1, 20);
            QTest::mouseClick(alert->cancelButton(), Qt::LeftButton);
        } else {
            // With one button it is centred: its left edge is at 100, so its centre is 100 +
            // (100-1)/2 = 149.
            QCOMPARE(confirm.center().x(), 149);
        }
        QTest::mouseClick(alert->confirmButton(), Qt::LeftButton);
        // Pressing a button does not dismiss the alert. Cancel gives 0 and confirm gives 1, and
        // the alert stays up for the key checks.
        QCOMPARE(tags, (cancelShown ? QList<int>{0, 1} : QList<int>{1}));
        // The alert has the keyboard: Enter presses the filled confirm, Escape the outlined cancel
        // (or the lone button).
        tags.clear();
        // Focus reaches the alert asynchronously, hence the polling wait before keys are sent to
        // the focus widget.
        QTRY_VERIFY(alert->hasFocus());
        QVERIFY(drawnFilled(alert->confirmButton()));
        QVERIFY(!drawnFilled(alert->cancelButton()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // With two buttons, Return gives 1 and then Escape gives 0. With one button, both keys
        // press the lone confirm, giving 1 and 1.
        QCOMPARE(tags, (cancelShown ? QList<int>{1, 0} : QList<int>{1, 1}));
        // Stays until dismissed.
        QCOMPARE(alerts().size(), 1);
        // An alert with buttons leaves only when it is dismissed explicitly.
        H::dismissAlertView(screen);
        QTRY_VERIFY(alerts().isEmpty());
    }

    void alertWithoutTitlesIsTimedWithoutContent()
    {
        // With no button titles and an empty block, the alert falls back to a timed one and drops
        // its content text.
        H::showAlertWithTitle(screen, u"提交练习"_s, u"内容"_s, QString(), QStringList{}, ZDRAlertView::TapBlock{});
        ZDRAlertView *alert = alerts().value(0);
        QVERIFY(alert);
        QVERIFY(alert->contentTextField()->text().isEmpty());
        // Without a picture there is no empty band for it: the title starts near the top.
        QVERIFY(alert->tipImageView()->isHidden());
        // kTitleTopWithoutImage is the title's top edge when the picture is hidden.
        QCOMPARE(alert->titleTextField()->geometry().top(), ZDRAlertView::kTitleTopWithoutImage);
        // Compared with the timed alert's 206, the height loses 151 and gains
        // kTitleTopWithoutImage, plus the measured title.
        QCOMPARE(alert->height(), 206 - 150 - 1 + ZDRAlertView::kTitleTopWithoutImage + measured(u"提交练习"_s, 18));
        // A limit of 3000 ms, tighter than QTRY's default of 5 s, checks that the alert goes on
        // its own within that time.
        QTRY_VERIFY_WITH_TIMEOUT(alerts().isEmpty(), 3000);
    }

    void screenGoingAwayDropsAlertsAndCallbacks()
    {
        bool called = false;
        // A timed alert sits on `screen` and a button alert on a second child. Deleting their
        // screens, not dismissing the alerts, is what must remove them.
        H::showAlertWithTitle(screen, u"一"_s, QString(), 0.05, [&] { called = true; });
        auto *other = new QWidget(window.get());
        H::showAlertWithTitle(other, u"二"_s, u""_s, QString(), {u"确定"_s}, [&](ZDRAlertView *, int) { called = true; });
        // Deleting the screens must also silence both blocks.
        delete screen;
        screen = nullptr;
        delete other;
        QTRY_VERIFY(alerts().isEmpty());
        // A later timer firing means the timed alert's delay has passed without its completion.
        bool later = false;
        QTimer::singleShot(100, this, [&] { later = true; });
        QTRY_VERIFY(later);
        // Neither the timed completion nor the button block ran once its screen had gone.
        QVERIFY(!called);
    }

    void timedAlertWithoutWindowStillCompletes()
    {
        // A widget that was never shown, with no active window anywhere, serves as the asking
        // screen.
        QWidget hidden;
        window->hide();
        QApplication::setActiveWindow(nullptr);
        bool done = false;
        // Even with no window to show it on, the completion still runs after the delay.
        H::showAlertWithTitle(&hidden, u"一"_s, QString(), 0.02, [&] { done = true; });
        QTRY_VERIFY(done);
    }

    void toastSizeAndSharedDismissal()
    {
        H::showToastViewTitle(screen, u"加载中"_s, 0.05);
        QCOMPARE(toasts().size(), 1);
        ZDRToastView *toast = toasts().first();
        QFont f;
        f.setPixelSize(18);
        // The width is the title's advance at 18 px, rounded up, plus 84, and the height is fixed
        // at 44. For example, an advance of 54 px gives 138×44.
        QCOMPARE(toast->size(), QSize(int(std::ceil(QFontMetricsF(f).horizontalAdvance(u"加载中"_s))) + 84, 44));
        // The second toast replaces the first in place and goes with the first delay.
        H::showToastViewTitle(screen, u"正在提交练习"_s, 10.0);
        QCOMPARE(toasts().size(), 1);
        // It is the same object, not a second toast: the shared toast is reused and retitled.
        QCOMPARE(toasts().first(), toast);
        QCOMPARE(toast->titleLabel()->text(), u"正在提交练习"_s);
        // A shown toast keeps its spinner turning.
        QVERIFY(toast->loadingIndicator()->isTicking());
        // The toast goes after the first delay, even though the second call asked for 10.0.
        QTRY_VERIFY(toasts().isEmpty());
        // Gone from the window, the shared toast's spinner no longer wakes the process.
        QVERIFY(!toast->loadingIndicator()->isTicking());
        // And a toast updated while it is not shown starts no timer either.
        ZDRToastView::toastViewWithTitle(u"加载中"_s);
        QVERIFY(!toast->loadingIndicator()->isTicking());
    }

    // A spinner blank while stopped is shown throughout: starting it shows no widget (which would
    // ask the X server where the pointer is), and it draws its spokes only while it turns.
    void spinnerBlankWhenStopped()
    {
        // A child of `screen`, which is itself a child of the shown window, so screen->show()
        // makes the spinner visible.
        auto *spinner = new ZDRSpinnerView(screen);
        spinner->setGeometry(0, 0, 26, 26);
        spinner->setBlankWhenStopped(true);
        screen->show();
        QVERIFY(spinner->isVisible());
        // True if any pixel has non-zero alpha after rendering onto a fully transparent image,
        // that is, if anything at all was painted.
        const auto drawsSpokes = [spinner] {
            QImage image(spinner->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            spinner->render(&image, {}, {}, QWidget::DrawChildren);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) != 0)
                        return true;
            return false;
        };
        QVERIFY(!drawsSpokes());
        int shows = 0;
        // Counts the Show events the spinner receives from this point on.
        EventCounter counter(spinner, QEvent::Show, &shows);
        spinner->startAnimation();
        // Starting the animation must not send a Show event.
        QCOMPARE(shows, 0);
        QVERIFY(spinner->isTicking());
        QVERIFY(drawsSpokes());
        spinner->stopAnimation();
        // Stopping leaves the spinner visible but blank rather than hiding it.
        QVERIFY(spinner->isVisible());
        QVERIFY(!spinner->isTicking());
        QVERIFY(!drawsSpokes());
    }

    void toastSurvivesItsWindow()
    {
        // No delay is given, so the toast stays up while its window is destroyed.
        H::showToastViewTitle(screen, u"加载中"_s);
        // Destroys the window under a live toast, which is expected to outlive it.
        window.reset();
        screen = nullptr;
        // A fresh window and screen, as a new test would get, so that cleanup has a window to work
        // with.
        init();
        H::showToastViewTitle(screen, u"再次"_s);
        // The surviving toast reappears as the single direct child of the new window.
        QCOMPARE(toasts().size(), 1);
    }

    void modalWindowAnswers_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("how"); // press the first button, close the window, or a key
        QTest::addColumn<int>("tag");
        // The second of the two titles is the cancelling one.
        const QStringList two{u"确定"_s, u"取消"_s};
        const QStringList one{u"知道了"_s};
        // Tags index the titles. Pressing the first of two gives 0, while closing, Enter and
        // Escape all give the cancelling 1.
        QTest::newRow("two, first") << two << u"press"_s << 0;
        QTest::newRow("two, closed") << two << u"close"_s << 1;
        // Enter presses the filled button, which is the cancelling second one.
        QTest::newRow("two, Enter") << two << u"enter"_s << 1;
        QTest::newRow("two, Escape") << two << u"escape"_s << 1;
        // With one title, every way out reports 0.
        QTest::newRow("one, pressed") << one << u"press"_s << 0;
        QTest::newRow("one, closed") << one << u"close"_s << 0;
        QTest::newRow("one, Enter") << one << u"enter"_s << 0;
        QTest::newRow("one, Escape") << one << u"escape"_s << 0;
    }
    void modalWindowAnswers()
    {
        QFETCH(QStringList, titles);
        QFETCH(QString, how);
        QFETCH(int, tag);
        QList<int> answers;
        QString pressedTitle;
        QString filledTitle;
        whenModalOpens([&](ZDRToastWindowController *w) {
            // The button drawn filled, recorded to check that it carries the last title.
            QPushButton *filled = filledButton(w);
            QVERIFY(filled);
            filledTitle = filled->text();
            // One title uses sureButton2 alone, and two titles use sureButton and cancelButton.
            QCOMPARE(w->sureButton2()->isVisible(), titles.size() == 1);
            QCOMPARE(w->sureButton()->isVisible(), titles.size() == 2);
            QCOMPARE(w->cancelButton()->isVisible(), titles.size() == 2);
            // No title bar of the window manager (no title, minimise or maximise): the
            // window's own close button closes it.
            QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
            QPushButton *closeButton = ZDRWindowChrome::of(w)->closeButton();
            QVERIFY(closeButton->isVisible());
            QVERIFY(w->rect().contains(closeButton->geometry()));
            // Modal on the asking screen's window only, and it has the keyboard.
            QCOMPARE(w->windowModality(), Qt::WindowModal);
            QTRY_COMPARE(QApplication::activeWindow(), w);
            // Keys go to the focused widget if there is one, otherwise to the window itself.
            QWidget *keys = QApplication::focusWidget() ? QApplication::focusWidget() : w;
            if (how == "close"_L1)
                closeButton->click();
            else if (how == "enter"_L1)
                QTest::keyClick(keys, Qt::Key_Return);
            else if (how == "escape"_L1)
                QTest::keyClick(keys, Qt::Key_Escape);
            else
                (titles.size() == 2 ? w->sureButton() : w->sureButton2())->click();
        });
        // The checks after this call read results set by the answer, so the call returns only
        // after the window has been answered.
        H::showModalAlertWithTitle(screen, u"提交练习"_s, u"确定提交吗？"_s, QString(), titles,
                              [&](QPushButton *b, int t) {
                                  answers << t;
                                  // The block may receive no button. Even so, the expectations
                                  // below show that each way out here reports a button whose text
                                  // is the title at the reported tag.
                                  pressedTitle = b ? b->text() : QString();
                              });
        QCOMPARE(answers, QList<int>{tag});
        QCOMPARE(pressedTitle, titles.value(tag));
        // The last title is the cancelling one and the one drawn filled.
        QCOMPARE(filledTitle, titles.last());
        // The controller outlives the answer: it is kept for the screen, but hidden.
        QVERIFY(H::toastWindowVC(screen));
        QVERIFY(!H::toastWindowVC(screen)->isVisible());
    }

    void modalWindowHeightRule()
    {
        const QString content = u"这是一段比较长的说明文字，用来检查窗口的高度会随着文字的行数一起增加。"_s;
        QFont title;
        title.setPixelSize(16);
        title.setBold(true);
        QFont body;
        body.setPixelSize(14);
        // Text height at a width of 260, by the same rule as measured() but with the given font.
        const auto h = [](const QFont &f, const QString &t) {
            return int(std::ceil(QFontMetricsF(f).boundingRect(QRectF(0, 0, 260, 999),
                                                                Qt::TextWordWrap | Qt::AlignHCenter, t).height()));
        };
        using W = ZDRToastWindowController;
        // The parts of the height that do not depend on the text. 165 is the picture band, as the
        // noPicture case shows by swapping it for kImageBandWithoutImage.
        const int fixed = W::kTitleLabelTop + W::kContentLabelTop + W::kButtonBottom + 20 + 165;
        W withButtons(QPoint(), u"提示"_s, content, u"提交练习"_s, {u"确定"_s}, {});
        // The window is 300 wide. Its height is the fixed part plus the bold 16 px title, the 14
        // px content and 44 for the button row.
        QCOMPARE(withButtons.size(), QSize(300, fixed + h(title, u"提示"_s) + h(body, content) + 44));
        W without(QPoint(), u"提示"_s, content, u"提交练习"_s, {}, {});
        // Having no button titles removes exactly the 44.
        QCOMPARE(without.height(), withButtons.height() - 44);
        // No picture, no empty band of its height.
        W noPicture(QPoint(), u"提示"_s, content, QString(), {u"确定"_s}, {});
        QCOMPARE(noPicture.height(), withButtons.height() - 165 + W::kImageBandWithoutImage);
        // Without a picture, the title starts kTitleLabelTop below the smaller band.
        QCOMPARE(noPicture.titleLabel()->geometry().top(), W::kImageBandWithoutImage + W::kTitleLabelTop);
    }

    void modalWindowGoesWithItsScreen()
    {
        bool called = false;
        // The screen is deleted later, while the modal window is still open.
        whenModalOpens([&](ZDRToastWindowController *) { screen->deleteLater(); });
        QPointer<QWidget> guard(screen);
        H::showModalAlertWithTitle(screen, u"提示"_s, u"内容"_s, QString(), {u"确定"_s}, [&](QPushButton *, int) {
            called = true;
        });
        // The deferred deletion ran inside the blocking call, which then returned.
        QVERIFY(!guard);
        screen = nullptr;
        // The block was never called for the screen that went away.
        QVERIFY(!called);
    }

    void aNewModalAlertDismissesTheRunningOne()
    {
        QList<QString> answered;
        bool nested = false;
        // Opens a second modal alert from inside the first one's open callback.
        whenModalOpens([&](ZDRToastWindowController *first) {
            QCOMPARE(first->buttonTitles().first(), u"一"_s);
            nested = true;
            // Registering again inside the callback sets up the answer for the second window.
            whenModalOpens([&](ZDRToastWindowController *second) { second->sureButton2()->click(); });
            H::showModalAlertWithTitle(screen, u"二"_s, QString(), QString(), {u"二"_s},
                                  [&](QPushButton *, int) { answered << u"二"_s; });
        });
        H::showModalAlertWithTitle(screen, u"一"_s, QString(), QString(), {u"一"_s},
                              [&](QPushButton *, int) { answered << u"一"_s; });
        QVERIFY(nested);
        // Only the second block ran: the new alert dismissed the first without calling the first
        // block.
        QCOMPARE(answered, QList<QString>{u"二"_s});
    }

    void errorAlertText_data()
    {
        QTest::addColumn<ZDRError>("error");
        QTest::addColumn<QString>("text");
        // An API error shows the text that messageForStatus gives for its status. A transport
        // error shows the fixed 请求失败, whatever its own message says.
        QTest::newRow("api") << ZDRError::apiError(2) << ZDRError::messageForStatus(2);
        QTest::newRow("transport") << ZDRError::transport(99, u"timeout"_s) << u"请求失败"_s;
    }
    void errorAlertText()
    {
        QFETCH(ZDRError, error);
        QFETCH(QString, text);
        QString shown;
        QString button;
        // The application's own alert window, as every other alert: no system message box.
        whenModalOpens([&](ZDRToastWindowController *w) {
            shown = w->titleLabel()->text() + u"|"_s + w->contentLabel()->text();
            button = w->sureButton2()->text();
            QCOMPARE(w->width(), 300);
            QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
            // Return answers the single button so that the blocking showError can return.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Return);
        });
        H::showError(screen, error);
        // The title is 提示, followed by the error text as the content.
        QCOMPARE(shown, u"提示|"_s + text);
        QCOMPARE(button, u"确定"_s);
    }

    void browserOnlyForUrls()
    {
        QList<QUrl> opened;
        // Replaces the opener so that nothing is launched: it records each URL and reports
        // success.
        platform::Browser::setOpenerForTesting([&](const QUrl &u) { opened << u; return true; });
        H::openURLWithBrowser(QString());
        H::openURLWithBrowser(u"not a url"_s);
        H::openURLWithBrowser(u"https://example.com/a"_s);
        // Cleared before the comparison, so a failing check cannot leave the test opener
        // installed.
        platform::Browser::setOpenerForTesting({});
        // The empty and unparsable strings never reached the opener; only the valid URL did.
        QCOMPARE(opened, QList<QUrl>{QUrl(u"https://example.com/a"_s)});
    }

    void childScreensByName()
    {
        // Registration is what lets the class be found by its name.
        H::registerViewController<ChildScreen>();
        // Empty and unregistered names create nothing and return null.
        QVERIFY(!H::addChildViewControllerWithName(screen, QString()));
        QVERIFY(!H::addChildViewControllerWithName(screen, u"NoSuchScreen"_s));
        QPointer<QWidget> first = H::addChildViewControllerWithName(screen, u"ChildScreen"_s);
        QVERIFY(qobject_cast<ChildScreen *>(first));
        // Made a child of `screen` so that the next call finds it as an existing child of its own.
        first->setParent(screen);
        QPointer<QWidget> second = H::addChildViewControllerWithName(screen, u"ChildScreen"_s);
        QVERIFY(second && second != first);
        // By now the first screen has either been deleted or been detached from `screen`.
        QVERIFY(!first || first->parent() == nullptr);
        // If its deletion was deferred, it completes here.
        QTRY_VERIFY(!first);
        // The test owns the screen it created here.
        delete second;
    }

    // Only the parent's own children are candidates: a screen of the class inside another child
    // screen stays, even when it comes after the parent's own one.
    void childScreensByNameLookAtOwnChildrenOnly()
    {
        H::registerViewController<ChildScreen>();
        // `own` is a direct child of `screen`, while `nested` sits inside `holder`.
        QPointer<QWidget> own = new ChildScreen;
        own->setParent(screen);
        auto *holder = new QWidget(screen);
        QPointer<QWidget> nested = new ChildScreen;
        nested->setParent(holder);

        QPointer<QWidget> made = H::addChildViewControllerWithName(screen, u"ChildScreen"_s);
        QVERIFY(made);
        // The parent's own child screen is removed through a deferred deletion.
        QTRY_VERIFY(!own);
        QVERIFY(nested && nested->parent() == holder);

        // With no own child screen left, nothing is removed.
        QPointer<QWidget> again = H::addChildViewControllerWithName(screen, u"ChildScreen"_s);
        QVERIFY(again);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // a wrong removal would land now
        QVERIFY(nested);
        // The test deletes what it created, and deleting `holder` also deletes `nested`.
        delete made;
        delete again;
        delete holder;
    }
};

// QTEST_MAIN builds a QApplication, which the widgets need.
QTEST_MAIN(TestPresenting)
#include "tst_presenting.moc"
