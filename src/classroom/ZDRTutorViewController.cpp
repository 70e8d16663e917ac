#include "classroom/ZDRTutorViewController.h"

#include "classroom/ZDRClassroomSettings.h"
#include "classroom/ZDRQuestionImageBackgroudView.h"
#include "classroom/ZDRTeacherComingView.h"
#include "classroom/ZDRTutorBottomView.h"
#include "classroom/ZDRTutorTimeView.h"
#include "classroom/ZDRTutorWindow.h"
#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/video/ZDRAgoraManager.h"
#include "classroom/video/ZDRTutorVideoView.h"
#include "classroom/video/ZDRVideoView.h"
#include "classroom/video/ZDRZEGOLiveManager.h"
#include "classroom/whiteboard/ZDRLeftView.h"
#include "classroom/whiteboard/ZDRWBImageLoader.h"
#include "classroom/whiteboard/ZDRWBImageView.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "classroom/whiteboard/ZDRWBView.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/Screen.h"
#include "shell/AppDelegate.h"
#include "shell/ZDRImages.h"
#include "shell/ZDRMainWindowController.h"
#include "shell/ZDRSpinnerView.h"
#include "shell/ZDRViewControllerHelper.h"
#include "shell/net/ZDRNetworkingManager.h"
#include "shell/util/ZDRCustomLineView.h"
#include "shell/util/ZDRJson.h"
#include "shell/util/ZDRLogManager.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

namespace {
constexpr int kNetworkButtonWidth = 180;
constexpr int kNetworkButtonHeight = 30;
constexpr int kNetworkButtonRightGap = 30;
constexpr int kNetworkButtonBottomGap = 40;
constexpr int kHotlineBottomGap = 28;
constexpr double kCursorRectDelaySeconds = 0.5;
constexpr double kOfflineAlertExtraSeconds = 5;

ZDRWBSocketManager *socketManager() { return ZDRWBSocketManager::ZDRWBSocketManagerInstance(); }

QString yesNo(bool v) { return v ? u"YES"_s : u"NO"_s; }

void fillWhite(QWidget *w)
{
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
}
} // namespace

ZDRTutorViewController::ZDRTutorViewController(QWidget *parent) : QWidget(parent)
{
    m_presenter.notice = [this](const QString &title, const QString &image, double seconds) {
        ZDRViewControllerHelper::showAlertWithTitle(this, title, image, seconds);
    };
    m_presenter.modal = [this](const QString &title, const QString &content, const QString &image,
                               const QStringList &buttons, std::function<void(int)> answer) {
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
    m_historyReader = new ZDRWBHistoryReader(this);
}

ZDRTutorViewController::~ZDRTutorViewController()
{
    // A window dropped without leaving (a logout, the home going) still says goodbye: otherwise the
    // server keeps the pupil and the audio/video channel stays joined for the next lesson.
    if (m_loaded)
        leave(true);
    if (m_localVideoView || m_remoteVideoView)
        removeVideoTiles();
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
    auto *controller = new ZDRTutorViewController;
    controller->setObjectName(u"ZDRTutorViewController"_s);
    controller->setCourseID(courseId);
    return controller;
}

void ZDRTutorViewController::registerWithPageHost()
{
    ZDRBaseWebViewController::setTutorViewControllerFactory(&ZDRTutorViewController::tutorViewControllerForCourse);
}

// ---------------------------------------------------------------- delayed calls and messages

void ZDRTutorViewController::performAfterDelay(double seconds, std::function<void()> call)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(int(std::max(0.0, seconds * m_secondMs)));
    connect(timer, &QTimer::timeout, this, [this, timer, call] {
        m_delayedCalls.removeAll(timer);
        timer->deleteLater();
        call();
    });
    m_delayedCalls.append(timer);
    timer->start();
}

void ZDRTutorViewController::cancelPreviousPerformRequests()
{
    for (const QPointer<QTimer> &t : std::as_const(m_delayedCalls)) {
        if (t) {
            t->stop();
            t->deleteLater();
        }
    }
    m_delayedCalls.clear();
}

