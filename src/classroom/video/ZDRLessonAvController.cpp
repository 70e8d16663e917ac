// The lesson's audio and video as the window shows them: the two tiles and the placeholders over
// them, their switches, the device and connection notices of the own tile, the network warning,
// the audio/video manager's reports (which reach it through the lesson session) and the wiring of
// the alternative video path. Main thread only.

#include "classroom/video/ZDRLessonAvController.h"

#include "classroom/ZDRLessonSession.h"
#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/video/ZDRAgoraManager.h"
#include "classroom/video/ZDRTutorVideoView.h"
#include "classroom/video/ZDRZEGOLiveManager.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "platform/Defaults.h"
#include "base/ZDRImages.h"
#include "base/util/ZDRLogManager.h"
#include "base/util/ZDRViewHelper.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
constexpr unsigned kBadNetworkQuality = 4;
constexpr qint64 kCameraPermissionError = 1501;
inline constexpr char kShowVideoEnableFlagKey[] = "kShowVideoEnableFlag2";

QString yesNo(bool v) { return v ? u"YES"_s : u"NO"_s; }
platform::RtcEngine *engine() { return ZDRAgoraManager::defaultManager()->agoraRtcEngine(); }
platform::LiveRoomApi *zego() { return ZDRZEGOLiveManager::api(); }
} // namespace

ZDRLessonAvController::ZDRLessonAvController(ZDRLessonSession *session, QObject *parent)
    : QObject(parent), m_session(session)
{
    using S = ZDRLessonSession;
    connect(session, &S::channelJoinWanted, this, [this](const QString &channelName) {
        if (m_isUseZego) {
            m_roomID = QLatin1String(ZDRZEGOLiveManager::kRoomId);
            joinZego(m_roomID);
        } else if (!channelName.isNull()) {
            joinAgora(channelName);
        }
    });
    connect(session, &S::channelLeft, this, [this](bool connected) {
        if (!connected && !m_remoteVideoView && !m_localVideoView)
            return;
        if (m_isUseZego)
            stopZegoConnect();
        else
            stopAgora();
        removeVideoTiles();
    });
    connect(session, &S::avJoinFailed, this, [this](qint64 code) { agoraManagerJoinAgoraFailed(nullptr, code); });
    connect(session, &S::avNetworkQuality, this, [this](unsigned tx, unsigned rx) { agoraManagerNetworkQuality(nullptr, tx, rx); });
    connect(session, &S::avFirstRemoteVideo, this,
            [this](quint64 uid, QSize size) { agoraManagerReceivedFirstRemoteVideo(nullptr, uid, size); });
    connect(session, &S::avFirstLocalVideo, this, [this](QSize size) { agoraManagerReceivedFirstLocalVideo(nullptr, size); });
    connect(session, &S::avTeacherOffline, this, [this](unsigned reason) { agoraManagerTeacherDidOffline(nullptr, reason); });
    connect(session, &S::avVideoEnabled, this,
            [this](bool enabled, quint64 uid) { agoraManagerDidVideoEnabled(nullptr, enabled, uid); });
    connect(session, &S::avDeviceUnavailable, this,
            [this](platform::RtcDevice device) { agoraManagerDeviceUnavailable(nullptr, device); });
    connect(session, &S::avMediaConnectionFailed, this,
            [this](bool failed) { agoraManagerMediaConnectionFailed(nullptr, failed); });
}

ZDRLessonAvController::~ZDRLessonAvController()
{
    if (m_localVideoView || m_remoteVideoView)
        removeVideoTiles();
}

void ZDRLessonAvController::configTiles(QWidget *column, int width, int height)
{
    m_remoteVideoView = new ZDRVideoView(QRect(0, 0, width, height), u"zdr_teacher_video_default"_s,
                                         {u"zdr_video_camera_down"_s}, column);
    m_remoteVideoView->setDelegate(this);
    m_localVideoView = new ZDRVideoView(QRect(0, 0, width, height), u"zdr_student_video_default"_s,
                                        {u"zdr_video_camera_down"_s, u"btn_mic"_s, u"btn_volume"_s}, column);
    m_localVideoView->setDelegate(this);
    // The placeholders lie above the tiles' render surfaces, below their switch buttons.
    localBgImageView()->setParent(m_localVideoView);
    remoteBgImageView()->setParent(m_remoteVideoView);
    // The engine takes the teacher's picture away when it stops (the teacher left, the server
    // went): the placeholder follows the picture, whatever the events say.
    connect(m_remoteVideoView->hostView(), &ZDRTutorVideoView::pictureChanged, this,
            [this](bool picture) { setRemoteVideoEnable(picture); });
    m_localBgImageView->stackUnder(m_localVideoView->menuButtons().isEmpty() ? nullptr : m_localVideoView->menuButtons().first());
    m_remoteBgImageView->stackUnder(m_remoteVideoView->menuButtons().isEmpty() ? nullptr : m_remoteVideoView->menuButtons().first());
    for (QPushButton *b : m_localVideoView->menuButtons())
        b->raise();
    for (QPushButton *b : m_remoteVideoView->menuButtons())
        b->raise();
}

