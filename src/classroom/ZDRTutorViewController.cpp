/*
 * Builds the lesson window's content and drives it from the signals of a ZDRLessonSession and a
 * ZDRLessonAvController. The content is a left column, a right column with clock, video tiles and
 * hotline, a bottom bar of online names, and a whiteboard area between them. viewDidLoad() runs
 * once: it builds the columns and bar, shows the loading state and asks the session to prepare the
 * course. The session's joined signal builds the board area, readied or resumed ends loading, and
 * leaving stops everything. Once the window has been shown, closing it is turned into a call to
 * closeApplication() until the session has left.
 */
#include "classroom/ZDRTutorViewController.h"

#include "classroom/ZDRClassroomSettings.h"
#include "classroom/ZDRLessonHost.h"
#include "classroom/ZDRTutorBottomView.h"
#include "classroom/ZDRTutorTimeView.h"
#include "classroom/ZDRTutorWindow.h"
#include "classroom/video/ZDRVideoView.h"
#include "classroom/whiteboard/ZDRLeftView.h"
#include "classroom/whiteboard/ZDRWBImageLoader.h"
#include "platform/NotificationCenter.h"
#include "platform/Screen.h"
#include "base/ZDRImages.h"
#include "base/ZDRViewControllerHelper.h"
#include "base/util/ZDRCustomLineView.h"
#include "base/util/ZDRLogManager.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// The warning button is 180 by 30. Its right edge sits 30 px left of the right column and its
// bottom 40 px above the bottom bar.
constexpr int kNetworkButtonWidth = 180;
constexpr int kNetworkButtonHeight = 30;
constexpr int kNetworkButtonRightGap = 30;
constexpr int kNetworkButtonBottomGap = 40;
constexpr int kHotlineBottomGap = 28;
// Multiplied by m_secondMs to get the timer delay in milliseconds.
constexpr double kCursorRectDelaySeconds = 0.5;

QString yesNo(bool v) { return v ? u"YES"_s : u"NO"_s; }

void fillWhite(QWidget *w)
{
    // Without auto-fill, the palette's Window colour is not painted behind the children.
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
}
} // namespace

ZDRTutorViewController::ZDRTutorViewController(QWidget *parent) : QWidget(parent)
{
    // Each kind of message goes through a function in m_presenter. These defaults show it with
    // ZDRViewControllerHelper on this widget, and each caller in this file checks that the
    // function is set before calling it.
    m_presenter.notice = [this](const QString &title, const QString &image, double seconds) {
        ZDRViewControllerHelper::showAlertWithTitle(this, title, image, seconds);
    };
    m_presenter.modal = [this](const QString &title, const QString &content, const QString &image,
                               const QStringList &buttons, std::function<void(int)> answer) {
        // The helper's callback passes the pressed button and its tag; only the tag reaches
        // `answer`, and a null `answer` is skipped.
        ZDRViewControllerHelper::showModalAlertWithTitle(this, title, content, image, buttons,
                                                         [answer](QPushButton *, int tag) {
                                                             if (answer)
                                                                 answer(tag);
                                                         });
    };
    m_presenter.toast = [this](const QString &title) { ZDRViewControllerHelper::showToastViewTitle(this, title); };
    m_presenter.dismissToast = [this] { ZDRViewControllerHelper::dismissToastView(this); };
    m_presenter.dismissAlerts = [this] { ZDRViewControllerHelper::dismissAlertView(this); };
    m_imageLoader = new ZDRWBImageLoader(this);
    m_board = new ZDRWBBoardDocument(this);
    // The session is created before the audio/video controller, which is given it, and
    // connectSession() needs both.
    m_session = new ZDRLessonSession(this);
    m_av = new ZDRLessonAvController(m_session, this);
    connectSession();
}

ZDRTutorViewController::~ZDRTutorViewController()
{
    // A window dropped without leaving (a logout, the home going) still says goodbye: otherwise the
    // server keeps the pupil and the audio/video channel stays joined for the next lesson.
    if (m_loaded)
        m_session->leave(true);
    // Takes off the filter that viewDidAppear() put on the window.
    if (m_filteredWindow)
        m_filteredWindow->removeEventFilter(this);
}

