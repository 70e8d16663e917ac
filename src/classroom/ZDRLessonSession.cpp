/*
 * Drives one lesson from the entry check through the socket connection, the join and ready
 * acknowledgements, the teacher's comings and goings, and reconnects, to its end. It becomes the
 * delegate of the shared socket manager and networking manager, handles their callbacks, and turns
 * them into state changes and signals that the window acts on: notices, alerts, the clock, online
 * names, and channel join and leave. Once the state reaches Refused, Ended or Left, beginEnding
 * refuses any further ending, and most handlers do nothing. Delayed calls are single-shot timers
 * held in one list, so an ending or a reconnect cancels them all together.
 */
#include "classroom/ZDRLessonSession.h"

#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRLogManager.h"

#include <QMetaEnum>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

namespace {
ZDRWBSocketManager *socketManager() { return ZDRWBSocketManager::ZDRWBSocketManagerInstance(); }
ZDRNetworkingManager *net() { return ZDRNetworkingManager::ZDRNetManagerInstance(); }
} // namespace

ZDRLessonSession::ZDRLessonSession(QObject *parent) : QObject(parent) {}

ZDRLessonSession::~ZDRLessonSession()
{
    // Detaches only if the shared manager still points at this session, never from a session that
    // took it over later.
    if (socketManager()->delegate() == this)
        socketManager()->setDelegate(nullptr);
}

QString ZDRLessonSession::stateName(State state)
{
    // QMetaEnum::fromType needs State declared with Q_ENUM; the key is the enumerator's name as
    // written, used in the log line.
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)));
}

void ZDRLessonSession::setState(State state)
{
    // Setting the same state logs nothing and emits nothing, so repeated calls are harmless.
    if (state == m_state)
        return;
    writeLogToDisk(u"课堂状态: %1 -> %2"_s.arg(stateName(m_state), stateName(state)));
    m_state = state;
    emit stateChanged(state);
}

bool ZDRLessonSession::isEnding() const
{
    return m_state == State::Refused || m_state == State::Ended || m_state == State::Left;
}

void ZDRLessonSession::enterLostState(State state)
{
    // Remembers the state to return to only when leaving a connected state: TeacherPresent, then
    // Reconnecting, then Offline still resumes to TeacherPresent.
    if (m_state != State::Reconnecting && m_state != State::Offline)
        m_resumeState = m_state;
    setState(state);
}

// ---------------------------------------------------------------- delayed calls and messages

void ZDRLessonSession::performAfterDelay(double seconds, std::function<void()> call)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // A negative product becomes 0, which fires on the next turn of the event loop.
    timer->setInterval(int(std::max(0.0, seconds * m_secondMs)));
    connect(timer, &QTimer::timeout, this, [this, timer, call] {
        // The timer leaves the list before the call runs, so a call that cancels pending requests
        // never stops its own timer; it is deleted later because it is still emitting.
        m_delayedCalls.removeAll(timer);
        timer->deleteLater();
        call();
    });
    m_delayedCalls.append(timer);
    timer->start();
}

void ZDRLessonSession::cancelPreviousPerformRequests()
{
    // Entries whose timer is already gone read as null; each live one is stopped first so it
    // cannot fire before its deferred deletion.
    for (const QPointer<QTimer> &t : std::as_const(m_delayedCalls)) {
        if (t) {
            t->stop();
            t->deleteLater();
        }
    }
    m_delayedCalls.clear();
}

bool ZDRLessonSession::hasPendingDelayedCalls() const
{
    // Counts only timers that still exist and are still running.
    return std::any_of(m_delayedCalls.begin(), m_delayedCalls.end(),
                       [](const QPointer<QTimer> &t) { return t && t->isActive(); });
}

void ZDRLessonSession::notice(const QString &title, const QString &image, double seconds)
{
    emit noticeRequested(title, image, seconds);
}

void ZDRLessonSession::modalAlert(const QString &title, const QString &content, const QString &image,
                                  const QStringList &buttons, std::function<void(int)> answer)
{
    // The alert runs a nested loop: the answer must not reach a session that went away.
    QPointer<ZDRLessonSession> guard(this);
    // The answer runs only while the session exists and only if one was given.
    emit alertRequested({title, content, image, buttons, [guard, answer](int tag) {
                             if (guard && answer)
                                 answer(tag);
                         }});
}

