// The lesson controller's audio and video: the tiles' engine bindings, the placeholders over them,
// the switches, the manager's reports, and the alternative video path.

#include "classroom/ZDRTutorViewController.h"

#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/video/ZDRAgoraManager.h"
#include "classroom/video/ZDRTutorVideoView.h"
#include "classroom/video/ZDRZEGOLiveManager.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "platform/Defaults.h"
#include "shell/util/ZDRLogManager.h"
#include "shell/util/ZDRViewHelper.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
// Quality reports at or above this level count as bad. agoraManagerNetworkQuality compares the
// worse of the upload and download figures against it, so a report of tx 2 and rx 4 counts as bad.
constexpr unsigned kBadNetworkQuality = 4;
// Join-failure code that agoraManagerJoinAgoraFailed reads as a refused camera permission; it
// raises the tip count from 0 to 1 and leaves any other count alone.
constexpr qint64 kCameraPermissionError = 1501;
// Defaults key for the pupil's camera state. setLocalVideoEnable and setZegoCameraEnable both
// write it and flush straight away.
inline constexpr char kShowVideoEnableFlagKey[] = "kShowVideoEnableFlag2";

// Turns a flag into the YES/NO words used in the disk log lines.
QString yesNo(bool v) { return v ? u"YES"_s : u"NO"_s; }
platform::RtcEngine *engine() { return ZDRAgoraManager::defaultManager()->agoraRtcEngine(); }
// The alternative path's interface can be null, so every use of zego() in this file tests it
// first; engine() is used untested.
platform::LiveRoomApi *zego() { return ZDRZEGOLiveManager::api(); }
} // namespace

// Joins the channel with the lesson session as the manager's delegate and records that a join was
// asked; stopAgora and removeVideoTiles read that flag to decide whether there is an engine to
// detach or leave.
void ZDRTutorViewController::joinAgora(const QString &channelName)
{
    ZDRAgoraManager *manager = ZDRAgoraManager::defaultManager();
    // The delegate is set before the join so that reports the join itself triggers already reach
    // the session.
    manager->setDelegate(m_session);
    m_channelJoinAsked = true;
    manager->joinAgora(channelName, {});
}

void ZDRTutorViewController::stopAgora()
{
    // A lesson that never asked for the channel has nothing to leave, and making the engine
    // only to stop it would start the kit for nothing.
    if (!m_channelJoinAsked)
        return;
    ZDRAgoraManager *manager = ZDRAgoraManager::defaultManager();
    // The delegate is cleared only while it is still this lesson's session, so a delegate set
    // since then is kept.
    if (manager->delegate() == m_session)
        manager->setDelegate(nullptr);
    manager->leaveAgora();
}

// Detaches the render surfaces from whichever engine is in use, then schedules both tiles and
// their host views for deletion; afterwards both tile pointers are null and the join flag is down.
void ZDRTutorViewController::removeVideoTiles()
{
    // The engine must not keep rendering into surfaces that are about to go.
    if (m_channelJoinAsked && !m_isUseZego) {
        engine()->setupLocalVideo(nullptr);
        engine()->setupRemoteVideo(nullptr);
    } else if (m_isUseZego && zego()) {
        zego()->setPreviewView(nullptr);
    }
    // Lowered so that a later stopAgora or removeVideoTiles does not reach the engine again.
    m_channelJoinAsked = false;
    for (QPointer<ZDRVideoView> *tile : {&m_remoteVideoView, &m_localVideoView}) {
        if (ZDRVideoView *v = *tile) {
            // The host view is taken out of the tile first, so it goes by its own deleteLater
            // rather than along with the tile.
            v->hostView()->setParent(nullptr);
            v->hostView()->deleteLater();
            v->setParent(nullptr);
            v->deleteLater();
        }
        *tile = nullptr;
    }
}

