/*
 * Lays a child widget over a web view that shows a loading card only when a load is slow, and a
 * failure card with a reason and a reload button when the load fails, times out or the render
 * process dies. The page's load signals drive it: loadStarted arms a delay timer and a timeout
 * timer; progress past the first reported figure, success or a stop hide the loading state;
 * failures, the timeout and abnormal render process ends all go through showFailure. showState is
 * the one place that switches cards, spinner and visibility. An event filter on the view keeps
 * this widget the view's size and stacked above it.
 */
#include "base/ZDRPageStateView.h"

#include "base/ZDRImages.h"
#include "base/ZDRSpinnerView.h"
#include "base/util/ZDRLogManager.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {

// One process-wide timeout shared by every instance; loadStarted reads it at each load, so a test
// change applies from the next load on.
int &loadTimeoutMs()
{
    static int ms = ZDRPageStateView::kDefaultLoadTimeoutMs;
    return ms;
}

// Chromium's network error codes (net/base/net_error_list.h) that the pupil can do something about.
enum NetError {
    kAborted = 3,
    kTimedOut = 7,
    kConnectionClosed = 100,
    kConnectionReset = 101,
    kConnectionRefused = 102,
    kConnectionAborted = 103,
    kConnectionFailed = 104,
    kNameNotResolved = 105,
    kInternetDisconnected = 106,
    kAddressUnreachable = 109,
    kConnectionTimedOut = 118,
    kNameResolutionFailed = 137,
};

// Plain text, so a reason is never read as markup; the parent owns the label.
QLabel *cardLabel(QWidget *parent, int px, const char *colour)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setStyleSheet(u"color: %1; font-size: %2px; background: transparent;"_s.arg(QLatin1StringView(colour)).arg(px));
    return label;
}

} // namespace

// A null view gives null; a view gets at most one overlay, and when one exists the new reload
// callback is dropped.
ZDRPageStateView *ZDRPageStateView::attach(QWebEngineView *view, std::function<void()> reload)
{
    if (!view)
        return nullptr;
    if (ZDRPageStateView *existing = of(view))
        return existing;
    return new ZDRPageStateView(view, std::move(reload));
}

// Looks only at direct children, which is where the constructor places the overlay.
ZDRPageStateView *ZDRPageStateView::of(const QWebEngineView *view)
{
    return view ? view->findChild<ZDRPageStateView *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ZDRPageStateView::setLoadTimeoutForTesting(int ms)
{
    // Zero or a negative value restores the default instead of arming a timer that fires at once.
    loadTimeoutMs() = ms > 0 ? ms : kDefaultLoadTimeoutMs;
}

// Parented to the view, so the view deletes it; m_view is a QPointer and reads as null once the
// view is gone.
ZDRPageStateView::ZDRPageStateView(QWebEngineView *view, std::function<void()> reload)
    : QWidget(view), m_view(view), m_reload(std::move(reload))
{
    setObjectName(u"pageStateView"_s);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#pageStateView { background: #ffffff; }"_s);
    m_loadingDelay.setSingleShot(true);
    m_loadingDelay.setInterval(kLoadingStateDelayMs);
    connect(&m_loadingDelay, &QTimer::timeout, this, [this] {
        // Only a Hidden overlay turns to Loading, so a failure shown before the delay runs out is
        // never replaced by the spinner.
        if (m_state == State::Hidden)
            showState(State::Loading);
    });
    m_loadTimeout.setSingleShot(true);
    connect(&m_loadTimeout, &QTimer::timeout, this, &ZDRPageStateView::loadTimedOut);
    buildCards();
    connectPage();
    // The filter is what keeps the geometry matched after this first setGeometry.
    view->installEventFilter(this);
    setGeometry(view->rect());
    hide();
}

void ZDRPageStateView::buildCards()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    // Both cards sit in the middle of the page's place, a little above its centre, as the alerts do.
    layout->addStretch(2);

    m_loadingCard = new QWidget(this);
    auto *loading = new QVBoxLayout(m_loadingCard);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(12);
    m_spinner = new ZDRSpinnerView(m_loadingCard);
    m_spinner->setFixedSize(32, 32);
    loading->addWidget(m_spinner, 0, Qt::AlignHCenter);
    QLabel *loadingText = cardLabel(m_loadingCard, 14, "#909090");
    loadingText->setText(u"正在加载…"_s);
    loading->addWidget(loadingText);
    layout->addWidget(m_loadingCard);

    m_failureCard = new QWidget(this);
    m_failureCard->setObjectName(u"pageFailureCard"_s);
    auto *failure = new QVBoxLayout(m_failureCard);
    failure->setContentsMargins(0, 0, 0, 0);
    failure->setSpacing(0);
    m_failureImage = new QLabel(m_failureCard);
    m_failureImage->setAlignment(Qt::AlignCenter);
    m_failureImage->setPixmap(ZDRImages::imageNamed(u"网络连接错误"_s, devicePixelRatioF()));
    failure->addWidget(m_failureImage, 0, Qt::AlignHCenter);
    failure->addSpacing(8);
    m_failureTitle = cardLabel(m_failureCard, 18, "#333333");
    m_failureTitle->setObjectName(u"pageFailureTitle"_s);
    m_failureTitle->setText(u"页面加载失败"_s);
    failure->addWidget(m_failureTitle);
    failure->addSpacing(8);
    m_failureReason = cardLabel(m_failureCard, 14, "#909090");
    m_failureReason->setObjectName(u"pageFailureReason"_s);
    failure->addWidget(m_failureReason);
    failure->addSpacing(20);
    m_reloadButton = new QPushButton(u"重新加载"_s, m_failureCard);
    m_reloadButton->setObjectName(u"pageReloadButton"_s);
    m_reloadButton->setFixedSize(120, 36);
    m_reloadButton->setCursor(Qt::PointingHandCursor);
    // No focus, so clicking reload does not take the keyboard away from the page.
    m_reloadButton->setFocusPolicy(Qt::NoFocus);
    m_reloadButton->setStyleSheet(
        u"QPushButton { color: white; background: #39B844; border: none; border-radius: 4px; font-size: 14px; }"_s);
    connect(m_reloadButton, &QPushButton::clicked, this, [this] {
        // Hidden first, so the new load starts from Hidden and can reach the loading state; the
        // host's callback is preferred, and the view's own reload is the fallback only while the
        // view exists.
        showState(State::Hidden);
        if (m_reload)
            m_reload();
        else if (m_view)
            m_view->reload();
    });
    failure->addWidget(m_reloadButton, 0, Qt::AlignHCenter);
    layout->addWidget(m_failureCard);

    layout->addStretch(3);
}