bool ZDRTutorViewController::hasPendingDelayedCalls() const
{
    return std::any_of(m_delayedCalls.begin(), m_delayedCalls.end(), [](const QPointer<QTimer> &t) { return t && t->isActive(); });
}

void ZDRTutorViewController::notice(const QString &title, const QString &image, double seconds)
{
    if (m_presenter.notice)
        m_presenter.notice(title, image, seconds);
}

void ZDRTutorViewController::modalAlert(const QString &title, const QString &content, const QString &image,
                                        const QStringList &buttons, std::function<void(int)> answer)
{
    if (!m_presenter.modal)
        return;
    // The alert runs a nested loop: the answer must not reach a controller that went away.
    QPointer<ZDRTutorViewController> guard(this);
    m_presenter.modal(title, content, image, buttons, [guard, answer](int tag) {
        if (guard && answer)
            answer(tag);
    });
}

QString ZDRTutorViewController::getTimeSp() { return QString::number(QDateTime::currentSecsSinceEpoch()); }

// ---------------------------------------------------------------- opening

void ZDRTutorViewController::viewDidLoad()
{
    if (m_loaded)
        return;
    m_loaded = true;
    setWindowTitle(u"Zandoro1对1"_s);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF1F1F1));
    setPalette(pal);

    m_wbCacheDrawArray.removeAllObjects();
    m_wbTempDrawArray.removeAllObjects();
    m_drawDataDic.clear();
    m_rolesDataSource.clear();
    m_canvasId = 1;
    m_scaleValue = 1.0;
    m_colorHexString = u"#000000"_s;
    m_localTeacherVideoEnable = true;
    m_micModel = u"busy"_s;

    configRightContainer();
    configLeftContainer();
    configBottomContainer();
    loadingIndicator()->raise();
    loadingStatus();
    layoutSubviews();
    prepareTutor(m_courseID);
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
    if (!w || w == this)
        return;
    // The close button asks first. The zoom button is left out by the lesson window's own flags:
    // changing a flag here, on the shown window, would hide it.
    w->installEventFilter(this);
    m_filteredWindow = w;
}