bool ZDRLessonSession::beginEnding(State state)
{
    // Returns false once the lesson is ending, so only the first ending shows an alert: a timeout
    // after the lesson ended shows nothing.
    if (isEnding())
        return false;
    setState(state);
    // Timers keep firing under a modal alert: a pending offline alert or a receive check must not
    // start a reconnect or put a second alert over this one.
    cancelPreviousPerformRequests();
    // The socket manager is touched only while this session is its delegate.
    if (socketManager()->delegate() == this) {
        socketManager()->stopCheckTimeoutTimer();
        socketManager()->LogicEndReconnect();
    }
    return true;
}

void ZDRLessonSession::endingAlert(const QString &content, const QString &image)
{
    // m_isAlertShow stays true until the pupil answers.
    m_isAlertShow = true;
    modalAlert(u"提示"_s, content, image, {u"知道了"_s}, [this](int) {
        m_isAlertShow = false;
        leaveAction();
    });
}

// ---------------------------------------------------------------- entry

void ZDRLessonSession::prepareTutor(const QString &preorderId)
{
    // An empty id fails at once with the refusal alert.
    if (preorderId.isEmpty()) {
        showAlertViewWithTitle(u"进入失败"_s, u"请退出重试"_s);
        return;
    }
    // m_entryCheck, when set, replaces the shared tutor check and receives the id.
    if (m_entryCheck)
        m_entryCheck(preorderId);
    else
        ZDRTutorCheck::ZDRTutorCheckInstance()->checkAndResolveConnInfoAvalable(nullptr, preorderId, this);
}

void ZDRLessonSession::showAlertViewWithTitle(const QString &title, const QString &content)
{
    // Shows the refusal alert at most once.
    if (!beginEnding(State::Refused))
        return;
    modalAlert(title, content, u"进入课堂失败"_s, {u"确定"_s}, [this](int) { leaveAction(); });
}

void ZDRLessonSession::onWBNetStatus(const QVariantMap &status)
{
    if (status.value(u"NetStatus"_s).toString() == "nonet"_L1)
        showAlertViewWithTitle(u"进入课堂失败"_s, u"当前没有网络，请检查您的网络设置"_s);
}

void ZDRLessonSession::onWBPrepareInfoError(const QVariantMap &refusal)
{
    // A missing or unreadable code counts as 0, which reaches the default branch and shows
    // nothing.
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
        // Codes 300 to 306 show only the sub-message; positive codes not listed here, such as 200
        // or 400, end nothing.
        if (code >= 300 && code <= 306)
            showAlertViewWithTitle(QString(), submsg);
        else if (code < 0) // the checker's own failures: no reply, or none that leads to a lesson
            showAlertViewWithTitle(msg, submsg);
        return;
    }
}

void ZDRLessonSession::onWBPrepareInfoSuccess(const std::shared_ptr<ZDRWBConnectionInfoModel> &record)
{
    // A null record is ignored and the state stays as it was.
    if (!record)
        return;
    m_connInfoModel = record;
    connectScoket();
}

void ZDRLessonSession::connectScoket()
{
    setState(State::Connecting);
    // The delegate is set before connecting, so the connection's first callbacks already reach
    // this session.
    socketManager()->setDelegate(this);
    socketManager()->LogicConnectTeacher(m_connInfoModel);
    net()->setDelegate(this);
    net()->setCurrentNetObserver(0);
}

// ---------------------------------------------------------------- leaving

void ZDRLessonSession::closeApplication()
{
    if (isEnding())
        return;
    // The wording depends on whether the clock has started, since updateTimeLabel sets
    // m_classIsBegin.
    const QString content = m_classIsBegin ? u"正在上课, 您确定要离开吗 ?"_s : u"课程马上开始, 您确定要离开吗 ?"_s;
    m_isAlertShow = true;
    modalAlert(u"离开课堂"_s, content, u"离开课堂"_s, {u"确定"_s, u"取消"_s}, [this](int tag) {
        m_isAlertShow = false;
        // Tag 0 is the first button; any other tag cancels and reports that the alert closed.
        if (tag == 0)
            leaveAction();
        else
            emit alertClosed();
    });
}