void ZDRPageStateView::connectPage()
{
    QWebEnginePage *page = m_view->page();
    // Our failure state takes the place of the engine's error pages.
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    connect(page, &QWebEnginePage::loadStarted, this, &ZDRPageStateView::loadStarted);
    connect(page, &QWebEnginePage::loadProgress, this, &ZDRPageStateView::loadProgress);
    connect(page, &QWebEnginePage::loadingChanged, this, &ZDRPageStateView::loadingChanged);
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                // Normal exits are ignored; only a crash or kill shows the failure card.
                if (status == QWebEnginePage::NormalTerminationStatus)
                    return;
                writeLogToDisk(u"web page render process ended: status %1, exit code %2"_s.arg(int(status)).arg(exitCode));
                renderProcessEnded(int(status));
            });
}

void ZDRPageStateView::loadStarted()
{
    // Per-load state: the timeout flag and the progress baseline are reset for each new load.
    m_timedOut = false;
    m_startProgress = -1;
    // A failure shown stays until the new load has brought something.
    if (m_state == State::Loading)
        showState(State::Hidden);
    // start() restarts a running timer, so a load replacing another gets full fresh delays.
    m_loadingDelay.start();
    m_loadTimeout.start(loadTimeoutMs());
}

void ZDRPageStateView::loadProgress(int percent)
{
    // The engine reports a first figure as the load starts; only progress beyond it means the
    // server has answered.
    if (m_startProgress < 0) {
        // The first figure is only recorded as the baseline; with a first report of 10, a later 10
        // changes nothing, while 35 hides the loading state.
        m_startProgress = percent;
        return;
    }
    // A failure stays up: the engine reports the end of a failed or stopped load as progress too.
    if (percent > m_startProgress && percent < 100) {
        m_loadingDelay.stop();
        if (m_state == State::Loading)
            showState(State::Hidden);
    }
}

void ZDRPageStateView::loadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    // Nothing to do here: loadStarted has already armed the timers.
    case QWebEngineLoadingInfo::LoadStartedStatus:
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        m_loadingDelay.stop();
        m_loadTimeout.stop();
        // Success hides any state, a failure included.
        showState(State::Hidden);
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        m_loadingDelay.stop();
        m_loadTimeout.stop();
        // A stop leaves a failure card up and only removes the spinner.
        if (m_state == State::Loading)
            showState(State::Hidden);
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        m_loadingDelay.stop();
        m_loadTimeout.stop();
        // After our own timeout the stopped load reports a failure too; breaking here keeps the
        // timeout reason on screen.
        if (m_timedOut)
            break;
        // A load replaced by another one, or cancelled on purpose (a bridge link), is no failure.
        if (info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain && qAbs(info.errorCode()) == kAborted) {
            if (m_state == State::Loading)
                showState(State::Hidden);
            break;
        }
        writeLogToDisk(u"web page failed to load: domain %1, code %2"_s.arg(int(info.errorDomain())).arg(info.errorCode()));
        showFailure(reasonForLoadError(int(info.errorDomain()), info.errorCode()));
        break;
    }
}

