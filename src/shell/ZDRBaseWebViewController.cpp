#include "shell/ZDRBaseWebViewController.h"

#include "platform/NotificationCenter.h"
#include "platform/Screen.h"
#include "shell/ZDRCommonWebViewController.h"
#include "base/ZDRPageBridge.h"
#include "base/ZDRPageStateView.h"
#include "base/ZDRViewControllerHelper.h"
#include "base/ZDRWebEngine.h"
#include "base/ZDRWebProfile.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRLogManager.h"

#include <QNetworkCookieJar>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {

ZDRBaseWebViewController::TutorFactory &tutorFactory()
{
    static ZDRBaseWebViewController::TutorFactory factory;
    return factory;
}

// The main screen's visible frame; a test's override of its size keeps the screen's origin.
QRect visibleFrame()
{
    return platform::Screen::visibleFrame();
}

bool isReachabilityDown()
{
    return ZDRNetworkingManager::ZDRNetManagerInstance()->reachabilityStatus() == 0;
}

// The view and page made by prepareWebViewAhead(), until a host takes them over.
QPointer<QWebEngineView> &aheadView()
{
    static QPointer<QWebEngineView> view;
    return view;
}

} // namespace

// The page of a host: hands navigations and the page's modal calls to the host.
class ZDRWebPage : public QWebEnginePage
{
public:
    ZDRWebPage(QWebEngineProfile *profile, ZDRBaseWebViewController *host, QObject *parent)
        : QWebEnginePage(profile, parent), m_host(host)
    {
        connect(this, &QWebEnginePage::loadFinished, this, [this] { m_leaving = false; });
    }
    // A page made ahead has no host until one takes it over.
    void setHost(ZDRBaseWebViewController *host) { m_host = host; }

    // Starts the page's render process with a blank document. A navigation asked for while that
    // blank load runs is lost without a word when the blank document commits (Qt WebEngine 6.4,
    // Chromium 102: the new navigation's request goes out, but it gets neither loadStarted nor
    // loadFinished, and the page stays blank), which a remembered login meets at launch and a
    // loaded machine at any time. So loads wait until the blank document is in (whenStarted()).
    void startRenderProcess()
    {
        m_starting = true;
        const auto started = [this] {
            // After the signal has reached everyone, so that the hosts' handlers still see the
            // blank load as the page's own (isStarting()).
            QTimer::singleShot(0, this, [this] {
                if (!std::exchange(m_starting, false))
                    return;
                std::function<void()> work = std::exchange(m_pendingWork, nullptr);
                if (work && m_pendingContext)
                    work();
                m_pendingContext = nullptr;
            });
        };
        connect(this, &QWebEnginePage::loadFinished, this, started, Qt::SingleShotConnection);
        // A render process that could not start ends the wait too: the next load tries again.
        connect(this, &QWebEnginePage::renderProcessTerminated, this, started, Qt::SingleShotConnection);
        load(QUrl(u"about:blank"_s));
    }
    bool isStarting() const { return m_starting; }
    // Runs `work` now, or once the blank document that starts the render process is in; of the
    // work asked for meanwhile only the last runs (a later load replaces an earlier one), and
    // only while `context` exists.
    void whenStarted(QObject *context, std::function<void()> work)
    {
        if (!m_starting) {
            work();
            return;
        }
        m_pendingContext = context;
        m_pendingWork = std::move(work);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // Inline location changes, clicks and frames all arrive here: the scheme tells a bridge
        // call, and only the service's own page, in its main frame, may make one.
        const auto trusted = [](const QUrl &page) { return zdr::service::isServiceURL(page); };
        if (ZDRPageBridge::isBridgeLink(url.toString())) {
            if (!m_host || !ZDRWebProfile::acceptsBridgeCall(url, isMainFrame, this->url(), m_leaving, trusted))
                return false;
            return m_host->shouldAllowNavigation(url);
        }
        const bool go = !(m_host && isMainFrame && type == NavigationTypeRedirect) || m_host->mayFollowRedirect(url);
        if (go && isMainFrame)
            m_leaving = !trusted(url);
        return go;
    }
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override
    {
        Q_UNUSED(securityOrigin);
        if (m_host)
            m_host->runJavaScriptAlert(msg);
    }
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override
    {
        Q_UNUSED(securityOrigin);
        return m_host && m_host->runJavaScriptConfirm(msg);
    }

private:
    QPointer<ZDRBaseWebViewController> m_host;
    // The main frame is on its way to a page that is not the service's (ZDRWebProfile::acceptsBridgeCall).
    bool m_leaving = false;
    bool m_starting = false;
    QPointer<QObject> m_pendingContext;
    std::function<void()> m_pendingWork;
};

