// The application itself, started as the entry point starts it. Some seconds after its login
// screen's first frame (as long as a pupil takes to type), the demo pupil's phone number and
// password go into the form and the login button is clicked; the run ends when the home's first
// web page has loaded and been painted, and prints the time from the click, and when the login's
// and the tab list's replies arrived (the two answers of the service that the home's first page
// waits for, which the bare web view does without).
//
// With SIGNIN_TRACE set it also prints to stderr, from the click on, the replies, the load's
// signals, the windows' and the home web view's geometry, show and paint events, and every
// stretch of more than 4 ms that the main thread spent away from its event loop ("gap"). With
// SIGNIN_SHOTS=DIR it saves the main window's pixels every 10 ms from the click on into DIR.

#include "PagePaintProbe.h"
#include "shell/AppDelegate.h"
#include "shell/ZDRLoginViewController.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"

#include <QApplication>
#include <QLineEdit>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
using signinbench::monotonicNs;

class Driver : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_login && event->type() == QEvent::Paint && watched->inherits("ZDRLoginViewController")) {
            m_login = static_cast<ZDRLoginViewController *>(watched);
            QTimer::singleShot(qEnvironmentVariableIntValue("SIGNIN_TYPING_MS"), this, [this] { click(); });
        }
        if (m_trace && m_clickNs) {
            // The windows' and the home web view's geometry, showing and painting.
            const auto t = event->type();
            if ((t == QEvent::Paint || t == QEvent::Expose || t == QEvent::Resize || t == QEvent::Move
                 || t == QEvent::UpdateRequest || t == QEvent::Show)
                && (watched->isWindowType()
                    || (watched->isWidgetType()
                        && (static_cast<QWidget *>(watched)->isWindow() || homeWebView(watched)))))
                mark(QByteArray(QMetaEnum::fromType<QEvent::Type>().valueToKey(t)) + ' '
                     + watched->metaObject()->className());
            // The page's content, in the window built ahead or on the screen.
            if (t == QEvent::Paint && watched->inherits("QQuickWidget") && homeWebView(watched->parent())) {
                const QWidget *window = static_cast<QWidget *>(watched)->window();
                mark(window->testAttribute(Qt::WA_DontShowOnScreen) ? "Paint page (off the screen)" : "Paint page");
            }
        }
        if (m_clickNs && !m_probe && event->type() == QEvent::Show) {
            if (QWebEngineView *view = homeWebView(watched))
                watchPage(view);
        }
        return false;
    }