// Ignores the message body. Needs the connection info and both tiles: the own tile gets the
// pupil's id and the remote tile the teacher's, then the local side starts.
void ZDRTutorViewController::configVideoView(const QJsonObject &)
{
    if (!m_session->connInfoModel() || !m_localVideoView || !m_remoteVideoView)
        return;
    m_localVideoView->videoCanvas().uid = quint64(m_session->connInfoModel()->ownId);
    m_remoteVideoView->videoCanvas().uid = quint64(m_session->connInfoModel()->teacherId);
    configLocalSession();
}

// On the alternative path this starts playing and publishing instead. Otherwise any local canvas
// bound earlier is released before video is enabled, the tile's canvas bound and the preview
// started.
void ZDRTutorViewController::configLocalSession()
{
    if (m_isUseZego) {
        configZegoPlaying();
        return;
    }
    if (!m_localVideoView)
        return;
    engine()->setupLocalVideo(nullptr);
    engine()->enableVideo();
    engine()->setupLocalVideo(&m_localVideoView->videoCanvas());
    engine()->startPreview();
}

// Agora only. The remote canvas is unbound, given the teacher's id and bound again, so the engine
// takes up the new id.
void ZDRTutorViewController::configRemoteSession()
{
    if (m_isUseZego || !m_remoteVideoView || !m_session->connInfoModel())
        return;
    engine()->setupRemoteVideo(nullptr);
    m_remoteVideoView->videoCanvas().uid = quint64(m_session->connInfoModel()->teacherId);
    engine()->setupRemoteVideo(&m_remoteVideoView->videoCanvas());
}

void ZDRTutorViewController::setRemoteVideoEnable(bool enable)
{
    // The placeholder goes only while the teacher's picture is really there: a tile without one
    // (before the first picture after a return, while the server is away) shows white otherwise.
    const bool picture = m_remoteVideoView && m_remoteVideoView->hostView()->hasPicture();
    // Example: on the Agora path, with enable, the teacher's video, the local switch and the first
    // remote frame all true but no picture yet on the host view, hide is false and the placeholder
    // stays. The alternative path weighs only enable and the local switch.
    const bool hide = m_isUseZego ? enable && m_localTeacherVideoEnable
                                  : enable && m_teacherVideoEnable && m_localTeacherVideoEnable && m_receivedRomoteVideo
                                        && picture;
    // The placeholder is hidden exactly when hide is true.
    remoteBgImageView()->setHidden(!hide ? false : true);
    writeLogToDisk(u"enable:%1--teacherVideoEnable:%2---localTeacherVideoEnable:%3---receivedRomoteVideo:%4"_s.arg(
        yesNo(enable), yesNo(m_teacherVideoEnable), yesNo(m_localTeacherVideoEnable), yesNo(m_receivedRomoteVideo)));
    // With no remote tile the log shows an empty frame and the host as hidden.
    const QWidget *host = m_remoteVideoView ? m_remoteVideoView->hostView() : nullptr;
    const QRect frame = host ? host->geometry() : QRect();
    writeLogToDisk(u"btImageView =%1 ---hidden:%2,\nhostViewFrame = %3---hidden:%4"_s.arg(
        u"QLabel(remoteBgImageView)"_s, QString::number(int(remoteBgImageView()->isHidden())),
        u"{{%1, %2}, {%3, %4}}"_s.arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()),
        QString::number(int(host ? host->isHidden() : true))));
}

void ZDRTutorViewController::setLocalVideoEnable(bool enable)
{
    // True only once the camera has delivered a first frame; until then the stream stays muted and
    // the placeholder stays, whatever the switch says.
    const bool seen = m_localStudentVideoEnable;
    if (m_isUseZego)
        setZegoCameraEnable(enable);
    else
        engine()->muteLocalVideoStream(!(enable && seen));
    auto &defaults = platform::Defaults::standard();
    // On the alternative path setZegoCameraEnable writes this key too, but this later write
    // decides the stored value: the switch and the first frame together.
    defaults.setBool(QLatin1String(kShowVideoEnableFlagKey), enable && seen);
    defaults.flush();
    localBgImageView()->setHidden(enable && seen);
}