namespace {
// The host's page, made by webView(); null for a page set from outside.
ZDRWebPage *hostPage(QWebEngineView *view)
{
    return view ? dynamic_cast<ZDRWebPage *>(view->page()) : nullptr;
}
} // namespace

ZDRBaseWebViewController::ZDRBaseWebViewController(QWidget *parent)
    : ZDRBaseWebViewController(QVariantMap(), parent)
{
}

ZDRBaseWebViewController::ZDRBaseWebViewController(const QVariantMap &dataDict, QWidget *parent)
    : QWidget(parent), m_dataDict(dataDict)
{
    // The lesson posts this after ordering its window out; the window goes with the next turn of the
    // loop, since the lesson that posted it is still on the call stack.
    platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kZDRClassClosedNotificationName), this, [this](const QVariant &) { classClosed(); });
}

ZDRBaseWebViewController::~ZDRBaseWebViewController()
{
    // Stopping a page that never loaded would first bring up its renderer, inside this destructor.
    if (m_webView && !m_webView->url().isEmpty())
        m_webView->stop();
    // The lesson leaves as its window goes (it says goodbye to the server and the channel, and
    // posts "zdr_class_closed"); the window is forgotten first, so that the post finds none.
    if (QWidget *window = m_tutorWindowView.data()) {
        m_tutorWindowView = nullptr;
        delete window;
    }
}

QString ZDRBaseWebViewController::targetUrlString()
{
    if (!m_targetUrlString)
        m_targetUrlString = m_dataDict.value(u"target_url"_s).toString();
    return *m_targetUrlString;
}

void ZDRBaseWebViewController::prepareWebViewAhead()
{
    if (aheadView())
        return;
    // The profile first: it readies the web engine before any of its widgets exists.
    QWebEngineProfile *profile = ZDRWebProfile::shared();
    // Never shown until a host takes it; loading a blank document starts the page's render
    // process, which stays with the page for the host's first page of the service (a document
    // without a site binds the process to no site).
    auto *view = new QWebEngineView;
    view->setAttribute(Qt::WA_DontShowOnScreen);
    auto *page = new ZDRWebPage(profile, nullptr, view);
    view->setPage(page);
    page->startRenderProcess();
    aheadView() = view;
}

QWebEngineView *ZDRBaseWebViewController::webView()
{
    if (m_webView)
        return m_webView;
    QWebEngineView *view = std::exchange(aheadView(), nullptr);
    if (view) {
        view->setParent(this);
        view->setAttribute(Qt::WA_DontShowOnScreen, false);
        static_cast<ZDRWebPage *>(view->page())->setHost(this);
    } else {
        view = new QWebEngineView(this);
        view->setPage(new ZDRWebPage(ZDRWebProfile::shared(), this, this));
    }
    view->setObjectName(u"webView"_s);
    // Failures and slow loads show in the page's place; "重新加载" asks for the last page again.
    ZDRPageStateView::attach(view, [this] {
        if (m_lastRequest.isValid())
            load(m_lastRequest, m_lastRequestWithToken);
    });
    // Pages get no context menu.
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setGeometry(rect());
    connect(view, &QWebEngineView::loadProgress, this, &ZDRBaseWebViewController::handleLoadProgress);
    connect(view, &QWebEngineView::loadFinished, this, &ZDRBaseWebViewController::handleLoadFinished);
    m_webView = view;
    return view;
}

void ZDRBaseWebViewController::setLoadingProgress(QProgressBar *indicator)
{
    m_loadingProgress = indicator;
    if (indicator) {
        indicator->setRange(0, 100);
        indicator->setTextVisible(false);
    }
}

void ZDRBaseWebViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWebEngineView *view = webView();
    if (!isAncestorOf(view))
        view->setParent(this);
    view->show();
    if (QWidget *w = window(); w && w != this)
        w->setWindowTitle(u"Zandoro1对1"_s);
    else
        setWindowTitle(u"Zandoro1对1"_s);
    if (m_loadingProgress && m_disableProgress)
        m_loadingProgress->hide();
    const QString target = targetUrlString();
    if (!target.isEmpty())
        loadRequest(target);
}

void ZDRBaseWebViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Without a layout of a subclass the page fills the host.
    if (m_webView && m_webView->parentWidget() == this && !layout())
        m_webView->setGeometry(rect());
}

Qt::WindowFlags ZDRBaseWebViewController::windowFlagsForButtons() const
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (!m_disableCloseButton)
        flags |= Qt::WindowCloseButtonHint;
    if (!m_disableZoomButton)
        flags |= Qt::WindowMaximizeButtonHint;
    if (!m_disableMiniaturizeButton)
        flags |= Qt::WindowMinimizeButtonHint;
    return flags;
}

void ZDRBaseWebViewController::loadRequest(const QString &urlString)
{
    const QString decoded = ZDRPageBridge::URLDecodedString(urlString).value_or(urlString);
    load(QUrl(decoded, QUrl::TolerantMode), true);
}

void ZDRBaseWebViewController::loadPlainRequest(const QString &urlString)
{
    if (urlString.isEmpty()) {
        loadWhenStarted([this] { webView()->load(QUrl(u"about:blank"_s)); });
        return;
    }
    load(QUrl(urlString, QUrl::TolerantMode), false);
}

void ZDRBaseWebViewController::load(const QUrl &url, bool withTokenHeader)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http"_L1 && scheme != "https"_L1) || url.host().isEmpty()) {
        writeLogToDisk(u"web page not loaded: not an http or https address"_s);
        return;
    }
    m_lastRequest = url;
    m_lastRequestWithToken = withTokenHeader;
    const QWebEngineHttpRequest request = ZDRWebProfile::requestFor(url, withTokenHeader);
    loadWhenStarted([this, request] {
        m_tokenLoadRunning = request.hasHeader("Authorization");
        webView()->load(request);
    });
}

void ZDRBaseWebViewController::loadWhenStarted(std::function<void()> load)
{
    if (ZDRWebPage *page = hostPage(webView()))
        page->whenStarted(this, std::move(load));
    else
        load();
}

bool ZDRBaseWebViewController::isStartingRenderProcess() const
{
    const ZDRWebPage *page = hostPage(m_webView);
    return page && page->isStarting();
}

bool ZDRBaseWebViewController::mayFollowRedirect(const QUrl &to)
{
    if (!m_tokenLoadRunning || ZDRWebProfile::mayFollowRedirect(to))
        return true;
    // The web engine would send the token header on to the new host: the redirect stops here and
    // its address is loaded afresh, without the header, from the event loop.
    m_tokenLoadRunning = false;
    writeLogToDisk(u"redirect to another origin loaded without the login token"_s);
    QTimer::singleShot(0, this, [this, to] { load(to, false); });
    return false;
}

std::optional<QJsonObject> ZDRBaseWebViewController::parseUrlParams(const QString &decodedUrlText)
{
    return ZDRPageBridge::parseUrlParams(decodedUrlText);
}

bool ZDRBaseWebViewController::shouldAllowNavigation(const QUrl &url)
{
    std::optional<ZDRBridgeCall> call = ZDRPageBridge::bridgeCall(url);
    if (!call)
        return true;
    // Opening a window from inside the web view's navigation callback would run window code (and
    // possibly a modal alert) while Chromium waits for this answer.
    QTimer::singleShot(0, this, [this, call = *call] { handleBridgeCall(call.name, call.params); });
    return false;
}

void ZDRBaseWebViewController::handleBridgeCall(const QString &name, const std::optional<QJsonObject> &params)
{
    if (name == "open_1v1course"_L1)
        showTutorViewController(params);
    else if (name == "open_1v1replay"_L1)
        showReplayViewController(params);
}

void ZDRBaseWebViewController::showTutorViewController(const std::optional<QJsonObject> &params)
{
    if (m_tutorWindowView) {
        m_tutorWindowView->centerWindow();
        m_tutorWindowView->makeKeyAndOrderFront();
        return;
    }
    // Only a text names a course: a number in its place opens nothing.
    const QJsonValue courseValue = params ? params->value("course_id"_L1) : QJsonValue();
    const QString courseID = courseValue.isString() ? courseValue.toString() : QString();
    if (courseID.isEmpty() || m_isShowingNewPage)
        return;
    m_isShowingNewPage = true;
    QWidget *tutor = tutorFactory() ? tutorFactory()(courseID) : nullptr;
    if (!tutor) {
        writeLogToDisk(u"lesson window not opened: no lesson screen available"_s);
        m_isShowingNewPage = false;
        return;
    }
    const QRect frame = visibleFrame();
    // A host inside a modal window (the replay) would open the lesson behind it, where the lesson
    // takes no input and is easily missed: the lesson then stays above that window and is modal
    // itself, so the replay waits until the lesson is over.
    QWidget *modalHost = this->window()->isModal() ? this->window() : nullptr;
    auto *window = new ZDRTutorWindow(modalHost);
    if (modalHost)
        window->setWindowModality(Qt::ApplicationModal);
    window->setContentViewController(tutor);
    m_tutorWindowView = window;
    window->setWindowTitle(u"Zandoro1对1"_s);
    // The lesson window's frame is the visible frame, and the window cannot be resized.
    window->setFrameToVisibleFrame(frame);
    window->centerWindow();
    window->makeKeyAndOrderFront();
    m_isShowingNewPage = false;
}

