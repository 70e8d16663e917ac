#pragma once

// The lesson's audio and video as the window shows them: the teacher's and the own tile with the
// placeholders over them, their camera, microphone and speaker switches, the own tile's notices,
// the network warning, the audio/video manager's reports (the lesson session is the manager's
// delegate and passes them on) and the alternative video room path. One per lesson window, owned
// by its controller, which lays the tiles out. Main thread only.

#include "classroom/video/ZDRVideoView.h"
#include "classroom/video/ZDRZEGOLiveManagerDelegate.h"
#include "platform/RtcEngine.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QWidget;
class ZDRAgoraManager;
class ZDRLessonSession;

class ZDRLessonAvController : public QObject, public ZDRVideoViewDelegate, public ZDRZEGOLiveManagerDelegate
{
    Q_OBJECT
public:
    ZDRLessonAvController(ZDRLessonSession *session, QObject *parent);
    ~ZDRLessonAvController() override;

    // Builds the two tiles (width × height points each) and their placeholders in `column`.
    void configTiles(QWidget *column, int width, int height);
    // The lesson is ready ("ready_ack"): the microphone may send.
    void unmuteForLesson();
    // The window's loading state is over: the teacher's placeholder shows unless a picture is there.
    void loadingEnded();

    void joinAgora(const QString &channelName);
    void stopAgora();
    // Takes both tiles out; the engine stops rendering into them first.
    void removeVideoTiles();
    void configVideoView(const QJsonObject &body);
    void configLocalSession();
    void configRemoteSession();
    void setRemoteVideoEnable(bool enable);
    void setLocalVideoEnable(bool enable);
    void setSpeakerEnable(bool enable);
    void setMicrophoneEnable(bool enable);
    void videoViewTapMenu(ZDRVideoView *view, QPushButton *button) override;
    // The audio/video manager's reports, as the session passes them on.
    void agoraManagerJoinAgoraFailed(ZDRAgoraManager *manager, qint64 errorCode);
    void agoraManagerNetworkQuality(ZDRAgoraManager *manager, unsigned txQuality, unsigned rxQuality);
    void agoraManagerReceivedFirstRemoteVideo(ZDRAgoraManager *manager, quint64 uid, QSize size);
    void agoraManagerReceivedFirstLocalVideo(ZDRAgoraManager *manager, QSize size);
    void agoraManagerTeacherDidOffline(ZDRAgoraManager *manager, unsigned reason);
    void agoraManagerDidVideoEnabled(ZDRAgoraManager *manager, bool enabled, quint64 uid);
    void agoraManagerDeviceUnavailable(ZDRAgoraManager *manager, platform::RtcDevice device);
    void agoraManagerMediaConnectionFailed(ZDRAgoraManager *manager, bool failed);
    QLabel *localBgImageView();
    QLabel *remoteBgImageView();

    // ---- the alternative video path (never selected)
    void joinZego(const QString &roomId);
    void loginChatRoom(const QString &roomId, std::function<void(int errorCode, const QString &streamId)> completion);
    void configZegoPlaying();
    bool doPlaying(const QString &streamId);
    void stopPlaying();
    void doPublishing();
    void stopPublishing();
    void setAnchorConfig(QWidget *view);
    void setZegoCameraEnable(bool enable);
    void setZegoMicEnable(bool enable);
    void setZegoSpeakerEnable(bool enable);
    void stopZegoConnect();
    void zegoManagerOnStreamUpdated(ZDRZEGOLiveManager *manager, int type,
                                    const QList<platform::LiveRoomStream> &streams, const QString &roomID) override;
    void zegoManagerOnCaptureVideoSizeChanged(ZDRZEGOLiveManager *manager, QSize size, int channelIndex) override;
    void zegoManagerOnEndJoinLiveCommad(ZDRZEGOLiveManager *manager, const QString &userID,
                                        const QString &userName, const QString &roomID) override;
    void zegoManagerOnPlayQualityUpate(ZDRZEGOLiveManager *manager, const QString &streamID,
                                       const platform::LiveRoomPlayQuality &quality) override;

    ZDRVideoView *remoteVideoView() const { return m_remoteVideoView; }
    ZDRVideoView *localVideoView() const { return m_localVideoView; }
    bool teacherVideoEnable() const { return m_teacherVideoEnable; }
    bool receivedRomoteVideo() const { return m_receivedRomoteVideo; }
    bool localTeacherVideoEnable() const { return m_localTeacherVideoEnable; }
    bool localStudentVideoEnable() const { return m_localStudentVideoEnable; }
    int showCameraPermissionTipCount() const { return m_showCameraPermissionTipCount; }
    bool isUseZego() const { return m_isUseZego; }
    // Tests: nothing in the application selects the alternative video path; a test does, before
    // the lesson starts.
    void setIsUseZegoForTesting(bool v) { m_isUseZego = v; }
    QString roomID() const { return m_roomID; }
    QString streamID() const { return m_streamID; }

signals:
    // The network is bad enough to warn, while the lesson is neither replaying nor reconnecting.
    void networkWarningShown(bool shown);

private:
    // The own tile's text: the failed audio/video connection, else the missing devices, else none.
    void showOwnTileNotice();

    ZDRLessonSession *m_session;
    QPointer<ZDRVideoView> m_remoteVideoView;
    QPointer<ZDRVideoView> m_localVideoView;
    QPointer<QLabel> m_localBgImageView;
    QPointer<QLabel> m_remoteBgImageView;
    int m_showCameraPermissionTipCount = 0;
    bool m_noMicrophone = false; // the engine found none: the own tile says so
    bool m_noSpeaker = false;
    bool m_mediaFailed = false; // no audio/video connection on any path: the own tile says so
    bool m_teacherVideoEnable = false;
    bool m_receivedRomoteVideo = false;
    bool m_localTeacherVideoEnable = true;
    bool m_localStudentVideoEnable = false;
    bool m_channelJoinAsked = false;
    QString m_roomID;
    QString m_streamID;
    bool m_isUseZego = false;
};