void ZDRTutorViewController::setSpeakerEnable(bool enable)
{
    if (m_isUseZego)
        setZegoSpeakerEnable(enable);
    else
        engine()->muteAllRemoteAudioStreams(!enable);
}

void ZDRTutorViewController::setMicrophoneEnable(bool enable)
{
    if (m_isUseZego)
        setZegoMicEnable(enable);
    else
        ZDRAgoraManager::defaultManager()->setMicrophoneSwitch(enable);
}

// The button's selected state is the new value. On the remote tile only the first tag counts
// (seeing the teacher). On the own tile the first tag is the camera, the next the microphone, the
// one after the speaker.
void ZDRTutorViewController::videoViewTapMenu(ZDRVideoView *view, QPushButton *button)
{
    const bool on = ZDRViewHelper::isSelected(button);
    const int tag = ZDRVideoView::tagOf(button);
    if (view == m_remoteVideoView) {
        if (tag == ZDRVideoView::kMenuTagBase) {
            // Stored before setRemoteVideoEnable reads it.
            m_localTeacherVideoEnable = on;
            writeLogToDisk(u"tapMenu:"_s + yesNo(on));
            setRemoteVideoEnable(on);
        }
    } else if (view == m_localVideoView) {
        if (tag == ZDRVideoView::kMenuTagBase)
            setLocalVideoEnable(on);
        else if (tag == ZDRVideoView::kMenuTagBase + 1)
            setMicrophoneEnable(on);
        else if (tag == ZDRVideoView::kMenuTagBase + 2)
            setSpeakerEnable(on);
    }
}

void ZDRTutorViewController::agoraManagerJoinAgoraFailed(ZDRAgoraManager *, qint64 errorCode)
{
    // Only the first permission failure sets the count; any other code or a later failure changes
    // nothing.
    if (errorCode == kCameraPermissionError && m_showCameraPermissionTipCount == 0)
        m_showCameraPermissionTipCount = 1;
}

void ZDRTutorViewController::agoraManagerNetworkQuality(ZDRAgoraManager *, unsigned txQuality, unsigned rxQuality)
{
    const bool bad = std::max(txQuality, rxQuality) >= kBadNetworkQuality;
    // Shown only when quality is bad, the history replay has completed and no reconnect tip is up;
    // raised so it sits above its siblings.
    networkQualityButton()->setHidden(!(bad && m_session->isCacheCompleted() && !m_session->isShowReconnectTip()));
    if (!networkQualityButton()->isHidden())
        networkQualityButton()->raise();
}

void ZDRTutorViewController::agoraManagerReceivedFirstRemoteVideo(ZDRAgoraManager *, quint64 uid, QSize)
{
    // Set before setRemoteVideoEnable reads it; the canvas takes the id the engine reports and is
    // bound again before the placeholder is reconsidered.
    m_receivedRomoteVideo = true;
    if (m_remoteVideoView)
        m_remoteVideoView->videoCanvas().uid = uid;
    configRemoteSession();
    setRemoteVideoEnable(true);
}

void ZDRTutorViewController::agoraManagerReceivedFirstLocalVideo(ZDRAgoraManager *, QSize)
{
    m_localStudentVideoEnable = true;
    // The switch may have been pressed before the camera showed anything: its state applies now.
    QPushButton *camera = m_localVideoView ? m_localVideoView->menuButtonWithTag(ZDRVideoView::kMenuTagBase) : nullptr;
    // With no tile or no camera button the camera counts as switched on.
    setLocalVideoEnable(!camera || ZDRViewHelper::isSelected(camera));
}

// The teacher leaving shows the placeholder; the stored flags stay as they were.
void ZDRTutorViewController::agoraManagerTeacherDidOffline(ZDRAgoraManager *, unsigned) { setRemoteVideoEnable(false); }