void ZDRLessonSession::leave(bool windowGoing)
{
    // A second call does nothing.
    if (m_state == State::Left)
        return;
    setState(State::Left);
    // Pending calls are cancelled so that no offline alert appears after leaving.
    cancelPreviousPerformRequests();
    ZDRWBSocketManager *manager = socketManager();
    if (manager->delegate() == this) {
        // The leave and disconnect messages go out before the teacher connection drops; the
        // delegate is cleared last, so callbacks raised by these calls still reach this session.
        manager->LogicSendLeave();
        manager->LogicSendDisconnect();
        manager->LogicDisconnectTeacher(); // leaves the audio/video channel (onWBSocketDidLeaveChannel)
        manager->LogicEndReconnect();
        manager->stopCheckTimeoutTimer();
        manager->setDelegate(nullptr);
    } else {
        // No connection was handed over: nothing to say goodbye to, but the channel may be joined.
        emit channelLeft(false);
    }
    // The networking manager is released only if this session still holds it.
    if (net()->delegate() == this)
        net()->setDelegate(nullptr);
    m_isShowReconnectTip = false;
    emit leaving(windowGoing);
    // Posted last, after listeners of leaving have run.
    platform::NotificationCenter::defaultCenter().post(QLatin1String(kZDRClassClosedNotificationName));
}

void ZDRLessonSession::imageTooBigAlert()
{
    m_isAlertShow = true;
    modalAlert(u"提示"_s, u"选择图片大于5M，请重新选择图片"_s, u"进入课堂失败"_s, {u"知道了"_s}, [this](int) {
        m_isAlertShow = false;
        emit alertClosed();
    });
}

// ---------------------------------------------------------------- people online

std::optional<QString> ZDRLessonSession::convertRole(const QString &role)
{
    // An unknown role gives nothing, so it is never listed and removing it changes nothing.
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
    // Teacher and pupil are never listed; only parent, planner and manager names are shown.
    return name && *name != QStringLiteral("老师") && *name != QStringLiteral("学生");
}

// A parent heads the list; everyone else follows in the order they came.
void placeName(QStringList &names, const QString &name)
{
    // Example: a planner and then a parent give the parent first, then the planner.
    if (name == QStringLiteral("家长"))
        names.prepend(name);
    else
        names.append(name);
}
} // namespace

void ZDRLessonSession::reloadWithArray(const QJsonArray &roles)
{
    // Rebuilt from scratch; unlike addWithRole, a role listed twice in the array appears twice.
    m_rolesDataSource.clear();
    for (const QJsonValue &v : roles) {
        const auto name = convertRole(zj::text(v.toObject(), "role"_L1));
        if (isListedName(name))
            placeName(m_rolesDataSource, *name);
    }
    emit onlineNamesChanged(m_rolesDataSource);
}

void ZDRLessonSession::addWithRole(const QString &role)
{
    const auto name = convertRole(role);
    if (!isListedName(name))
        return;
    // Adds no duplicate, though the list is emitted either way.
    if (!m_rolesDataSource.contains(*name))
        placeName(m_rolesDataSource, *name);
    emit onlineNamesChanged(m_rolesDataSource);
}

void ZDRLessonSession::removeWithRole(const QString &role)
{
    const auto name = convertRole(role);
    if (!name)
        return;
    // Removes only the first occurrence; the list is emitted even when nothing was removed.
    m_rolesDataSource.removeOne(*name);
    emit onlineNamesChanged(m_rolesDataSource);
}

void ZDRLessonSession::hiddenOrShowOnlineView()
{
    // Any other model value leaves the list's visibility as it is.
    if (m_micModel == "free"_L1)
        emit onlineNamesHidden(false);
    else if (m_micModel == "busy"_L1)
        emit onlineNamesHidden(true);
}

// ---------------------------------------------------------------- alerts and notices

void ZDRLessonSession::resolveCallingErrorCode(const QJsonObject &)
{
    // The body is not read; only the first ending shows this alert.
    if (beginEnding())
        endingAlert(u"请检查网络，刷新后再进入！"_s, u"进入课堂失败"_s);
}