// The status is unused: every abnormal end gets the same reason.
void ZDRPageStateView::renderProcessEnded(int)
{
    m_loadingDelay.stop();
    m_loadTimeout.stop();
    showFailure(u"页面意外退出，请重新加载"_s);
}

void ZDRPageStateView::loadTimedOut()
{
    // Set before stop(), so a failure report from the stopped load is ignored by loadingChanged
    // whenever it arrives.
    m_timedOut = true;
    m_loadingDelay.stop();
    writeLogToDisk(u"web page load timed out"_s);
    if (m_view)
        m_view->stop();
    // Connection domain with code -7 skips the domain switch, and qAbs gives 7, kTimedOut, so the
    // timeout shares the connection-timeout reason.
    showFailure(reasonForLoadError(int(QWebEngineLoadingInfo::ConnectionErrorDomain), -kTimedOut));
}

QString ZDRPageStateView::reasonForLoadError(int domain, int code)
{
    // HTTP, certificate and DNS domains get a reason from the domain alone; an HTTP 503 puts 503
    // into the text. Every other domain falls through to the code.
    switch (QWebEngineLoadingInfo::ErrorDomain(domain)) {
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        return u"服务器暂时无法提供页面（%1），请稍后重试"_s.arg(code);
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        return u"无法建立安全连接，请稍后重试"_s;
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return u"找不到服务器，请检查网络"_s;
    default:
        break;
    }
    // Sign is dropped, so -105 and 105 both count as a name not resolved.
    switch (qAbs(code)) {
    case kConnectionRefused:
    case kConnectionFailed:
        return u"无法连接到服务器，请稍后重试"_s;
    case kTimedOut:
    case kConnectionTimedOut:
        return u"连接超时，请检查网络后重试"_s;
    case kNameNotResolved:
    case kNameResolutionFailed:
        return u"找不到服务器，请检查网络"_s;
    case kInternetDisconnected:
    case kAddressUnreachable:
        return u"当前没有网络，请检查您的网络设置"_s;
    case kConnectionClosed:
    case kConnectionReset:
    case kConnectionAborted:
        return u"连接已断开，请稍后重试"_s;
    default:
        // Any code not listed, kAborted included when it comes from outside the internal domain,
        // gets the general network reason.
        return u"网络异常，请检查网络连接"_s;
    }
}

void ZDRPageStateView::showFailure(const QString &reason)
{
    // The text is set before the card is shown, so the old reason never flashes.
    m_failureReason->setText(reason);
    showState(State::Failed);
}

void ZDRPageStateView::showState(State state)
{
    // The two cards are exclusive, and both are hidden in Hidden, so the layout never holds both.
    m_state = state;
    m_loadingCard->setVisible(state == State::Loading);
    m_failureCard->setVisible(state == State::Failed);
    // The spinner ticks only in the loading state.
    if (state == State::Loading)
        m_spinner->startAnimation();
    else
        m_spinner->stopAnimation();
    if (state == State::Hidden) {
        hide();
        return;
    }
    // Matched to the view again and raised above the engine's widget each time a state is shown.
    if (m_view)
        setGeometry(m_view->rect());
    show();
    raise();
}

QString ZDRPageStateView::titleText() const
{
    // Empty unless Failed, even though the labels keep their last text.
    return m_state == State::Failed ? m_failureTitle->text() : QString();
}

QString ZDRPageStateView::reasonText() const
{
    return m_state == State::Failed ? m_failureReason->text() : QString();
}

bool ZDRPageStateView::eventFilter(QObject *watched, QEvent *event)
{
    // The event's type first: while the view is being destroyed its layout goes and tells it so,
    // and by then the object is no web view any more, so m_view must not be read as one.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded) && watched == m_view) {
        // Resize keeps the size matched; ChildAdded is when the engine's widget can cover this
        // one.
        setGeometry(m_view->rect());
        // The engine's own widget comes in later; this view stays above it.
        if (isVisible())
            raise();
    }
    return QWidget::eventFilter(watched, event);
}