void ZDRTutorViewController::agoraManagerDidVideoEnabled(ZDRAgoraManager *, bool enabled, quint64 uid)
{
    if (m_remoteVideoView)
        m_remoteVideoView->videoCanvas().uid = uid;
    // The last picture before the camera went off would show again, stale, when it comes back on.
    if (!enabled && m_remoteVideoView && !m_isUseZego)
        m_remoteVideoView->hostView()->renderFrame(QImage());
    // Set before setRemoteVideoEnable reads it.
    m_teacherVideoEnable = enabled;
    writeLogToDisk(u"onWBSocketDidOffRemoteVideo:"_s + yesNo(enabled));
    setRemoteVideoEnable(enabled);
}

void ZDRTutorViewController::agoraManagerDeviceUnavailable(ZDRAgoraManager *, platform::RtcDevice device)
{
    // Without a camera the own tile keeps its placeholder; a missing microphone or speaker would
    // go unnoticed, so the tile says it for as long as the lesson lasts.
    if (device == platform::RtcDevice::Microphone)
        m_noMicrophone = true;
    else if (device == platform::RtcDevice::Speaker)
        m_noSpeaker = true;
    else
        return;
    showOwnTileNotice();
}

void ZDRTutorViewController::agoraManagerMediaConnectionFailed(ZDRAgoraManager *, bool failed)
{
    // A network that lets nothing through to the audio/video server would otherwise leave both
    // tiles silently on their placeholders while the board goes on.
    m_mediaFailed = failed;
    showOwnTileNotice();
}

void ZDRTutorViewController::showOwnTileNotice()
{
    if (!m_localVideoView)
        return;
    // The connection first: without one, no device matters.
    m_localVideoView->setNotice(m_mediaFailed                 ? u"音视频连接失败"_s
                                : m_noMicrophone && m_noSpeaker ? u"未检测到麦克风和扬声器"_s
                                : m_noMicrophone              ? u"未检测到麦克风"_s
                                : m_noSpeaker                 ? u"未检测到扬声器"_s
                                                              : QString());
}

// ---------------------------------------------------------------- the alternative path

void ZDRTutorViewController::joinZego(const QString &roomId)
{
    // On this path the controller itself takes the manager's reports, not the session.
    ZDRZEGOLiveManager::defaultManager()->setDelegate(this);
    QPointer<ZDRTutorViewController> guard(this);
    // The login completes later, so the controller may be gone by then. On success the first
    // stream's id is stored and the board server is told the pupil is ready; an error does
    // nothing.
    loginChatRoom(roomId, [guard](int errorCode, const QString &streamId) {
        if (!guard || errorCode != 0)
            return;
        guard->m_streamID = streamId;
        ZDRWBSocketManager::ZDRWBSocketManagerInstance()->LogicSendReady();
    });
}

void ZDRTutorViewController::loginChatRoom(const QString &roomId,
                                           std::function<void(int errorCode, const QString &streamId)> completion)
{
    // Without the interface the completion never runs.
    if (!zego())
        return;
    zego()->loginRoom(roomId, 2, [completion](int errorCode, const QList<platform::LiveRoomStream> &streams) {
        // The stream id is empty when the room lists no stream.
        if (completion)
            completion(errorCode, streams.isEmpty() ? QString() : streams.first().streamID);
    });
}

void ZDRTutorViewController::configZegoPlaying()
{
    // Does nothing while no stream id is stored; publishing and the join request still go ahead.
    doPlaying(m_streamID);
    doPublishing();
    if (zego())
        zego()->requestJoinLive([](int result) {
            if (result != 0)
                qDebug() << "";
        });
}

bool ZDRTutorViewController::doPlaying(const QString &streamId)
{
    // Returns false for an empty id, a missing interface or a missing tile. The view mode is set
    // even when playing fails to start.
    if (streamId.isEmpty() || !zego() || !m_remoteVideoView)
        return false;
    const bool started = zego()->startPlayingStream(streamId, m_remoteVideoView->hostView());
    zego()->setViewMode(0, streamId);
    return started;
}

void ZDRTutorViewController::stopPlaying()
{
    // Stops the stream whose id the login stored.
    if (zego())
        zego()->stopPlayingStream(m_streamID);
}