void ZDRLessonSession::tutorEndAlert()
{
    if (!beginEnding())
        return;
    // The end notification goes out before the alert opens.
    platform::NotificationCenter::defaultCenter().post(QLatin1String(kZDRTutorClassEndNotificationName));
    endingAlert(u"课程已结束，即将退出上课页面"_s, u"离开课堂"_s);
}

void ZDRLessonSession::timeoutAlert()
{
    if (beginEnding())
        endingAlert(u"连接超时"_s, u"网络连接错误"_s);
}

void ZDRLessonSession::offlineAlert()
{
    if (beginEnding())
        endingAlert(u"重连失败，请检查网络！"_s, u"进入课堂失败"_s);
}

void ZDRLessonSession::showTeacherJoin(bool isFirstIn)
{
    // The flag keeps a repeated join from showing a second notice; showTeacherLeave mirrors it.
    if (m_isTeacherInClass)
        return;
    m_isTeacherInClass = true;
    notice(isFirstIn ? u"学生你好！欢迎来到Zandoro课堂，你的老师正在等你～"_s : u"老师已进入课堂"_s, u"老师已进入课堂"_s, 1.5);
}

void ZDRLessonSession::showTeacherLeave()
{
    if (!m_isTeacherInClass)
        return;
    m_isTeacherInClass = false;
    notice(u"老师已退出课堂"_s, u"老师退出课堂"_s, 1.5);
}

// ---------------------------------------------------------------- the socket manager's events

void ZDRLessonSession::onWBSocketJoinChannel(const QString &channelName) { emit channelJoinWanted(channelName); }

void ZDRLessonSession::onWBSocketDidConnect(const QJsonObject &body)
{
    // A non-zero code ends the lesson as a failed call.
    if (zj::int64(body, "code"_L1) != 0)
        resolveCallingErrorCode(body);
}

void ZDRLessonSession::onWBSocketDidJoinAck(const QJsonObject &body)
{
    // A missing size falls back to 16 by 9.
    m_serverWidth = body.contains("canvas_width"_L1) ? zj::number(body, "canvas_width"_L1) : 16;
    m_serverHeight = body.contains("canvas_height"_L1) ? zj::number(body, "canvas_height"_L1) : 9;
    // If either side is unusable, both are reset: a width of 0 with a valid height still gives 16
    // by 9.
    if (!std::isfinite(m_serverWidth) || !std::isfinite(m_serverHeight) || m_serverWidth <= 0 || m_serverHeight <= 0) {
        // A size the board cannot take is read as if it were absent.
        m_serverWidth = 16;
        m_serverHeight = 9;
    }
    // Emitted before the code is checked, so listeners see the join even when it failed.
    emit joined();
    if (zj::int64(body, "code"_L1) != 0) {
        resolveCallingErrorCode(body);
        return;
    }
    // Does not move to Entering once the lesson is ending.
    if (!isEnding())
        setState(State::Entering);
    startTimeLabel(body);
    // A successful join clears the reconnect flags and m_showNetNotify, so a later loss can start
    // a reconnect again.
    socketManager()->setReConnecting(false);
    socketManager()->setNeedReConnect(false);
    net()->setCurrentNetObserver(0);
    m_showNetNotify = false;
    // The mic model is applied when the ready acknowledgement calls hiddenOrShowOnlineView.
    m_micModel = zj::text(body, "model"_L1);
}

void ZDRLessonSession::onWBSocketDidReadyAck(const QJsonObject &body)
{
    // Emitted whatever the code, and the reconnect tip is cleared in every case.
    emit readied(body);
    m_isShowReconnectTip = false;
    const qint64 code = zj::int64(body, "code"_L1);
    if (code == 0) {
        if (!isEnding())
            setState(State::TeacherPresent);
        emit teacherComingShown(false);
        showTeacherJoin(true);
    } else if (code == kTeacherAbsentCode) {
        if (!isEnding())
            setState(State::WaitingForTeacher);
        emit teacherComingShown(true);
    } else {
        resolveCallingErrorCode(body);
    }
    hiddenOrShowOnlineView();
    // History is requested only until the cache is complete; a reconnect marks it incomplete
    // again.
    if (!m_isCacheCompleted && m_connInfoModel)
        emit historyWanted(m_connInfoModel->tutorRecordId);
    // The roles are reloaded whatever the code was.
    reloadWithArray(zj::array(body, "roles"_L1));
}