namespace {
QLabel *placeholderNamed(QPointer<QLabel> &label, const QString &image)
{
    if (!label) {
        label = new QLabel;
        label->setPixmap(ZDRImages::imageNamed(image, label->devicePixelRatioF()));
        label->setScaledContents(true);
        label->setGeometry(0, 0, 0, 0);
    }
    return label;
}
} // namespace

QLabel *ZDRLessonAvController::localBgImageView()
{
    return placeholderNamed(m_localBgImageView, u"zdr_student_video_default"_s);
}

QLabel *ZDRLessonAvController::remoteBgImageView()
{
    return placeholderNamed(m_remoteBgImageView, u"zdr_teacher_video_default"_s);
}

void ZDRLessonAvController::loadingEnded()
{
    // The loading state hid the teacher's placeholder: back, it shows unless a picture is there.
    if (!m_isUseZego)
        setRemoteVideoEnable(m_remoteVideoView && m_remoteVideoView->hostView()->hasPicture());
}

void ZDRLessonAvController::unmuteForLesson()
{
    // The microphone stays muted from the channel join until the server has acknowledged "ready".
    if (!m_isUseZego)
        ZDRAgoraManager::defaultManager()->muteSettings(false);
}

void ZDRLessonAvController::joinAgora(const QString &channelName)
{
    ZDRAgoraManager *manager = ZDRAgoraManager::defaultManager();
    manager->setDelegate(m_session);
    m_channelJoinAsked = true;
    manager->joinAgora(channelName, {});
}

void ZDRLessonAvController::stopAgora()
{
    // A lesson that never asked for the channel has nothing to leave, and making the engine
    // only to stop it would start the kit for nothing.
    if (!m_channelJoinAsked)
        return;
    ZDRAgoraManager *manager = ZDRAgoraManager::defaultManager();
    if (manager->delegate() == m_session)
        manager->setDelegate(nullptr);
    manager->leaveAgora();
}

void ZDRLessonAvController::removeVideoTiles()
{
    // The engine must not keep rendering into surfaces that are about to go.
    if (m_channelJoinAsked && !m_isUseZego) {
        engine()->setupLocalVideo(nullptr);
        engine()->setupRemoteVideo(nullptr);
    } else if (m_isUseZego && zego()) {
        zego()->setPreviewView(nullptr);
    }
    m_channelJoinAsked = false;
    for (QPointer<ZDRVideoView> *tile : {&m_remoteVideoView, &m_localVideoView}) {
        if (ZDRVideoView *v = *tile) {
            v->hostView()->setParent(nullptr);
            v->hostView()->deleteLater();
            v->setParent(nullptr);
            v->deleteLater();
        }
        *tile = nullptr;
    }
}

void ZDRLessonAvController::configVideoView(const QJsonObject &)
{
    if (!m_session->connInfoModel() || !m_localVideoView || !m_remoteVideoView)
        return;
    m_localVideoView->videoCanvas().uid = quint64(m_session->connInfoModel()->ownId);
    m_remoteVideoView->videoCanvas().uid = quint64(m_session->connInfoModel()->teacherId);
    configLocalSession();
}

void ZDRLessonAvController::configLocalSession()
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

void ZDRLessonAvController::configRemoteSession()
{
    if (m_isUseZego || !m_remoteVideoView || !m_session->connInfoModel())
        return;
    engine()->setupRemoteVideo(nullptr);
    m_remoteVideoView->videoCanvas().uid = quint64(m_session->connInfoModel()->teacherId);
    engine()->setupRemoteVideo(&m_remoteVideoView->videoCanvas());
}

void ZDRLessonAvController::setRemoteVideoEnable(bool enable)
{
    // The placeholder goes only while the teacher's picture is really there: a tile without one
    // (before the first picture after a return, while the server is away) shows white otherwise.
    const bool picture = m_remoteVideoView && m_remoteVideoView->hostView()->hasPicture();
    const bool hide = m_isUseZego ? enable && m_localTeacherVideoEnable
                                  : enable && m_teacherVideoEnable && m_localTeacherVideoEnable && m_receivedRomoteVideo
                                        && picture;
    remoteBgImageView()->setHidden(!hide ? false : true);
    writeLogToDisk(u"enable:%1--teacherVideoEnable:%2---localTeacherVideoEnable:%3---receivedRomoteVideo:%4"_s.arg(
        yesNo(enable), yesNo(m_teacherVideoEnable), yesNo(m_localTeacherVideoEnable), yesNo(m_receivedRomoteVideo)));
    const QWidget *host = m_remoteVideoView ? m_remoteVideoView->hostView() : nullptr;
    const QRect frame = host ? host->geometry() : QRect();
    writeLogToDisk(u"btImageView =%1 ---hidden:%2,\nhostViewFrame = %3---hidden:%4"_s.arg(
        u"QLabel(remoteBgImageView)"_s, QString::number(int(remoteBgImageView()->isHidden())),
        u"{{%1, %2}, {%3, %4}}"_s.arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()),
        QString::number(int(host ? host->isHidden() : true))));
}

