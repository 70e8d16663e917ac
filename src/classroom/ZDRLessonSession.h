#pragma once

// The lesson as the whiteboard server, the network and the audio/video manager see it: the only
// delegate of the socket manager, of the HTTP client's reachability, of the entry check and of the
// audio/video manager. It keeps the lesson's state, decides what each event means (which notice or
// alert, when to reconnect, when the lesson ends) and runs the leave order. It owns no widget: the
// lesson window's controller shows what its signals ask for. Main thread only.

#include "classroom/ZDRTutorCheck.h"
#include "classroom/video/ZDRAgoraManagerDelegate.h"
#include "classroom/whiteboard/ZDRWBSocketManagerDelegate.h"
#include "base/net/ZDRNetManagerDelegate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class ZDRWBConnectionInfoModel;

// Posted once the lesson window has been left; the web page host then drops the window.
inline constexpr char kZDRClassClosedNotificationName[] = "zdr_class_closed";
// Posted when the lesson is over, before its alert shows.
inline constexpr char kZDRTutorClassEndNotificationName[] = "kZDRTutorClassEndNotificationName";

class ZDRLessonSession : public QObject,
                         public ZDRWBSocketManagerDelegate,
                         public ZDRNetManagerDelegate,
                         public ZDRAgoraManagerDelegate,
                         public ZDRTutorCheckDelegate
{
    Q_OBJECT
public:
    // Whether the teacher is in the lesson (isTeacherInClass) and whether its clock runs
    // (classIsBegin) change independently of these.
    enum class State {
        Opening,           // the window is up, the entry check runs
        Refused,           // the entry check failed: its alert is up
        Connecting,        // the record came: connect, "connect", "join"
        Entering,          // "join_ack" came: the audio/video channel, "ready"
        WaitingForTeacher, // "ready_ack" says the teacher is absent
        TeacherPresent,    // "ready_ack" or the teacher's own "ready" says the teacher is here
        Reconnecting,      // the connection is being made again
        Offline,           // the network is down: the offline alert follows unless it comes back
        Ended,             // an alert that ends the lesson is up; only its answer acts
        Left,              // left: no event acts any more
    };
    Q_ENUM(State)

    static constexpr qint64 kTeacherAbsentCode = 99999;
    static constexpr double kOfflineAlertExtraSeconds = 5;

    // A modal alert. The controller shows it and returns once `answer` ran with the button's tag.
    struct Alert
    {
        QString title;
        QString content;
        QString image;
        QStringList buttons;
        std::function<void(int tag)> answer;
    };

    explicit ZDRLessonSession(QObject *parent = nullptr);
    ~ZDRLessonSession() override;

    State state() const { return m_state; }
    static QString stateName(State state);
    // Refused, Ended or Left: the lesson goes no further.
    bool isEnding() const;

    // ---- entry
    void prepareTutor(const QString &preorderId);
    void showAlertViewWithTitle(const QString &title, const QString &content);
    void onWBNetStatus(const QVariantMap &status) override;
    void onWBPrepareInfoError(const QVariantMap &refusal) override;
    void onWBPrepareInfoSuccess(const std::shared_ptr<ZDRWBConnectionInfoModel> &record) override;
    void connectScoket();

    // ---- leaving
    void closeApplication();
    void leaveAction() { leave(false); }
    // The leave order; `windowGoing` when the window is being destroyed and so is not ordered out.
    void leave(bool windowGoing);
    void imageTooBigAlert();

    // ---- people online
    static std::optional<QString> convertRole(const QString &role);
    void reloadWithArray(const QJsonArray &roles);
    void addWithRole(const QString &role);
    void removeWithRole(const QString &role);
    void hiddenOrShowOnlineView();

    // ---- ZDRWBSocketManagerDelegate
    void onWBSocketJoinChannel(const QString &channelName) override;
    void onWBSocketDidConnect(const QJsonObject &body) override;
    void onWBSocketDidReady(const QJsonObject &body) override;
    void onWBSocketDidReadyAck(const QJsonObject &body) override;
    void onWBSocketDidMessage(const QJsonObject &body) override;
    void onWBSocketDidCompleteMessage(const ZDRWBCompleteMessage &message) override;
    void onWBSocketDidLeave(const QJsonObject &body) override;
    void onWBSocketDidLeaveAck(const QJsonObject &body) override;
    void onWBSocketDidNotify(const QJsonObject &body) override;
    void resetShowNetNotify() override { m_showNetNotify = false; }
    void onCheckReceiveDataTimeout() override;
    void onWBSocketDidDisconnect() override;
    void onWBConnectTimeout() override { resolveCallingErrorCode({}); }
    // The reconnect time is over without the lesson back.
    void onWBLogicRejoinTimeout() override;
    void onWBSocketDidClassBegin(const QJsonObject &body) override;
    void onWBSocketDidClassEnd(const QJsonObject &body) override;
    void onWBSocketDidJoinAck(const QJsonObject &body) override;
    void onWBSocketDidReaceiveRole(const QJsonObject &body) override;
    void onWBSocketNetworkQuality(const quint64 *) override {}
    void onWBSocketDidLeaveChannel(ZDRWBSocketManager *manager) override;
    // ---- ZDRNetManagerDelegate
    void resolveNetStatus(qint64 status) override;
    // ---- ZDRAgoraManagerDelegate: passed on as signals
    void agoraManagerJoinAgoraFailed(ZDRAgoraManager *, qint64 errorCode) override { emit avJoinFailed(errorCode); }
    void agoraManagerNetworkQuality(ZDRAgoraManager *, unsigned tx, unsigned rx) override { emit avNetworkQuality(tx, rx); }
    void agoraManagerReceivedFirstRemoteVideo(ZDRAgoraManager *, quint64 uid, QSize size) override
    {
        emit avFirstRemoteVideo(uid, size);
    }
    void agoraManagerReceivedFirstLocalVideo(ZDRAgoraManager *, QSize size) override { emit avFirstLocalVideo(size); }
    void agoraManagerTeacherDidOffline(ZDRAgoraManager *, unsigned reason) override { emit avTeacherOffline(reason); }
    void agoraManagerDidVideoEnabled(ZDRAgoraManager *, bool enabled, quint64 uid) override
    {
        emit avVideoEnabled(enabled, uid);
    }
    void agoraManagerDeviceUnavailable(ZDRAgoraManager *, platform::RtcDevice device) override
    {
        emit avDeviceUnavailable(device);
    }
    void agoraManagerMediaConnectionFailed(ZDRAgoraManager *, bool failed) override { emit avMediaConnectionFailed(failed); }

    void startReconnect(qint64 status);
    void startTimeLabel(const std::optional<QJsonObject> &body);
    void updateTimeLabel(double elapsedMs);
    void showTeacherJoin(bool isFirstIn);
    void showTeacherLeave();
    void tutorEndAlert();
    void timeoutAlert();
    void offlineAlert();
    void resolveCallingErrorCode(const QJsonObject &body);

    // The board has replayed the history of this connection (or given up on it).
    void setCacheCompleted(bool completed) { m_isCacheCompleted = completed; }

    std::shared_ptr<ZDRWBConnectionInfoModel> connInfoModel() const { return m_connInfoModel; }
    const QStringList &rolesDataSource() const { return m_rolesDataSource; }
    bool showNetNotify() const { return m_showNetNotify; }
    QString micModel() const { return m_micModel; }
    double serverWidth() const { return m_serverWidth; }
    double serverHeight() const { return m_serverHeight; }
    bool isTeacherInClass() const { return m_isTeacherInClass; }
    bool classIsBegin() const { return m_classIsBegin; }
    bool isAlertShow() const { return m_isAlertShow; }
    bool isShowReconnectTip() const { return m_isShowReconnectTip; }
    bool isCacheCompleted() const { return m_isCacheCompleted; }

    // ---- test seams
    // Milliseconds that stand for one second of the lesson's delays (the offline alert).
    void setSecondMsForTesting(double ms) { m_secondMs = ms; }
    // Replaces the connection checker that prepareTutor() asks with the preorder id.
    void setEntryCheckForTesting(std::function<void(const QString &preorderId)> check) { m_entryCheck = std::move(check); }
    bool hasPendingDelayedCalls() const;

signals:
    void stateChanged(ZDRLessonSession::State state);
    void noticeRequested(const QString &title, const QString &image, double seconds);
    void alertRequested(const ZDRLessonSession::Alert &alert);
    void toastRequested(const QString &title);
    // A "join_ack" came (whatever its code): the board is laid out, the window shows its loading state.
    void joined();
    // A "ready_ack" came: the board takes the canvas's scale, the window ends its loading state, the
    // video tiles are bound.
    void readied(const QJsonObject &body);
    // The lesson goes on over the connection it has.
    void resumed();
    void teacherComingShown(bool shown);
    void clockStarted(double elapsedSeconds);
    void clockStopped();
    void onlineNamesChanged(const QStringList &names);
    void onlineNamesHidden(bool hidden);
    // The history of this connection is to be replayed.
    void historyWanted(qint64 tutorRecordId);
    // A whiteboard message's element text.
    void boardMessage(const QString &text);
    // A lesson alert that keeps the lesson closed without leaving.
    void alertClosed();
    void channelJoinWanted(const QString &channelName);
    // Leave the audio/video channel; `connected` is false when no connection was ever handed over.
    void channelLeft(bool connected);
    // The lesson is being left: stop the clock, take the alerts down, hide the window.
    void leaving(bool windowGoing);

    void avJoinFailed(qint64 errorCode);
    void avNetworkQuality(unsigned txQuality, unsigned rxQuality);
    void avFirstRemoteVideo(quint64 uid, QSize size);
    void avFirstLocalVideo(QSize size);
    void avTeacherOffline(unsigned reason);
    void avVideoEnabled(bool enabled, quint64 uid);
    void avDeviceUnavailable(platform::RtcDevice device);
    // No audio/video connection on any path (true), or one again after that (false).
    void avMediaConnectionFailed(bool failed);

private:
    void setState(State state);
    // Reconnecting or Offline; the state to go back to when the lesson resumes is kept.
    void enterLostState(State state);
    void notice(const QString &title, const QString &image, double seconds);
    void modalAlert(const QString &title, const QString &content, const QString &image, const QStringList &buttons,
                    std::function<void(int tag)> answer);
    // A lesson-ending alert is about to show: from now on only the pupil's answer acts. False when
    // the lesson is ending already.
    bool beginEnding(State state = State::Ended);
    // An alert whose only button leaves.
    void endingAlert(const QString &content, const QString &image);
    void performAfterDelay(double seconds, std::function<void()> call);
    void cancelPreviousPerformRequests();

    State m_state = State::Opening;
    State m_resumeState = State::Opening;
    double m_secondMs = 1000;
    std::function<void(const QString &)> m_entryCheck;
    QList<QPointer<QTimer>> m_delayedCalls;

    std::shared_ptr<ZDRWBConnectionInfoModel> m_connInfoModel;
    QStringList m_rolesDataSource;
    bool m_showNetNotify = false;
    QString m_micModel = QStringLiteral("busy");
    double m_serverWidth = 0;
    double m_serverHeight = 0;
    bool m_isTeacherInClass = false;
    bool m_classIsBegin = false;
    bool m_isAlertShow = false;
    bool m_isShowReconnectTip = false;
    bool m_isCacheCompleted = false;
};