QWidget *ZDRTutorViewController::openLessonWindow(const QString &courseId,
                                                  const std::function<void(ZDRTutorViewController *)> &beforeLoad)
{
    auto *window = new ZDRTutorWindow;
    auto *controller = new ZDRTutorViewController;
    controller->setObjectName(u"ZDRTutorViewController"_s);
    controller->setCourseID(courseId);
    // The controller is put in the window before `beforeLoad` runs. The window is sized to the
    // screen's visible frame before viewDidLoad() lays anything out, and the later showEvent()
    // finds the controller already loaded.
    window->setContentViewController(controller);
    if (beforeLoad)
        beforeLoad(controller);
    window->setFrameToVisibleFrame(platform::Screen::visibleFrame());
    controller->viewDidLoad();
    window->centerWindow();
    window->makeKeyAndOrderFront();
    return window;
}

QWidget *ZDRTutorViewController::tutorViewControllerForCourse(const QString &courseId)
{
    // Unlike openLessonWindow(), nothing is built here; viewDidLoad() runs on the first show.
    auto *controller = new ZDRTutorViewController;
    controller->setObjectName(u"ZDRTutorViewController"_s);
    controller->setCourseID(courseId);
    return controller;
}

// ---------------------------------------------------------------- messages

void ZDRTutorViewController::notice(const QString &title, const QString &image, double seconds)
{
    if (m_presenter.notice)
        m_presenter.notice(title, image, seconds);
}

// Whole seconds since the Unix epoch, as a decimal string.
QString ZDRTutorViewController::getTimeSp() { return QString::number(QDateTime::currentSecsSinceEpoch()); }

// ---------------------------------------------------------------- opening

void ZDRTutorViewController::viewDidLoad()
{
    // Both openLessonWindow() and showEvent() call this; the flag makes every call after the first
    // a no-op.
    if (m_loaded)
        return;
    m_loaded = true;
    setWindowTitle(u"Zandoro1对1"_s);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF1F1F1));
    setPalette(pal);

    m_colorHexString = u"#000000"_s;

    // loadingStatus() hides all three containers without checking for null, so they must be built
    // before it runs.
    configRightContainer();
    configLeftContainer();
    configBottomContainer();
    loadingIndicator()->raise();
    loadingStatus();
    layoutSubviews();
    m_session->prepareTutor(m_courseID);
    // The network warning button is created hidden here, after prepareTutor(), and layout runs
    // again so that it gets its place too.
    networkQualityButton();
    layoutSubviews();
}

void ZDRTutorViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    viewDidLoad();
    if (!m_appeared) {
        m_appeared = true;
        viewDidAppear();
    }
}

void ZDRTutorViewController::viewDidAppear()
{
    QWidget *w = window();
    // A controller shown as its own top-level window has no separate window to filter.
    if (!w || w == this)
        return;
    // The close button asks first. The zoom button is left out by the lesson window's own flags:
    // changing a flag here, on the shown window, would hide it.
    w->installEventFilter(this);
    m_filteredWindow = w;
}