bool ZDRTutorViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_filteredWindow && event->type() == QEvent::Close && !m_left) {
        event->ignore();
        QTimer::singleShot(0, this, [this] { closeApplication(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ZDRTutorViewController::prepareTutor(const QString &preorderId)
{
    if (preorderId.isEmpty()) {
        showAlertViewWithTitle(u"进入失败"_s, u"请退出重试"_s);
        return;
    }
    if (m_entryCheck)
        m_entryCheck(preorderId);
    else
        ZDRTutorCheck::ZDRTutorCheckInstance()->checkAndResolveConnInfoAvalable(nullptr, preorderId, this);
}

void ZDRTutorViewController::showAlertViewWithTitle(const QString &title, const QString &content)
{
    if (!beginEnding())
        return;
    modalAlert(title, content, u"进入课堂失败"_s, {u"确定"_s}, [this](int) { leaveAction(); });
}

void ZDRTutorViewController::onWBNetStatus(const QVariantMap &status)
{
    if (status.value(u"NetStatus"_s).toString() == "nonet"_L1)
        showAlertViewWithTitle(u"进入课堂失败"_s, u"当前没有网络，请检查您的网络设置"_s);
}

void ZDRTutorViewController::onWBPrepareInfoError(const QVariantMap &refusal)
{
    const qint64 code = zj::toInt64(QJsonValue::fromVariant(refusal.value(u"code"_s))).value_or(0);
    const QString msg = refusal.value(u"msg"_s).toString();
    const QString submsg = refusal.value(u"submsg"_s).toString();
    switch (code) {
    case 201:
    case 211:
    case 203:
    case 204:
    case 205:
        showAlertViewWithTitle(msg, submsg);
        return;
    case 202:
        showAlertViewWithTitle(u"账户余额不足"_s, u"请充值后再来辅导"_s);
        return;
    case 206:
        showAlertViewWithTitle(u"没有可推荐的老师了"_s, QString());
        return;
    case 307:
        showAlertViewWithTitle(QString(), QString());
        return;
    default:
        if (code >= 300 && code <= 306)
            showAlertViewWithTitle(QString(), submsg);
        else if (code < 0) // the checker's own failures: no reply, or none that leads to a lesson
            showAlertViewWithTitle(msg, submsg);
        return;
    }
}

void ZDRTutorViewController::onWBPrepareInfoSuccess(const std::shared_ptr<ZDRWBConnectionInfoModel> &record)
{
    if (!record)
        return;
    m_connInfoModel = record;
    connectScoket();
}

void ZDRTutorViewController::connectScoket()
{
    socketManager()->setDelegate(this);
    socketManager()->LogicConnectTeacher(m_connInfoModel);
    auto *net = ZDRNetworkingManager::ZDRNetManagerInstance();
    net->setDelegate(this);
    net->setCurrentNetObserver(0);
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
    if (!m_networkQualityButton) {
        auto *b = new QPushButton(u" 当前网络连接不稳定"_s, this);
        b->setIcon(QIcon(ZDRImages::imageNamed(u"zdr_networkQuality_icon"_s, 2)));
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

QLabel *ZDRTutorViewController::localBgImageView()
{
    if (!m_localBgImageView) {
        m_localBgImageView = new QLabel;
        m_localBgImageView->setPixmap(ZDRImages::imageNamed(u"zdr_student_video_default"_s, 2));
        m_localBgImageView->setScaledContents(true);
        m_localBgImageView->setGeometry(0, 0, 0, 0);
    }
    return m_localBgImageView;
}

QLabel *ZDRTutorViewController::remoteBgImageView()
{
    if (!m_remoteBgImageView) {
        m_remoteBgImageView = new QLabel;
        m_remoteBgImageView->setPixmap(ZDRImages::imageNamed(u"zdr_teacher_video_default"_s, 2));
        m_remoteBgImageView->setScaledContents(true);
        m_remoteBgImageView->setGeometry(0, 0, 0, 0);
    }
    return m_remoteBgImageView;
}

void ZDRTutorViewController::configRightContainer()
{
    m_rightContainer = new QWidget(this);
    fillWhite(m_rightContainer);
    m_timeView = new ZDRTutorTimeView(m_rightContainer);
    m_remoteVideoView = new ZDRVideoView(QRect(0, 0, kRightColumnWidth, kTileHeight), u"zdr_teacher_video_default"_s,
                                         {u"zdr_video_camera_down"_s}, m_rightContainer);
    m_remoteVideoView->setDelegate(this);
    m_localVideoView = new ZDRVideoView(QRect(0, 0, kRightColumnWidth, kTileHeight), u"zdr_student_video_default"_s,
                                        {u"zdr_video_camera_down"_s, u"btn_mic"_s, u"btn_volume"_s}, m_rightContainer);
    m_localVideoView->setDelegate(this);
    // The placeholders lie above the tiles' render surfaces, below their switch buttons.
    localBgImageView()->setParent(m_localVideoView);
    remoteBgImageView()->setParent(m_remoteVideoView);
    m_localBgImageView->stackUnder(m_localVideoView->menuButtons().isEmpty() ? nullptr : m_localVideoView->menuButtons().first());
    m_remoteBgImageView->stackUnder(m_remoteVideoView->menuButtons().isEmpty() ? nullptr : m_remoteVideoView->menuButtons().first());
    for (QPushButton *b : m_localVideoView->menuButtons())
        b->raise();
    for (QPushButton *b : m_remoteVideoView->menuButtons())
        b->raise();

    m_hotlineButton = new QPushButton(u"客服热线\n"_s + zdr::classroom::serviceHotlineNumber(), m_rightContainer);
    QFont f = m_hotlineButton->font();
    f.setPixelSize(12);
    m_hotlineButton->setFont(f);
    m_hotlineButton->setFlat(true);
    m_hotlineButton->setFocusPolicy(Qt::NoFocus);
    m_hotlineButton->setStyleSheet(u"QPushButton { color: #909090; border: none; background: transparent; }"_s);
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

QRectF ZDRTutorViewController::boardFrame(QSizeF v, double t, double serverWidth, double serverHeight)
{
    const double W = v.width() - 2 * kBoardMargin - kLeftColumnWidth - kRightColumnWidth;
    const double H = v.height() - 2 * kBoardMargin - kBottomBarHeight - t;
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
    if (m_questionImageBackgroundView)
        return;
    m_boardFrame = boardFrame(QSizeF(platform::Screen::availableSize()), titleBarHeight(), m_serverWidth, m_serverHeight);
    m_questionImageBackgroundView = new ZDRQuestionImageBackgroudView(this);
    m_questionImageBackgroundView->setGeometry(m_boardFrame.toRect());
    m_questionImageBackgroundView->show();
    if (m_networkQualityButton)
        m_networkQualityButton->raise();
    loadingIndicator()->raise();
}

void ZDRTutorViewController::prepareImageAndWBView()
{
    if (m_questionImage || !m_questionImageBackgroundView)
        return;
    m_questionImage = new ZDRWBImageView(m_questionImageBackgroundView);
    m_questionImage->setImageFrame(QRectF(0, 0, 100, 100));
    m_questionImage->show();
    configWBViewContainer();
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
    const int W = width(), H = height();
    if (m_rightContainer) {
        m_rightContainer->setGeometry(W - kRightColumnWidth, 0, kRightColumnWidth, H);
        m_timeView->setGeometry(0, 0, kRightColumnWidth, kClockHeight);
        if (m_remoteVideoView)
            m_remoteVideoView->setGeometry(0, kClockHeight, kRightColumnWidth, kTileHeight);
        if (m_localVideoView)
            m_localVideoView->setGeometry(0, kClockHeight + kTileHeight, kRightColumnWidth, kTileHeight);
        const int placeholderHeight = int(kRightColumnWidth * 0.75);
        if (m_remoteBgImageView)
            m_remoteBgImageView->setGeometry(0, 0, kRightColumnWidth, placeholderHeight);
        if (m_localBgImageView)
            m_localBgImageView->setGeometry(0, 0, kRightColumnWidth, placeholderHeight);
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
    if (!resume) {
        localBgImageView()->setHidden(m_localStudentVideoEnable);
        remoteBgImageView()->setHidden(m_receivedRomoteVideo);
        writeLogToDisk(u"loadingFinishStatus:%1 --- remoteBgImageView.hidden = %2-----self.receivedRomoteVideo= %3"_s
                           .arg(u"NO"_s, yesNo(remoteBgImageView()->isHidden()), yesNo(m_receivedRomoteVideo)));
    }
    m_leftContainer->setHidden(false);
    m_bottomContainer->setHidden(false);
    if (m_questionImageBackgroundView)
        m_questionImageBackgroundView->setHidden(false);
    if (m_presenter.dismissToast)
        m_presenter.dismissToast();
    m_isShowReconnectTip = false;
}

// ---------------------------------------------------------------- people online

std::optional<QString> ZDRTutorViewController::convertRole(const QString &role)
{
    if (role == "STUDENT"_L1)
        return u"学生"_s;
    if (role == "TEACHER"_L1)
        return u"老师"_s;
    if (role == "PARENTS"_L1)
        return u"家长"_s;
    if (role == "PLANNER"_L1)
        return u"咨询师"_s;
    if (role == "MANAGER"_L1)
        return u"学管师"_s;
    return std::nullopt;
}

namespace {
bool isListedName(const std::optional<QString> &name)
{
    return name && *name != QStringLiteral("老师") && *name != QStringLiteral("学生");
}
} // namespace

void ZDRTutorViewController::reloadWithArray(const QJsonArray &roles)
{
    m_rolesDataSource.clear();
    for (const QJsonValue &v : roles) {
        const auto name = convertRole(zj::text(v.toObject(), "role"_L1));
        if (!isListedName(name))
            continue;
        if (*name == QStringLiteral("家长"))
            m_rolesDataSource.prepend(*name);
        else
            m_rolesDataSource.append(*name);
    }
    m_bottomContainer->updateButtons(m_rolesDataSource);
}

void ZDRTutorViewController::addWithRole(const QString &role)
{
    const auto name = convertRole(role);
    if (!isListedName(name))
        return;
    if (!m_rolesDataSource.contains(*name)) {
        if (*name == QStringLiteral("家长"))
            m_rolesDataSource.prepend(*name);
        else
            m_rolesDataSource.append(*name);
    }
    m_bottomContainer->updateButtons(m_rolesDataSource);
}

void ZDRTutorViewController::removeWithRole(const QString &role)
{
    const auto name = convertRole(role);
    if (!name)
        return;
    m_rolesDataSource.removeOne(*name);
    m_bottomContainer->updateButtons(m_rolesDataSource);
}

void ZDRTutorViewController::hiddenOrShowOnlineView()
{
    if (m_micModel == "free"_L1)
        m_bottomContainer->setSubViewsHidden(false);
    else if (m_micModel == "busy"_L1)
        m_bottomContainer->setSubViewsHidden(true);
}

// ---------------------------------------------------------------- leaving

bool ZDRTutorViewController::beginEnding()
{
    if (m_lessonEnding || m_left)
        return false;
    m_lessonEnding = true;
    // Timers keep firing under a modal alert: a pending offline alert or a receive check must not
    // start a reconnect or put a second alert over this one.
    cancelPreviousPerformRequests();
    if (socketManager()->delegate() == this) {
        socketManager()->stopCheckTimeoutTimer();
        socketManager()->LogicEndReconnect();
    }
    return true;
}

void ZDRTutorViewController::closeApplication()
{
    if (m_left || m_lessonEnding)
        return;
    const QString content = m_classIsBegin ? u"正在上课, 您确定要离开吗 ?"_s : u"课程马上开始, 您确定要离开吗 ?"_s;
    m_isAlertShow = true;
    modalAlert(u"离开课堂"_s, content, u"离开课堂"_s, {u"确定"_s, u"取消"_s}, [this](int tag) {
        m_isAlertShow = false;
        if (tag == 0)
            leaveAction();
        else
            setCursorEraser();
    });
}

void ZDRTutorViewController::leaveAction() { leave(false); }

void ZDRTutorViewController::leave(bool windowGoing)
{
    if (m_left)
        return;
    m_left = true;
    cancelPreviousPerformRequests();
    ZDRWBSocketManager *manager = socketManager();
    if (manager->delegate() == this) {
        manager->LogicSendLeave();
        manager->LogicSendDisconnect();
        manager->LogicDisconnectTeacher();
        manager->LogicEndReconnect();
        manager->stopCheckTimeoutTimer();
        manager->setDelegate(nullptr);
    } else if (m_remoteVideoView || m_localVideoView) {
        // No connection was handed over: nothing to say goodbye to, but the channel may be joined.
        onWBSocketDidLeaveChannel(manager);
    }
    auto *net = ZDRNetworkingManager::ZDRNetManagerInstance();
    if (net->delegate() == this)
        net->setDelegate(nullptr);
    if (m_timeView)
        m_timeView->stopUpdateTime();
    m_imageLoader->cancel();
    if (m_presenter.dismissAlerts)
        m_presenter.dismissAlerts();
    if (m_presenter.dismissToast)
        m_presenter.dismissToast();
    m_isShowReconnectTip = false;
    if (!windowGoing) {
        if (QWidget *w = window(); w && w != this)
            w->hide();
        else
            hide();
        if (AppDelegate *app = AppDelegate::shared(); app && app->mainWindowC()) {
            app->mainWindowC()->centerWindow();
            app->mainWindowC()->makeKeyAndOrderFront();
        }
    }
    platform::NotificationCenter::defaultCenter().post(QLatin1String(kZDRClassClosedNotificationName));
}

void ZDRTutorViewController::imageTooBigAlert()
{
    m_isAlertShow = true;
    modalAlert(u"提示"_s, u"选择图片大于5M，请重新选择图片"_s, u"进入课堂失败"_s, {u"知道了"_s}, [this](int) {
        m_isAlertShow = false;
        setCursorEraser();
    });
}

// ---------------------------------------------------------------- session

void ZDRTutorViewController::resolveCallingErrorCode(const QJsonObject &)
{
    if (!beginEnding())
        return;
    m_isAlertShow = true;
    modalAlert(u"提示"_s, u"请检查网络，刷新后再进入！"_s, u"进入课堂失败"_s, {u"知道了"_s}, [this](int) {
        m_isAlertShow = false;
        leaveAction();
    });
}

void ZDRTutorViewController::tutorEndAlert()
{
    if (!beginEnding())
        return;
    platform::NotificationCenter::defaultCenter().post(QLatin1String(kZDRTutorClassEndNotificationName));
    m_isAlertShow = true;
    modalAlert(u"提示"_s, u"课程已结束，即将退出上课页面"_s, u"离开课堂"_s, {u"知道了"_s}, [this](int) {
        m_isAlertShow = false;
        leaveAction();
    });
}

void ZDRTutorViewController::timeoutAlert()
{
    if (!beginEnding())
        return;
    m_isAlertShow = true;
    modalAlert(u"提示"_s, u"连接超时"_s, u"网络连接错误"_s, {u"知道了"_s}, [this](int) {
        m_isAlertShow = false;
        leaveAction();
    });
}

void ZDRTutorViewController::offlineAlert()
{
    if (!beginEnding())
        return;
    m_isAlertShow = true;
    modalAlert(u"提示"_s, u"重连失败，请检查网络！"_s, u"进入课堂失败"_s, {u"知道了"_s}, [this](int) {
        m_isAlertShow = false;
        leaveAction();
    });
}

void ZDRTutorViewController::showTeacherJoin(bool isFirstIn)
{
    if (m_isTeacherInClass)
        return;
    m_isTeacherInClass = true;
    notice(isFirstIn ? u"学生你好！欢迎来到Zandoro课堂，你的老师正在等你～"_s : u"老师已进入课堂"_s, u"老师已进入课堂"_s, 1.5);
}

void ZDRTutorViewController::showTeacherLeave()
{
    if (!m_isTeacherInClass)
        return;
    m_isTeacherInClass = false;
    notice(u"老师已退出课堂"_s, u"老师退出课堂"_s, 1.5);
}

void ZDRTutorViewController::onWBSocketJoinChannel(const QString &channelName)
{
    if (m_isUseZego) {
        m_roomID = QLatin1String(ZDRZEGOLiveManager::kRoomId);
        joinZego(m_roomID);
        return;
    }
    if (channelName.isNull())
        return;
    joinAgora(channelName);
}

void ZDRTutorViewController::onWBSocketDidConnect(const QJsonObject &body)
{
    if (zj::int64(body, "code"_L1) != 0)
        resolveCallingErrorCode(body);
}

void ZDRTutorViewController::onWBSocketDidJoinAck(const QJsonObject &body)
{
    m_serverWidth = body.contains("canvas_width"_L1) ? zj::number(body, "canvas_width"_L1) : 16;
    m_serverHeight = body.contains("canvas_height"_L1) ? zj::number(body, "canvas_height"_L1) : 9;
    if (!std::isfinite(m_serverWidth) || !std::isfinite(m_serverHeight) || m_serverWidth <= 0 || m_serverHeight <= 0) {
        // A size the board cannot take is read as if it were absent.
        m_serverWidth = 16;
        m_serverHeight = 9;
    }
    configQuestionImageBackground();
    prepareImageAndWBView();
    loadingStatus();
    setCursorRect();
    if (zj::int64(body, "code"_L1) != 0) {
        resolveCallingErrorCode(body);
        return;
    }
    startTimeLabel(body);
    socketManager()->setReConnecting(false);
    socketManager()->setNeedReConnect(false);
    ZDRNetworkingManager::ZDRNetManagerInstance()->setCurrentNetObserver(0);
    m_showNetNotify = false;
    m_micModel = zj::text(body, "model"_L1);
}

void ZDRTutorViewController::onWBSocketDidReadyAck(const QJsonObject &body)
{
    // The microphone stays muted from the channel join until the server has acknowledged "ready".
    if (!m_isUseZego)
        ZDRAgoraManager::defaultManager()->muteSettings(false);
    parseReadyPackage(body);
    loadingFinishStatus(false);
    configVideoView(body);
    const qint64 code = zj::int64(body, "code"_L1);
    if (code == 0) {
        if (m_teacherComingView)
            m_teacherComingView->setHidden(true);
        showTeacherJoin(true);
    } else if (code == kTeacherAbsentCode) {
        if (m_teacherComingView) {
            m_teacherComingView->setHidden(false);
            m_teacherComingView->raise();
        }
    } else {
        resolveCallingErrorCode(body);
    }
    hiddenOrShowOnlineView();
    if (!m_isCacheCompleted && m_connInfoModel) {
        const quint64 generation = ++m_historyGeneration;
        fetchCacheDataWithTutorid(QString::number(m_connInfoModel->tutorRecordId),
                                  [this, generation](const std::optional<ZDRError> &failure) {
                                      if (generation == m_historyGeneration)
                                          applyHistory(failure);
                                  });
    }
    reloadWithArray(zj::array(body, "roles"_L1));
}

void ZDRTutorViewController::onWBSocketDidReady(const QJsonObject &body)
{
    if (zj::int64(body, "code"_L1) != 0) {
        resolveCallingErrorCode(body);
        return;
    }
    const QString role = zj::text(body, "role"_L1);
    if (role == "TEACHER"_L1) {
        if (m_teacherComingView)
            m_teacherComingView->setHidden(true);
        showTeacherJoin(false);
    }
    addWithRole(role);
}

void ZDRTutorViewController::onWBSocketDidReaceiveRole(const QJsonObject &body)
{
    if (zj::int64(body, "code"_L1) == 0)
        addWithRole(zj::text(body, "role"_L1));
}

void ZDRTutorViewController::onWBSocketDidCompleteMessage(const ZDRWBCompleteMessage &message)
{
    if (zj::toText(message.action) == "message"_L1)
        drawByMessageText(message.text);
}

void ZDRTutorViewController::drawByMessageText(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return;
    drawByMessage(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
}

void ZDRTutorViewController::onWBSocketDidMessage(const QJsonObject &body)
{
    const QString action = zj::text(body, "action"_L1);
    if (action == "message"_L1) {
        drawByMessageText(zj::text(body, "message"_L1));
    } else if (action == "model_change"_L1) {
        m_micModel = zj::text(body, "model"_L1);
        hiddenOrShowOnlineView();
    }
}

void ZDRTutorViewController::onWBSocketDidLeave(const QJsonObject &body)
{
    const QString role = zj::text(body, "role"_L1);
    if (role == "TEACHER"_L1)
        showTeacherLeave();
    removeWithRole(role);
}

void ZDRTutorViewController::onWBSocketDidLeaveAck(const QJsonObject &)
{
    socketManager()->LogicDisconnectTeacher();
    socketManager()->LogicEndReconnect();
}

void ZDRTutorViewController::onWBSocketDidNotify(const QJsonObject &body)
{
    const qint64 code = zj::int64(body, "code"_L1);
    const QString role = zj::text(body, "role"_L1);
    switch (qint32(code) == code ? qint32(code) : 0) {
    case 1:
        if (role == "TEACHER"_L1) {
            if (m_connInfoModel && zj::text(body, "message"_L1) == QString::number(m_connInfoModel->teacherId)) {
                m_isTeacherInClass = false;
                notice(u"老师掉线了，请耐心等待~"_s, u"老师异常退出"_s, 1);
                removeWithRole(role);
            }
        } else {
            removeWithRole(role);
        }
        break;
    case 3:
        tutorEndAlert();
        removeWithRole(u"TEACHER"_s);
        break;
    case 4:
    case 13:
        notice(u"课程还剩五分钟"_s, u"倒计时"_s, 1);
        break;
    case 5:
        timeoutAlert();
        break;
    case 7:
        if (!beginEnding())
            break;
        modalAlert(u"提示"_s, u"您的账号已在别处登录，进入了该课堂！"_s, u"离开课堂"_s, {u"知道了"_s},
                   [this](int) { leaveAction(); });
        break;
    default:
        break;
    }
}

void ZDRTutorViewController::resetShowNetNotify() { m_showNetNotify = false; }

void ZDRTutorViewController::onCheckReceiveDataTimeout()
{
    if (m_lessonEnding)
        return;
    cancelPreviousPerformRequests();
    const int status = ZDRNetworkingManager::ZDRNetManagerInstance()->reachabilityStatus();
    if (status != 0) {
        if (m_showNetNotify)
            return;
        m_showNetNotify = true;
        startReconnect(status);
        return;
    }
    offlineAlert();
    m_showNetNotify = true;
}

// The socket itself says the connection is gone: reconnect, whatever reachability says meanwhile
// (it may read as down for a moment while the link changes); the reconnect tries until its time
// is over and then ends in the offline alert.
void ZDRTutorViewController::onWBSocketDidDisconnect()
{
    if (m_lessonEnding)
        return;
    m_showNetNotify = true;
    const int status = ZDRNetworkingManager::ZDRNetManagerInstance()->reachabilityStatus();
    startReconnect(status != platform::Reachability::NotReachable ? status : platform::Reachability::NotDetermined);
}

void ZDRTutorViewController::onWBConnectTimeout() { resolveCallingErrorCode({}); }

void ZDRTutorViewController::onWBLogicRejoinTimeout()
{
    if (!m_lessonEnding)
        offlineAlert();
}

void ZDRTutorViewController::onWBSocketDidClassBegin(const QJsonObject &)
{
    startTimeLabel(std::nullopt);
    m_isTeacherInClass = true;
    notice(u"叮叮叮上课啦！竖起耳朵认真听"_s, u"老师已进入课堂"_s, 1);
    m_bottomContainer->setSubViewsHidden(true);
}

void ZDRTutorViewController::onWBSocketDidClassEnd(const QJsonObject &) { tutorEndAlert(); }

void ZDRTutorViewController::onWBSocketNetworkQuality(const quint64 *) {}

void ZDRTutorViewController::onWBSocketDidLeaveChannel(ZDRWBSocketManager *manager)
{
    if (m_isUseZego)
        stopZegoConnect();
    else
        stopAgora();
    removeVideoTiles();
    if (manager && manager->delegate() == this)
        manager->setDelegate(nullptr);
}

void ZDRTutorViewController::resolveNetStatus(qint64 status)
{
    if (m_lessonEnding)
        return;
    if (m_showNetNotify)
        return;
    m_showNetNotify = true;
    if (!socketManager()->needReConnect())
        startReconnect(status);
}

void ZDRTutorViewController::startReconnect(qint64 status)
{
    if (m_presenter.toast)
        m_presenter.toast(u"正在重连中..."_s);
    m_isShowReconnectTip = true;
    cancelPreviousPerformRequests();
    ZDRWBSocketManager *manager = socketManager();
    // The board stays open: what the pupil draws meanwhile is kept and sent when the lesson is back.
    if (status != 0 && manager->isSocketConnected()) {
        loadingFinishStatus(true);
        ZDRNetworkingManager::ZDRNetManagerInstance()->setCurrentNetObserver(0);
        manager->setReConnecting(false);
        manager->setNeedReConnect(false);
        m_showNetNotify = false;
        return;
    }
    if (status != 0) {
        m_isCacheCompleted = false;
        m_timeView->stopUpdateTime();
        manager->stopCheckTimeoutTimer();
        if (m_connInfoModel)
            manager->LogicReconnectTeacher(m_connInfoModel);
        return;
    }
    ZDRNetworkingManager::ZDRNetManagerInstance()->setCurrentNetObserver(0);
    m_showNetNotify = false;
    const double heartbeatCheck = manager->heartBeatCheck();
    performAfterDelay(heartbeatCheck + kOfflineAlertExtraSeconds, [this] { offlineAlert(); });
}

void ZDRTutorViewController::startTimeLabel(const std::optional<QJsonObject> &body)
{
    if (!body) {
        updateTimeLabel(0);
        return;
    }
    const double begin = zj::number(*body, "begin_time"_L1);
    if (std::isfinite(begin) && begin > 0)
        updateTimeLabel(zj::number(*body, "current_time"_L1) - begin);
}

void ZDRTutorViewController::updateTimeLabel(double elapsedMs)
{
    m_classIsBegin = true;
    m_bottomContainer->setSubViewsHidden(true);
    const double seconds = std::isfinite(elapsedMs) ? std::max(elapsedMs / 1000.0, 0.0) : 0.0;
    m_timeView->startUpdateTime(seconds);
}