private:
    void mark(const QByteArray &what)
    {
        m_marks.push_back({monotonicNs(), what});
    }
    void startTrace()
    {
        m_trace = qEnvironmentVariableIsSet("SIGNIN_TRACE");
        if (!m_trace)
            return;
        auto *tick = new QTimer(this);
        tick->setInterval(1);
        connect(tick, &QTimer::timeout, this, [this] {
            const long long now = monotonicNs();
            if (m_lastTick && now - m_lastTick > 4000000)
                m_marks.push_back({m_lastTick, "gap " + QByteArray::number(double(now - m_lastTick) / 1e6, 'f', 1)});
            m_lastTick = now;
        });
        tick->start();
    }
    // SIGNIN_SHOTS=DIR: the main window as the X server shows it, every 10 ms from the click on
    // (each grab keeps the main thread some ms, so the times are not the benchmark's), written to
    // DIR as NNN-ms.png at the end, to look at what the pupil sees on the way to the home.
    void startShots()
    {
        m_shotsDir = qEnvironmentVariable("SIGNIN_SHOTS");
        if (m_shotsDir.isEmpty() || !m_login)
            return;
        auto *shoot = new QTimer(this);
        shoot->setInterval(10);
        connect(shoot, &QTimer::timeout, this, [this] {
            QWidget *window = m_login ? m_login->window() : m_window.data();
            if (!window)
                return;
            m_window = window;
            if (QScreen *screen = window->screen())
                m_shots.push_back({monotonicNs(), screen->grabWindow(window->winId()).toImage()});
        });
        shoot->start();
    }
    void saveShots()
    {
        for (const auto &[ns, image] : m_shots)
            image.save(u"%1/%2-ms.png"_s.arg(m_shotsDir).arg(int(double(ns - m_clickNs) / 1e6), 3, 10, QChar(u'0')));
    }
    QString m_shotsDir;
    QPointer<QWidget> m_window;
    std::vector<std::pair<long long, QImage>> m_shots;
    void printTrace()
    {
        std::fprintf(stderr, "click-at %.6f\n", double(m_clickNs) / 1e9);
        for (const auto &[ns, what] : m_marks)
            std::fprintf(stderr, "%8.1f %s\n", double(ns - m_clickNs) / 1e6, what.constData());
    }
    std::vector<std::pair<long long, QByteArray>> m_marks;
    bool m_trace = false;
    long long m_lastTick = 0;
    // The web view of a home, or null.
    static QWebEngineView *homeWebView(QObject *object)
    {
        auto *view = qobject_cast<QWebEngineView *>(object);
        for (QObject *home = view ? view->parent() : nullptr; home; home = home->parent()) {
            if (home->inherits("ZDRHomeViewController"))
                return view;
        }
        return nullptr;
    }
    void watchPage(QWebEngineView *view)
    {
        if (m_probe)
            return;
        connect(view, &QWebEngineView::loadStarted, this, [this] {
            if (!m_loadNs)
                m_loadNs = monotonicNs();
            if (m_trace)
                mark("loadStarted");
        });
        if (m_trace) {
            connect(view, &QWebEngineView::loadProgress, this, [this](int p) { mark("progress " + QByteArray::number(p)); });
            connect(view, &QWebEngineView::loadFinished, this, [this] { mark("loadFinished"); });
            connect(view, &QWebEngineView::urlChanged, this, [this] { mark("urlChanged"); });
            connect(view, &QWebEngineView::titleChanged, this, [this] { mark("titleChanged"); });
        }
        m_probe = new signinbench::PagePaintProbe(view, [this, view = QPointer<QWebEngineView>(view)](long long paintedNs) {
            // The whole time first; then when the home became the content and when its page
            // began to load; last the size the page was drawn at.
            const auto sinceClick = [this](long long ns) { return double(ns - m_clickNs) / 1e6; };
            const QSize size = view ? view->size() : QSize();
            std::printf("signin-ms %.1f home %.1f page-load-start %.1f login-reply %.1f tabs-reply %.1f"
                        " view-size %dx%d\n",
                        sinceClick(paintedNs), sinceClick(m_homeNs), sinceClick(m_loadNs),
                        sinceClick(m_loginReplyNs), sinceClick(m_tabsReplyNs), size.width(), size.height());
            std::fflush(stdout);
            if (m_trace) {
                mark("done");
                printTrace();
            }
            if (!m_shotsDir.isEmpty()) {
                // A few frames more: what the page looks like once it is there.
                QTimer::singleShot(200, this, [this] {
                    saveShots();
                    std::_Exit(0);
                });
                return;
            }
            std::_Exit(0);
        });
        if (m_trace)
            m_probe->onChecked([this](bool shows) { mark(shows ? "painted the page" : "painted no page"); });
        QCoreApplication::instance()->installEventFilter(m_probe);
    }
    void click()
    {
        if (!m_login)
            return;
        m_login->phoneTextField()->setText(qEnvironmentVariable("SIGNIN_PHONE"));
        m_login->passwordTextField()->setText(qEnvironmentVariable("SIGNIN_PASSWORD"));
        startTrace();
        startShots();
        // A home built ahead of the click has its web view already: its page is watched from the
        // click on (its next load is the home's first page, which may begin before the home shows).
        const QList<QWidget *> widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets) {
            if (QWebEngineView *view = homeWebView(widget)) {
                watchPage(view);
                break;
            }
        }
        connect(ZDRNetworkingManager::ZDRNetManagerInstance()->networkAccessManager(), &QNetworkAccessManager::finished,
                this, [this](QNetworkReply *reply) {
                    const QString path = reply->url().path();
                    if (!m_loginReplyNs && path.endsWith(zdr::service::loginPath()))
                        m_loginReplyNs = monotonicNs();
                    if (!m_tabsReplyNs && path.endsWith(zdr::service::homeTabsPath()))
                        m_tabsReplyNs = monotonicNs();
                    if (m_trace)
                        mark("reply " + path.toUtf8());
                });
        // The home shows: it has become the main window's content.
        connect(m_login, &ZDRLoginViewController::didPushToHome, this, [this] {
            m_homeNs = monotonicNs();
            if (m_trace)
                mark("home is the content");
        });
        m_clickNs = monotonicNs();
        m_login->loginButton()->click();
        if (m_trace)
            mark("clicked");
    }
    QPointer<ZDRLoginViewController> m_login;
    signinbench::PagePaintProbe *m_probe = nullptr;
    long long m_clickNs = 0, m_homeNs = 0, m_loadNs = 0, m_loginReplyNs = 0, m_tabsReplyNs = 0;
};

void watch()
{
    QCoreApplication::instance()->installEventFilter(new Driver);
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(watch)

int main(int argc, char *argv[])
{
    return AppDelegate::run(argc, argv);
}