void ZDRTutorViewController::doPublishing()
{
    if (!zego() || !m_localVideoView)
        return;
    // The preview is bound to the own tile's host view before publishing starts under the
    // manager's fixed stream id.
    setAnchorConfig(m_localVideoView->hostView());
    zego()->setAudioChannelCount(2);
    zego()->startPublishing(QLatin1String(ZDRZEGOLiveManager::kPublishStreamId), u"哈哈"_s, 0);
}

void ZDRTutorViewController::stopPublishing()
{
    if (!zego())
        return;
    // Teardown in reverse: preview stopped, preview view detached, then publishing stopped.
    zego()->stopPreview();
    zego()->setPreviewView(nullptr);
    zego()->stopPublishing();
}

void ZDRTutorViewController::setAnchorConfig(QWidget *view)
{
    // Null when the view is not a render surface; the preview is then bound to nothing.
    auto *surface = dynamic_cast<platform::RtcRenderSurface *>(view);
    if (!zego())
        return;
    zego()->setAVConfigPreset(2);
    zego()->setFrontCam(true);
    zego()->enableMic(true);
    zego()->enableBeautifying(1);
    zego()->setPreviewView(surface);
    zego()->startPreview();
    zego()->setPreviewViewMode(0);
}

void ZDRTutorViewController::setZegoCameraEnable(bool enable)
{
    // The state is recorded and stored in the defaults at once.
    m_localStudentVideoEnable = enable;
    if (zego())
        zego()->enableCamera(enable);
    auto &defaults = platform::Defaults::standard();
    defaults.setBool(QLatin1String(kShowVideoEnableFlagKey), enable);
    defaults.flush();
}

void ZDRTutorViewController::setZegoMicEnable(bool enable)
{
    if (zego())
        zego()->enableMic(enable);
}

void ZDRTutorViewController::setZegoSpeakerEnable(bool enable)
{
    if (zego())
        zego()->enableSpeaker(enable);
}

void ZDRTutorViewController::stopZegoConnect()
{
    // Playing and publishing stop before the room logout, and the delegate is cleared last.
    stopPlaying();
    stopPublishing();
    if (zego())
        zego()->logoutRoom();
    ZDRZEGOLiveManager::defaultManager()->setDelegate(nullptr);
}

void ZDRTutorViewController::zegoManagerOnStreamUpdated(ZDRZEGOLiveManager *, int type,
                                                        const QList<platform::LiveRoomStream> &streams, const QString &)
{
    // An added stream plays the first one listed; a deleted stream stops the stored one; any other
    // type is ignored.
    if (type == platform::kLiveRoomStreamAdded && !streams.isEmpty())
        doPlaying(streams.first().streamID);
    else if (type == platform::kLiveRoomStreamDeleted)
        stopPlaying();
}

void ZDRTutorViewController::zegoManagerOnCaptureVideoSizeChanged(ZDRZEGOLiveManager *, QSize, int)
{
    // A change in capture size counts as the camera's first frame, the same as the Agora report.
    m_localStudentVideoEnable = true;
    // The switch may have been pressed before the camera showed anything: its state applies now.
    QPushButton *camera = m_localVideoView ? m_localVideoView->menuButtonWithTag(ZDRVideoView::kMenuTagBase) : nullptr;
    setLocalVideoEnable(!camera || ZDRViewHelper::isSelected(camera));
}

void ZDRTutorViewController::zegoManagerOnEndJoinLiveCommad(ZDRZEGOLiveManager *, const QString &, const QString &,
                                                            const QString &)
{
    // The end of the join-live command stops publishing and the preview.
    stopPublishing();
}

void ZDRTutorViewController::zegoManagerOnPlayQualityUpate(ZDRZEGOLiveManager *, const QString &,
                                                           const platform::LiveRoomPlayQuality &quality)
{
    // A nonzero video bitrate hides the placeholder if the switch allows. Otherwise the audio
    // bitrate decides: kbps 0 with akbps 32 passes false, kbps 0 with akbps 0 passes true.
    if (quality.kbps != 0)
        setRemoteVideoEnable(true);
    else
        setRemoteVideoEnable(quality.akbps == 0);
}