void ZDRLessonSession::onWBSocketDidReady(const QJsonObject &body)
{
    if (zj::int64(body, "code"_L1) != 0) {
        resolveCallingErrorCode(body);
        return;
    }
    const QString role = zj::text(body, "role"_L1);
    if (role == "TEACHER"_L1) {
        // Only waiting moves to TeacherPresent; any other state is kept.
        if (m_state == State::WaitingForTeacher)
            setState(State::TeacherPresent);
        emit teacherComingShown(false);
        showTeacherJoin(false);
    }
    // A teacher's role goes through addWithRole too, but it is never listed.
    addWithRole(role);
}

void ZDRLessonSession::onWBSocketDidReaceiveRole(const QJsonObject &body)
{
    if (zj::int64(body, "code"_L1) == 0)
        addWithRole(zj::text(body, "role"_L1));
}

void ZDRLessonSession::onWBSocketDidCompleteMessage(const ZDRWBCompleteMessage &message)
{
    if (zj::toText(message.action) == "message"_L1)
        emit boardMessage(message.text);
}

void ZDRLessonSession::onWBSocketDidMessage(const QJsonObject &body)
{
    const QString action = zj::text(body, "action"_L1);
    if (action == "message"_L1) {
        emit boardMessage(zj::text(body, "message"_L1));
    } else if (action == "model_change"_L1) {
        m_micModel = zj::text(body, "model"_L1);
        hiddenOrShowOnlineView();
    }
}

void ZDRLessonSession::onWBSocketDidLeave(const QJsonObject &body)
{
    const QString role = zj::text(body, "role"_L1);
    // The leave notice shows only if the teacher was marked in class.
    if (role == "TEACHER"_L1)
        showTeacherLeave();
    removeWithRole(role);
}

void ZDRLessonSession::onWBSocketDidLeaveAck(const QJsonObject &)
{
    // The server has acknowledged the leave: the teacher connection is dropped and reconnecting
    // stops.
    socketManager()->LogicDisconnectTeacher();
    socketManager()->LogicEndReconnect();
}