void ZDRLessonAvController::setLocalVideoEnable(bool enable)
{
    const bool seen = m_localStudentVideoEnable;
    if (m_isUseZego)
        setZegoCameraEnable(enable);
    else
        engine()->muteLocalVideoStream(!(enable && seen));
    auto &defaults = platform::Defaults::standard();
    defaults.setBool(QLatin1String(kShowVideoEnableFlagKey), enable && seen);
    defaults.flush();
    localBgImageView()->setHidden(enable && seen);
}

void ZDRLessonAvController::setSpeakerEnable(bool enable)
{
    if (m_isUseZego)
        setZegoSpeakerEnable(enable);
    else
        engine()->muteAllRemoteAudioStreams(!enable);
}

void ZDRLessonAvController::setMicrophoneEnable(bool enable)
{
    if (m_isUseZego)
        setZegoMicEnable(enable);
    else
        ZDRAgoraManager::defaultManager()->setMicrophoneSwitch(enable);
}

void ZDRLessonAvController::videoViewTapMenu(ZDRVideoView *view, QPushButton *button)
{
    const bool on = ZDRViewHelper::isSelected(button);
    const int tag = ZDRVideoView::tagOf(button);
    if (view == m_remoteVideoView) {
        if (tag == ZDRVideoView::kMenuTagBase) {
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

void ZDRLessonAvController::agoraManagerJoinAgoraFailed(ZDRAgoraManager *, qint64 errorCode)
{
    if (errorCode == kCameraPermissionError && m_showCameraPermissionTipCount == 0)
        m_showCameraPermissionTipCount = 1;
}

void ZDRLessonAvController::agoraManagerNetworkQuality(ZDRAgoraManager *, unsigned txQuality, unsigned rxQuality)
{
    const bool bad = std::max(txQuality, rxQuality) >= kBadNetworkQuality;
    emit networkWarningShown(bad && m_session->isCacheCompleted() && !m_session->isShowReconnectTip());
}

void ZDRLessonAvController::agoraManagerReceivedFirstRemoteVideo(ZDRAgoraManager *, quint64 uid, QSize)
{
    m_receivedRomoteVideo = true;
    if (m_remoteVideoView)
        m_remoteVideoView->videoCanvas().uid = uid;
    configRemoteSession();
    setRemoteVideoEnable(true);
}

void ZDRLessonAvController::agoraManagerReceivedFirstLocalVideo(ZDRAgoraManager *, QSize)
{
    m_localStudentVideoEnable = true;
    // The switch may have been pressed before the camera showed anything: its state applies now.
    QPushButton *camera = m_localVideoView ? m_localVideoView->menuButtonWithTag(ZDRVideoView::kMenuTagBase) : nullptr;
    setLocalVideoEnable(!camera || ZDRViewHelper::isSelected(camera));
}

void ZDRLessonAvController::agoraManagerTeacherDidOffline(ZDRAgoraManager *, unsigned) { setRemoteVideoEnable(false); }

void ZDRLessonAvController::agoraManagerDidVideoEnabled(ZDRAgoraManager *, bool enabled, quint64 uid)
{
    if (m_remoteVideoView)
        m_remoteVideoView->videoCanvas().uid = uid;
    // The last picture before the camera went off would show again, stale, when it comes back on:
    // it goes as the camera goes off, and again as it comes on, since a picture on its way when the
    // camera went off (late on a busy machine) may have come after. The next one brings it back.
    if (enabled != m_teacherVideoEnable && m_remoteVideoView && !m_isUseZego)
        m_remoteVideoView->hostView()->renderFrame(QImage());
    m_teacherVideoEnable = enabled;
    writeLogToDisk(u"onWBSocketDidOffRemoteVideo:"_s + yesNo(enabled));
    setRemoteVideoEnable(enabled);
}

void ZDRLessonAvController::agoraManagerDeviceUnavailable(ZDRAgoraManager *, platform::RtcDevice device)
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

void ZDRLessonAvController::agoraManagerMediaConnectionFailed(ZDRAgoraManager *, bool failed)
{
    // A network that lets nothing through to the audio/video server would otherwise leave both
    // tiles silently on their placeholders while the board goes on.
    m_mediaFailed = failed;
    showOwnTileNotice();
}

void ZDRLessonAvController::showOwnTileNotice()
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

void ZDRLessonAvController::joinZego(const QString &roomId)
{
    ZDRZEGOLiveManager::defaultManager()->setDelegate(this);
    QPointer<ZDRLessonAvController> guard(this);
    loginChatRoom(roomId, [guard](int errorCode, const QString &streamId) {
        if (!guard || errorCode != 0)
            return;
        guard->m_streamID = streamId;
        ZDRWBSocketManager::ZDRWBSocketManagerInstance()->LogicSendReady();
    });
}

void ZDRLessonAvController::loginChatRoom(const QString &roomId,
                                           std::function<void(int errorCode, const QString &streamId)> completion)
{
    if (!zego())
        return;
    zego()->loginRoom(roomId, 2, [completion](int errorCode, const QList<platform::LiveRoomStream> &streams) {
        if (completion)
            completion(errorCode, streams.isEmpty() ? QString() : streams.first().streamID);
    });
}

void ZDRLessonAvController::configZegoPlaying()
{
    doPlaying(m_streamID);
    doPublishing();
    if (zego())
        zego()->requestJoinLive([](int result) {
            if (result != 0)
                qDebug() << "";
        });
}

bool ZDRLessonAvController::doPlaying(const QString &streamId)
{
    if (streamId.isEmpty() || !zego() || !m_remoteVideoView)
        return false;
    const bool started = zego()->startPlayingStream(streamId, m_remoteVideoView->hostView());
    zego()->setViewMode(0, streamId);
    return started;
}

void ZDRLessonAvController::stopPlaying()
{
    if (zego())
        zego()->stopPlayingStream(m_streamID);
}

void ZDRLessonAvController::doPublishing()
{
    if (!zego() || !m_localVideoView)
        return;
    setAnchorConfig(m_localVideoView->hostView());
    zego()->setAudioChannelCount(2);
    zego()->startPublishing(QLatin1String(ZDRZEGOLiveManager::kPublishStreamId), u"哈哈"_s, 0);
}

void ZDRLessonAvController::stopPublishing()
{
    if (!zego())
        return;
    zego()->stopPreview();
    zego()->setPreviewView(nullptr);
    zego()->stopPublishing();
}

void ZDRLessonAvController::setAnchorConfig(QWidget *view)
{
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

void ZDRLessonAvController::setZegoCameraEnable(bool enable)
{
    m_localStudentVideoEnable = enable;
    if (zego())
        zego()->enableCamera(enable);
    auto &defaults = platform::Defaults::standard();
    defaults.setBool(QLatin1String(kShowVideoEnableFlagKey), enable);
    defaults.flush();
}

void ZDRLessonAvController::setZegoMicEnable(bool enable)
{
    if (zego())
        zego()->enableMic(enable);
}

void ZDRLessonAvController::setZegoSpeakerEnable(bool enable)
{
    if (zego())
        zego()->enableSpeaker(enable);
}

void ZDRLessonAvController::stopZegoConnect()
{
    stopPlaying();
    stopPublishing();
    if (zego())
        zego()->logoutRoom();
    ZDRZEGOLiveManager::defaultManager()->setDelegate(nullptr);
}

void ZDRLessonAvController::zegoManagerOnStreamUpdated(ZDRZEGOLiveManager *, int type,
                                                        const QList<platform::LiveRoomStream> &streams, const QString &)
{
    if (type == platform::kLiveRoomStreamAdded && !streams.isEmpty())
        doPlaying(streams.first().streamID);
    else if (type == platform::kLiveRoomStreamDeleted)
        stopPlaying();
}

void ZDRLessonAvController::zegoManagerOnCaptureVideoSizeChanged(ZDRZEGOLiveManager *, QSize, int)
{
    m_localStudentVideoEnable = true;
    // The switch may have been pressed before the camera showed anything: its state applies now.
    QPushButton *camera = m_localVideoView ? m_localVideoView->menuButtonWithTag(ZDRVideoView::kMenuTagBase) : nullptr;
    setLocalVideoEnable(!camera || ZDRViewHelper::isSelected(camera));
}

void ZDRLessonAvController::zegoManagerOnEndJoinLiveCommad(ZDRZEGOLiveManager *, const QString &, const QString &,
                                                            const QString &)
{
    stopPublishing();
}

void ZDRLessonAvController::zegoManagerOnPlayQualityUpate(ZDRZEGOLiveManager *, const QString &,
                                                           const platform::LiveRoomPlayQuality &quality)
{
    if (quality.kbps != 0)
        setRemoteVideoEnable(true);
    else
        setRemoteVideoEnable(quality.akbps == 0);
}