bool ZDRTutorViewController::eventFilter(QObject *watched, QEvent *event)
{
    // A close request is refused while the session is in any state other than Left, and
    // closeApplication() is queued to run once this event has been handled. After the session has
    // left, the close goes through.
    if (watched == m_filteredWindow && event->type() == QEvent::Close
        && m_session->state() != ZDRLessonSession::State::Left) {
        event->ignore();
        QTimer::singleShot(0, this, [this] { closeApplication(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- layout

ZDRSpinnerView *ZDRTutorViewController::loadingIndicator()
{
    if (!m_loadingIndicator) {
        m_loadingIndicator = new ZDRSpinnerView(this);
        m_loadingIndicator->setDisplayedWhenStopped(false);
        m_loadingIndicator->resize(kSpinnerSize, kSpinnerSize);
    }
    return m_loadingIndicator;
}

QPushButton *ZDRTutorViewController::networkQualityButton()
{
    // Created on first use and hidden until the audio/video controller signals a network warning.
    if (!m_networkQualityButton) {
        auto *b = new QPushButton(u" 当前网络连接不稳定"_s, this);
        b->setIcon(QIcon(ZDRImages::imageNamed(u"zdr_networkQuality_icon"_s, b->devicePixelRatioF())));
        b->setIconSize({18, 18});
        QFont f = b->font();
        f.setPixelSize(14);
        b->setFont(f);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(u"QPushButton { color: #333333; background: #FFF7E6; border: 1px solid #FFD591; border-radius: 4px; }"_s);
        b->setHidden(true);
        m_networkQualityButton = b;
    }
    return m_networkQualityButton;
}

void ZDRTutorViewController::configRightContainer()
{
    m_rightContainer = new QWidget(this);
    fillWhite(m_rightContainer);
    m_timeView = new ZDRTutorTimeView(m_rightContainer);
    // The video tiles are created inside the right column at its width and the tile height;
    // layoutSubviews() later gets them back from m_av to place them.
    m_av->configTiles(m_rightContainer, kRightColumnWidth, kTileHeight);

    m_hotlineButton = new QPushButton(u"客服热线\n"_s + zdr::classroom::serviceHotlineNumber(), m_rightContainer);
    QFont f = m_hotlineButton->font();
    f.setPixelSize(12);
    m_hotlineButton->setFont(f);
    m_hotlineButton->setFlat(true);
    m_hotlineButton->setFocusPolicy(Qt::NoFocus);
    m_hotlineButton->setStyleSheet(u"QPushButton { color: #909090; border: none; background: transparent; }"_s);
    // A one-pixel line down the column's left edge, which layoutSubviews() raises above the other
    // children of the column.
    m_separator = new ZDRCustomLineView(m_rightContainer);
}

void ZDRTutorViewController::configLeftContainer()
{
    m_leftContainer = new ZDRLeftView(this);
    m_leftContainer->setDelegate(this);
}

void ZDRTutorViewController::configBottomContainer()
{
    m_bottomContainer = new ZDRTutorBottomView({}, this);
    m_bottomContainer->setSubViewsHidden(true);
}

double ZDRTutorViewController::titleBarHeight() const { return ZDRTutorWindow::titleBarHeight(window()); }

// Fits the service's board size into the space between the columns, above the bottom bar and below
// the title bar height `t`. With free space W = 1000 and H = 600, a 1600 by 900 board is wider
// (1.78 against 1.67), so it gets the full width and a height of 562.5, centred vertically. A 1200
// by 900 board gets the full height and a width of 800, centred horizontally between the columns.
QRectF ZDRTutorViewController::boardFrame(QSizeF v, double t, double serverWidth, double serverHeight)
{
    const double W = v.width() - 2 * kBoardMargin - kLeftColumnWidth - kRightColumnWidth;
    const double H = v.height() - 2 * kBoardMargin - kBottomBarHeight - t;
    // A size that is zero, negative or NaN (the negated comparisons catch NaN) gives the whole
    // free area, with each side clamped at zero.
    if (!(serverWidth > 0) || !(serverHeight > 0) || !(W > 0) || !(H > 0))
        return QRectF(kLeftColumnWidth + kBoardMargin, kBoardMargin, std::max(0.0, W), std::max(0.0, H));
    if (serverWidth / serverHeight > W / H) {
        const double h = serverHeight * W / serverWidth;
        return QRectF(kLeftColumnWidth + kBoardMargin, (v.height() - h - kBottomBarHeight - t) / 2, W, h);
    }
    const double w = serverWidth * H / serverHeight;
    return QRectF(kLeftColumnWidth + (v.width() - w - kLeftColumnWidth - kRightColumnWidth) / 2, kBoardMargin, w, H);
}

void ZDRTutorViewController::configQuestionImageBackground()
{
    // Built once. Later resizes do not move it, because layoutSubviews() does not touch it.
    if (m_questionImageBackgroundView)
        return;
    // Sized from the screen's available size, not from this widget.
    m_boardFrame = boardFrame(QSizeF(platform::Screen::availableSize()), titleBarHeight(), serverWidth(), serverHeight());
    m_board->setBoardWidth(m_boardFrame.width());
    m_questionImageBackgroundView = new ZDRQuestionImageBackgroudView(this);
    m_questionImageBackgroundView->setGeometry(m_boardFrame.toRect());
    m_questionImageBackgroundView->show();
    // Raised so that the new board view does not cover the warning button and the spinner.
    if (m_networkQualityButton)
        m_networkQualityButton->raise();
    loadingIndicator()->raise();
}

void ZDRTutorViewController::prepareImageAndWBView()
{
    // Runs once, and only after configQuestionImageBackground() has built the background.
    if (m_questionImage || !m_questionImageBackgroundView)
        return;
    m_questionImage = new ZDRWBImageView(m_questionImageBackgroundView);
    m_questionImage->setImageFrame(QRectF(0, 0, 100, 100));
    m_questionImage->show();
    configWBViewContainer();
    // Created after the board view, so as a later sibling it is stacked above it.
    configTeacherComingView();
}

void ZDRTutorViewController::configWBViewContainer()
{
    m_wbView = new ZDRWBView(m_questionImageBackgroundView);
    m_wbView->setDelegate(this);
    m_wbView->setGeometry(m_questionImageBackgroundView->rect());
    m_wbView->show();
}

void ZDRTutorViewController::configTeacherComingView()
{
    m_teacherComingView = new ZDRTeacherComingView(m_questionImageBackgroundView);
    m_teacherComingView->setGeometry(m_questionImageBackgroundView->rect());
    m_teacherComingView->setHidden(true);
}

void ZDRTutorViewController::setCursorRect()
{
    // A plain delayed block: leaving or reconnecting does not cancel it.
    QTimer::singleShot(int(kCursorRectDelaySeconds * m_secondMs), this, [this] {
        if (m_wbView)
            m_wbView->addTrackingRect();
    });
}

void ZDRTutorViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void ZDRTutorViewController::layoutSubviews()
{
    // Each part is checked because this can run from resizeEvent() before viewDidLoad() has built
    // it.
    const int W = width(), H = height();
    if (m_rightContainer) {
        m_rightContainer->setGeometry(W - kRightColumnWidth, 0, kRightColumnWidth, H);
        // From the top, the right column stacks the clock (kClockHeight tall), then the remote
        // tile and the local tile, each kTileHeight tall.
        m_timeView->setGeometry(0, 0, kRightColumnWidth, kClockHeight);
        if (ZDRVideoView *tile = m_av->remoteVideoView())
            tile->setGeometry(0, kClockHeight, kRightColumnWidth, kTileHeight);
        if (ZDRVideoView *tile = m_av->localVideoView())
            tile->setGeometry(0, kClockHeight + kTileHeight, kRightColumnWidth, kTileHeight);
        // Both placeholders take a 4:3 box at the top-left of their parent: a 320 px column gives
        // 320 by 240.
        const int placeholderHeight = int(kRightColumnWidth * 0.75);
        remoteBgImageView()->setGeometry(0, 0, kRightColumnWidth, placeholderHeight);
        localBgImageView()->setGeometry(0, 0, kRightColumnWidth, placeholderHeight);
        const QSize hs = m_hotlineButton->sizeHint();
        m_hotlineButton->setGeometry((kRightColumnWidth - hs.width()) / 2, H - kHotlineBottomGap - hs.height(),
                                     hs.width(), hs.height());
        m_separator->setGeometry(0, 0, 1, H);
        m_separator->raise();
    }
    if (m_leftContainer)
        m_leftContainer->setGeometry(0, 0, kLeftColumnWidth, H);
    if (m_bottomContainer)
        m_bottomContainer->setGeometry(kLeftColumnWidth, H - kBottomBarHeight,
                                       std::max(0, W - kLeftColumnWidth - kRightColumnWidth), kBottomBarHeight);
    if (m_loadingIndicator)
        m_loadingIndicator->setGeometry((W - kSpinnerSize) / 2, (H - kSpinnerSize) / 2, kSpinnerSize, kSpinnerSize);
    if (m_networkQualityButton)
        m_networkQualityButton->setGeometry(W - kRightColumnWidth - kNetworkButtonRightGap - kNetworkButtonWidth,
                                            H - kBottomBarHeight - kNetworkButtonBottomGap - kNetworkButtonHeight,
                                            kNetworkButtonWidth, kNetworkButtonHeight);
}

// ---------------------------------------------------------------- loading states

void ZDRTutorViewController::loadingStatus()
{
    loadingIndicator()->show();
    loadingIndicator()->startAnimation();
    // Everything but the spinner is hidden while the session connects, including the board area
    // when it exists.
    m_rightContainer->setHidden(true);
    localBgImageView()->setHidden(true);
    remoteBgImageView()->setHidden(true);
    m_leftContainer->setHidden(true);
    m_bottomContainer->setHidden(true);
    if (m_questionImageBackgroundView)
        m_questionImageBackgroundView->setHidden(true);
}

void ZDRTutorViewController::loadingFinishStatus(bool resume)
{
    loadingIndicator()->stopAnimation();
    if (m_wbView)
        m_wbView->setIsReconnecting(false);
    m_rightContainer->setHidden(false);
    // A resumed lesson leaves both placeholders as they were. A fresh one hides the local
    // placeholder when local video is on, and the remote one once remote video has arrived.
    if (!resume) {
        localBgImageView()->setHidden(m_av->localStudentVideoEnable());
        remoteBgImageView()->setHidden(m_av->receivedRomoteVideo());
        writeLogToDisk(u"loadingFinishStatus:%1 --- remoteBgImageView.hidden = %2-----self.receivedRomoteVideo= %3"_s
                           .arg(u"NO"_s, yesNo(remoteBgImageView()->isHidden()), yesNo(m_av->receivedRomoteVideo())));
    }
    m_av->loadingEnded();
    m_leftContainer->setHidden(false);
    m_bottomContainer->setHidden(false);
    if (m_questionImageBackgroundView)
        m_questionImageBackgroundView->setHidden(false);
    if (m_presenter.dismissToast)
        m_presenter.dismissToast();
}

// ---------------------------------------------------------------- the session's view

void ZDRTutorViewController::connectSession()
{
    using S = ZDRLessonSession;
    S *s = m_session;
    connect(s, &S::noticeRequested, this, &ZDRTutorViewController::notice);
    connect(s, &S::alertRequested, this, [this](const S::Alert &a) {
        if (m_presenter.modal)
            m_presenter.modal(a.title, a.content, a.image, a.buttons, a.answer);
    });
    connect(s, &S::toastRequested, this, [this](const QString &title) {
        if (m_presenter.toast)
            m_presenter.toast(title);
    });
    connect(s, &S::joined, this, [this] {
        // Joining builds the board area once, shows the loading state again and arms the delayed
        // tracking rect.
        configQuestionImageBackground();
        prepareImageAndWBView();
        loadingStatus();
        setCursorRect();
    });
    connect(s, &S::readied, this, [this](const QJsonObject &body) {
        // The ready body is parsed before loading ends, and the video views are configured from it
        // only after the columns are shown again.
        m_av->unmuteForLesson();
        parseReadyPackage(body);
        loadingFinishStatus(false);
        m_av->configVideoView(body);
    });
    connect(s, &S::resumed, this, [this] { loadingFinishStatus(true); });
    connect(s, &S::teacherComingShown, this, [this](bool shown) {
        // Signals that come before joined has built the view are dropped.
        if (!m_teacherComingView)
            return;
        m_teacherComingView->setHidden(!shown);
        if (shown)
            m_teacherComingView->raise();
    });
    connect(s, &S::clockStarted, this, [this](double seconds) { m_timeView->startUpdateTime(seconds); });
    connect(s, &S::clockStopped, this, [this] { m_timeView->stopUpdateTime(); });
    connect(s, &S::onlineNamesChanged, this, [this](const QStringList &names) { m_bottomContainer->updateButtons(names); });
    connect(s, &S::onlineNamesHidden, this, [this](bool hidden) { m_bottomContainer->setSubViewsHidden(hidden); });
    connect(s, &S::historyWanted, this, [this](qint64 tutorRecordId) {
        // The replay's outcome, as an optional error, goes to applyHistory().
        m_board->replayHistory(tutorRecordId, [this](const std::optional<ZDRError> &failure) { applyHistory(failure); });
    });
    connect(s, &S::boardMessage, this, &ZDRTutorViewController::drawByMessageText);
    connect(s, &S::alertClosed, this, &ZDRTutorViewController::setCursorEraser);
    connect(s, &S::leaving, this, [this](bool windowGoing) {
        // The clock, image loads, alerts and toast are stopped on every leave.
        if (m_timeView)
            m_timeView->stopUpdateTime();
        m_imageLoader->cancel();
        if (m_presenter.dismissAlerts)
            m_presenter.dismissAlerts();
        if (m_presenter.dismissToast)
            m_presenter.dismissToast();
        // When `windowGoing` is true, the window is left as it is and the host is not told.
        if (windowGoing)
            return;
        // Hides the lesson window, or this widget when it is its own window; the current host, if
        // there is one, is then told.
        if (QWidget *w = window(); w && w != this)
            w->hide();
        else
            hide();
        if (ZDRLessonHost *host = ZDRLessonHost::current())
            host->lessonWindowDidClose();
    });
    connect(m_av, &ZDRLessonAvController::networkWarningShown, this, [this](bool shown) {
        // When shown, the warning button is raised above the board.
        networkQualityButton()->setHidden(!shown);
        if (shown)
            networkQualityButton()->raise();
    });
}