void ZDRLessonSession::onWBSocketDidNotify(const QJsonObject &body)
{
    const qint64 code = zj::int64(body, "code"_L1);
    const QString role = zj::text(body, "role"_L1);
    // A code outside the 32-bit range becomes 0 and hits the default case, instead of a truncated
    // value such as 2^32 + 3 reading as 3.
    switch (qint32(code) == code ? qint32(code) : 0) {
    case 1:
        if (role == "TEACHER"_L1) {
            // A teacher drop counts only when the message carries this lesson's teacher id; a drop
            // with any other id is ignored.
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
        // The teacher leaves the list even when the lesson was already ending.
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
        // The account was used elsewhere; the alert shows only if this is the first ending.
        if (!beginEnding())
            break;
        modalAlert(u"提示"_s, u"您的账号已在别处登录，进入了该课堂！"_s, u"离开课堂"_s, {u"知道了"_s},
                   [this](int) { leaveAction(); });
        break;
    default:
        break;
    }
}

void ZDRLessonSession::onCheckReceiveDataTimeout()
{
    if (isEnding())
        return;
    // Cancelled first, so an offline alert scheduled earlier cannot fire as well.
    cancelPreviousPerformRequests();
    const int status = net()->reachabilityStatus();
    if (status != 0) {
        // While reachable, only the first timeout starts a reconnect until m_showNetNotify is
        // cleared.
        if (m_showNetNotify)
            return;
        m_showNetNotify = true;
        startReconnect(status);
        return;
    }
    // With a status of 0 the offline alert shows at once.
    offlineAlert();
    m_showNetNotify = true;
}

// The socket itself says the connection is gone: reconnect, whatever reachability says meanwhile
// (it may read as down for a moment while the link changes); the reconnect tries until its time
// is over and then ends in the offline alert.
void ZDRLessonSession::onWBSocketDidDisconnect()
{
    if (isEnding())
        return;
    m_showNetNotify = true;
    const int status = net()->reachabilityStatus();
    startReconnect(status != platform::Reachability::NotReachable ? status : platform::Reachability::NotDetermined);
}

void ZDRLessonSession::onWBLogicRejoinTimeout()
{
    // The rejoin ran out of time, so the lesson ends with the offline alert.
    if (!isEnding())
        offlineAlert();
}

void ZDRLessonSession::onWBSocketDidClassBegin(const QJsonObject &)
{
    // The clock starts at zero and the online names are hidden.
    startTimeLabel(std::nullopt);
    m_isTeacherInClass = true;
    notice(u"叮叮叮上课啦！竖起耳朵认真听"_s, u"老师已进入课堂"_s, 1);
    emit onlineNamesHidden(true);
}

void ZDRLessonSession::onWBSocketDidClassEnd(const QJsonObject &) { tutorEndAlert(); }

void ZDRLessonSession::onWBSocketDidLeaveChannel(ZDRWBSocketManager *manager)
{
    emit channelLeft(true);
    // The delegate is cleared only if it still points at this session.
    if (manager && manager->delegate() == this)
        manager->setDelegate(nullptr);
}

// ---------------------------------------------------------------- reachability and reconnect

void ZDRLessonSession::resolveNetStatus(qint64 status)
{
    if (isEnding())
        return;
    // Only the first status change acts, until a join, a resume or the offline path clears the
    // flag.
    if (m_showNetNotify)
        return;
    m_showNetNotify = true;
    // If the manager already needs a reconnect, the change is only noted.
    if (!socketManager()->needReConnect())
        startReconnect(status);
}

void ZDRLessonSession::startReconnect(qint64 status)
{
    emit toastRequested(u"正在重连中..."_s);
    m_isShowReconnectTip = true;
    cancelPreviousPerformRequests();
    ZDRWBSocketManager *manager = socketManager();
    // The board stays open: what the pupil draws meanwhile is kept and sent when the lesson is back.
    if (status != 0 && manager->isSocketConnected()) {
        if (m_state == State::Reconnecting || m_state == State::Offline)
            setState(m_resumeState);
        emit resumed();
        m_isShowReconnectTip = false;
        net()->setCurrentNetObserver(0);
        manager->setReConnecting(false);
        manager->setNeedReConnect(false);
        m_showNetNotify = false;
        return;
    }
    if (status != 0) {
        enterLostState(State::Reconnecting);
        // Marking the cache incomplete makes the next ready acknowledgement request the history
        // again.
        m_isCacheCompleted = false;
        emit clockStopped();
        manager->stopCheckTimeoutTimer();
        if (m_connInfoModel)
            manager->LogicReconnectTeacher(m_connInfoModel);
        return;
    }
    enterLostState(State::Offline);
    net()->setCurrentNetObserver(0);
    // The flag is cleared so that a later change in reachability can start a reconnect.
    m_showNetNotify = false;
    const double heartbeatCheck = manager->heartBeatCheck();
    // With a heartbeat check of 10 s and an extra of 5 s, the alert comes 15 s later (scaled by
    // m_secondMs) unless something cancels it.
    performAfterDelay(heartbeatCheck + kOfflineAlertExtraSeconds, [this] { offlineAlert(); });
}

void ZDRLessonSession::startTimeLabel(const std::optional<QJsonObject> &body)
{
    if (!body) {
        updateTimeLabel(0);
        return;
    }
    // Without a positive begin time the clock does not start; otherwise the elapsed time is the
    // current time minus the begin time, in milliseconds.
    const double begin = zj::number(*body, "begin_time"_L1);
    if (std::isfinite(begin) && begin > 0)
        updateTimeLabel(zj::number(*body, "current_time"_L1) - begin);
}

void ZDRLessonSession::updateTimeLabel(double elapsedMs)
{
    // Marks the class as begun, which changes the wording of the leave prompt.
    m_classIsBegin = true;
    emit onlineNamesHidden(true);
    // Milliseconds become seconds, and negative or non-finite values become 0: 90000 ms starts the
    // clock at 90 s.
    emit clockStarted(std::isfinite(elapsedMs) ? std::max(elapsedMs / 1000.0, 0.0) : 0.0);
}