void ZDRBaseWebViewController::classClosed()
{
    if (QWidget *window = m_tutorWindowView) {
        m_tutorWindowView = nullptr;
        window->hide();
        window->deleteLater();
    }
}

void ZDRBaseWebViewController::showReplayViewController(const std::optional<QJsonObject> &params)
{
    const QString target = params ? zdr::json::text(*params, "target_url"_L1) : QString();
    if (target.isEmpty() || m_isShowingNewPage)
        return;
    m_isShowingNewPage = true;
    auto *replay = new ZDRCommonWebViewController(params->toVariantMap(), this);
    replay->setDisableZoomButton(true);
    replay->setDisableMiniaturizeButton(true);
    // A dialog of the home window: window managers give such a window no minimise button (they
    // do give one to a top-level window whatever its hints say), and its fixed size leaves no
    // maximise button either.
    replay->setWindowFlags((replay->windowFlagsForButtons() & ~Qt::WindowType_Mask) | Qt::Dialog);
    replay->setAttribute(Qt::WA_DeleteOnClose);
    // The rest of the application takes no input while the replay is open.
    replay->setWindowModality(Qt::ApplicationModal);
    replay->setFixedSize(visibleFrame().size());
    replay->show();
    replay->setWindowTitle(QString());
    m_isShowingNewPage = false;
}

void ZDRBaseWebViewController::showNetworkErrorTip()
{
    ZDRViewControllerHelper::showAlertWithTitle(this, u"网络异常\n请检查网络连接"_s, u"网络连接错误"_s,
                                                kNetworkTipSeconds);
}

void ZDRBaseWebViewController::handleLoadProgress(int percent)
{
    // The blank document that starts a page made ahead is no page of the host's.
    if (isStartingRenderProcess())
        return;
    if (!m_loadingProgress || m_disableProgress)
        return;
    m_loadingProgress->show();
    m_loadingProgress->setValue(percent);
}

void ZDRBaseWebViewController::handleLoadFinished(bool ok)
{
    if (isStartingRenderProcess())
        return;
    // Only a load that has arrived ends the watch: an earlier load that the new one cut short ends
    // with false, while the new one and its redirects are still on their way.
    if (ok)
        m_tokenLoadRunning = false;
    if (m_loadingProgress) {
        m_loadingProgress->setValue(100);
        QTimer::singleShot(kProgressResetDelayMs, this, [this] {
            if (m_loadingProgress) {
                m_loadingProgress->setValue(0);
                m_loadingProgress->hide();
            }
        });
    }
    if (isReachabilityDown())
        showNetworkErrorTip();
    // After every finished load, also when no token is stored (the page then finds the empty text).
    if (ok && m_webView)
        ZDRWebProfile::handTokenToPage(m_webView->page());
    emit pageLoadFinished(ok);
}

void ZDRBaseWebViewController::runJavaScriptAlert(const QString &message)
{
    ZDRViewControllerHelper::showModalAlertWithTitle(this, u"提示"_s, message, QString(), {u"确定"_s}, nullptr);
}

bool ZDRBaseWebViewController::runJavaScriptConfirm(const QString &message)
{
    // The host may go while the alert runs its loop; the answer then stays "no".
    bool confirmed = false;
    ZDRViewControllerHelper::showModalAlertWithTitle(this, u"提示"_s, message, QString(), {u"确定"_s, u"取消"_s},
                                                     [&confirmed](QPushButton *, int tag) { confirmed = tag == 0; });
    return confirmed;
}

void ZDRBaseWebViewController::setTutorViewControllerFactory(TutorFactory factory)
{
    tutorFactory() = std::move(factory);
}
