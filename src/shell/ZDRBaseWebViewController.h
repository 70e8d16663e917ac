#pragma once

// Hosts a page of the service in the embedded web view: loads it with the login token in the
// "Authorization" header, writes the token into the page's localStorage once it has loaded,
// answers the page's JavaScript alert and confirm with modal alerts, shows the loading progress,
// and takes the page bridge: navigations to "client://" links, through which pages open a lesson
// ("open_1v1course") or a lesson replay ("open_1v1replay"). Every "client://" navigation is
// cancelled, whatever its host.
//
// The token goes only to the service's own hosts: a page of any other origin gets neither the
// header nor the localStorage entry. Only http and https pages are loaded.
//
// The host owns the lesson window it opened until the lesson posts "zdr_class_closed"; while that
// window exists, further lesson links only bring it to the front. Main thread only.

#include "classroom/ZDRLessonSession.h" // kZDRClassClosedNotificationName
#include "classroom/ZDRTutorWindow.h"

#include <QJsonObject>
#include <QProgressBar>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QWebEngineView>
#include <QWidget>

#include <functional>
#include <optional>


class ZDRBaseWebViewController : public QWidget
{
    Q_OBJECT
public:
    // Makes the lesson screen for a course id; the screen starts the lesson when it is shown.
    using TutorFactory = std::function<QWidget *(const QString &courseID)>;

    static constexpr double kNetworkTipSeconds = 1.5;
    static constexpr int kProgressResetDelayMs = 100;

    explicit ZDRBaseWebViewController(QWidget *parent = nullptr);
    // initWithDataDict: keeps a copy of the parameters; "target_url" is the page to load.
    explicit ZDRBaseWebViewController(const QVariantMap &dataDict, QWidget *parent = nullptr);
    ~ZDRBaseWebViewController() override;

    QVariantMap dataDict() const { return m_dataDict; }
    // The page loaded when the host is shown; taken from dataDict's "target_url" until set.
    QString targetUrlString();
    void setTargetUrlString(const QString &url) { m_targetUrlString = url; }

    // The web view, created on first use inside this host (or taken over from prepareWebViewAhead()).
    QWebEngineView *webView();
    // The web engine's first set-up (the profile, the engine's own threads, a web view's widgets
    // and a page with its render process) takes seconds, and a page made later starts a render
    // process of its own. Made ahead, while the login window is up, the next host to need a web
    // view (the home) takes over this ready view and page, whose render process then loads the
    // home's first page. Does nothing while one made ahead waits. Main thread.
    static void prepareWebViewAhead();
    // The progress indicator; null unless a subclass gives one.
    QProgressBar *loadingProgress() const { return m_loadingProgress; }
    void setLoadingProgress(QProgressBar *indicator);

    bool disableCloseButton() const { return m_disableCloseButton; }
    void setDisableCloseButton(bool v) { m_disableCloseButton = v; }
    bool disableZoomButton() const { return m_disableZoomButton; }
    void setDisableZoomButton(bool v) { m_disableZoomButton = v; }
    bool disableMiniaturizeButton() const { return m_disableMiniaturizeButton; }
    void setDisableMiniaturizeButton(bool v) { m_disableMiniaturizeButton = v; }
    bool disableProgress() const { return m_disableProgress; }
    void setDisableProgress(bool v) { m_disableProgress = v; }

    bool isShowingNewPage() const { return m_isShowingNewPage; }
    // The open lesson window; null when none is open.
    QWidget *tutorWindowView() const { return m_tutorWindowView; }

    // Percent-decodes the text and loads it in the web view, with the stored login token in the
    // "Authorization" header for the service's own hosts. Texts that are not http or https URLs
    // load nothing.
    void loadRequest(const QString &urlString);
    // The parameters of an already percent-decoded bridge link (see ZDRPageBridge).
    static std::optional<QJsonObject> parseUrlParams(const QString &decodedUrlText);

    // Whether a navigation to `url` may go ahead. Bridge links never do; their call is handled
    // from the event loop, after the web view has been answered. The page has already checked that
    // the call came from the main frame of a service page (ZDRWebProfile::acceptsBridgeCall).
    bool shouldAllowNavigation(const QUrl &url);

    // Opens the lesson window for the parameters' "course_id", or brings the open one to the front.
    void showTutorViewController(const std::optional<QJsonObject> &params);
    // Opens the replay window (a modal window) for the parameters' "target_url".
    void showReplayViewController(const std::optional<QJsonObject> &params);
    // The 1.5-second in-window alert "网络异常\n请检查网络连接".
    void showNetworkErrorTip();

    // Makes the lesson screen; replaced by the lesson code (and tests). Null hands back nothing.
    static void setTutorViewControllerFactory(TutorFactory factory);

    // The window flags the host's buttons ask for, applied to its window when the host makes it.
    Qt::WindowFlags windowFlagsForButtons() const;

signals:
    // After the finished-load work (progress, network tip, token script) has been started.
    void pageLoadFinished(bool ok);

protected:
    // Loads the address as it is, without the token header (the page gets the token from the
    // localStorage script); an empty text shows an empty page.
    void loadPlainRequest(const QString &urlString);

    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class ZDRWebPage;
    // The page's alert and confirm: modal alerts "提示" with "确定" (and "取消"); true for "确定".
    void runJavaScriptAlert(const QString &message);
    bool runJavaScriptConfirm(const QString &message);
    void handleBridgeCall(const QString &name, const std::optional<QJsonObject> &params);
    void handleLoadProgress(int percent);
    void handleLoadFinished(bool ok);
    void classClosed();
    void load(const QUrl &url, bool withTokenHeader);
    // Runs a load of the web view now, or, in a view made ahead whose blank document is still
    // starting its render process, once that document is in (a later load replaces a waiting one).
    void loadWhenStarted(std::function<void()> load);
    bool isStartingRenderProcess() const;
    // A main-frame redirect to `to`: refused (and loaded again without the token) when the running
    // load carries the token header and `to` is not the service's.
    bool mayFollowRedirect(const QUrl &to);

    QVariantMap m_dataDict;
    std::optional<QString> m_targetUrlString;
    bool m_isShowingNewPage = false;
    QPointer<ZDRTutorWindow> m_tutorWindowView;
    QPointer<QWebEngineView> m_webView;
    QPointer<QProgressBar> m_loadingProgress;
    // The main frame's load was asked for with the token header and has not finished yet.
    bool m_tokenLoadRunning = false;
    // The page last asked for, which the failure state's "重新加载" loads again.
    QUrl m_lastRequest;
    bool m_lastRequestWithToken = false;
    bool m_disableCloseButton = false;
    bool m_disableZoomButton = false;
    bool m_disableMiniaturizeButton = false;
    bool m_disableProgress = false;
};
