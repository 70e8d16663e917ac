#pragma once

// The lesson window's content: it lays the window out and shows the lesson. The lesson itself (its
// state, the server's, the network's and the audio/video manager's events, reconnect, leaving) is
// its ZDRLessonSession, the board's content its ZDRWBBoardDocument, the tiles its
// ZDRLessonAvController; this controller shows what they ask for, draws the board on the stroke
// view and runs the tools and the upload. One per lesson window; main thread only.
//
// The web page host opens a lesson with openLessonWindow(courseId); it owns the returned window
// and drops it when "zdr_class_closed" is posted.

#include "classroom/ZDRLessonSession.h"
#include "classroom/ZDRQuestionImageBackgroudView.h"
#include "classroom/ZDRTeacherComingView.h"
#include "classroom/video/ZDRLessonAvController.h"
#include "classroom/whiteboard/ZDRLeftButtonDelegate.h"
#include "classroom/whiteboard/ZDRTutorToolViewController.h"
#include "classroom/whiteboard/ZDRWBBoardDocument.h"
#include "classroom/whiteboard/ZDRWBImageView.h"
#include "classroom/whiteboard/ZDRWBTutorViewDelegate.h"
#include "classroom/whiteboard/ZDRWBView.h"
#include "base/ZDRSpinnerView.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRectF>
#include <QWidget>

class ZDRLeftView;
class ZDRTutorBottomView;
class ZDRTutorTimeView;
class ZDRWBImageLoader;
class ZDRWBSocketSendImageData;
class ZDRWBSocketSendLineData;
class ZDRWBSocketSendTextData;

class ZDRTutorViewController : public QWidget,
                               public ZDRLeftViewDelegate,
                               public ZDRTutorToolViewControllerDelegate,
                               public ZDRWBTutorViewDelegate
{
    Q_OBJECT
public:
    using Record = ZDRWBBoardDocument::Record;
    using RecordList = ZDRWBBoardDocument::RecordList;

    // Fixed sizes of the window's columns and bars, in points.
    static constexpr int kRightColumnWidth = 160;
    static constexpr int kLeftColumnWidth = 60;
    static constexpr int kBottomBarHeight = 60;
    static constexpr int kBoardMargin = 20;
    static constexpr int kClockHeight = 96;
    static constexpr int kTileHeight = 164;
    static constexpr int kSpinnerSize = 100;
    static constexpr qint64 kMaxUploadBytes = 5 * 1024 * 1024;
    // The address of the uploaded picture in the upload's reply ([{"status": 0}, {"image_url": ...}]),
    // or the empty text when the upload failed. Pure.
    static QString uploadedImageUrl(const QJsonValue &reply);
    static constexpr qint64 kTeacherAbsentCode = ZDRLessonSession::kTeacherAbsentCode;

    // How the controller shows its messages; tests replace it to record and answer them.
    struct Presenter
    {
        std::function<void(const QString &title, const QString &image, double seconds)> notice;
        // Runs modally: returns after the alert closed and `answer` ran with the button's tag.
        std::function<void(const QString &title, const QString &content, const QString &image,
                           const QStringList &buttons, std::function<void(int tag)> answer)>
            modal;
        std::function<void(const QString &title)> toast;
        std::function<void()> dismissToast;
        std::function<void()> dismissAlerts;
    };

    explicit ZDRTutorViewController(QWidget *parent = nullptr);
    ~ZDRTutorViewController() override;

    // The lesson window for a preorder id: sized to the screen's visible area, titled
    // "Zandoro1对1", shown. The caller owns it. `beforeLoad` sees the controller before its view
    // loads (tests install their seams there).
    static QWidget *openLessonWindow(const QString &courseId,
                                     const std::function<void(ZDRTutorViewController *)> &beforeLoad = {});

    // The lesson screen for the web page host's own window (the page host's factory); it loads
    // (and so starts the lesson) when it is first shown.
    static QWidget *tutorViewControllerForCourse(const QString &courseId);

    void setCourseID(const QString &courseId) { m_courseID = courseId; }
    QString courseID() const { return m_courseID; }

    // ---- the lesson session; the operations below forward to it
    ZDRLessonSession *session() const { return m_session; }
    void prepareTutor(const QString &preorderId) { m_session->prepareTutor(preorderId); }
    void onWBPrepareInfoError(const QVariantMap &refusal) { m_session->onWBPrepareInfoError(refusal); }
    void onWBPrepareInfoSuccess(const std::shared_ptr<ZDRWBConnectionInfoModel> &r) { m_session->onWBPrepareInfoSuccess(r); }
    void closeApplication() { m_session->closeApplication(); }
    void leaveAction() { m_session->leaveAction(); }
    void imageTooBigAlert() { m_session->imageTooBigAlert(); }
    void reloadWithArray(const QJsonArray &roles) { m_session->reloadWithArray(roles); }
    void addWithRole(const QString &role) { m_session->addWithRole(role); }
    void removeWithRole(const QString &role) { m_session->removeWithRole(role); }
    void onWBSocketJoinChannel(const QString &channelName) { m_session->onWBSocketJoinChannel(channelName); }
    void onWBSocketDidReady(const QJsonObject &body) { m_session->onWBSocketDidReady(body); }
    void onWBSocketDidReadyAck(const QJsonObject &body) { m_session->onWBSocketDidReadyAck(body); }
    void onWBSocketDidNotify(const QJsonObject &body) { m_session->onWBSocketDidNotify(body); }
    void onCheckReceiveDataTimeout() { m_session->onCheckReceiveDataTimeout(); }
    void onWBSocketDidDisconnect() { m_session->onWBSocketDidDisconnect(); }
    void onWBConnectTimeout() { m_session->onWBConnectTimeout(); }
    void onWBLogicRejoinTimeout() { m_session->onWBLogicRejoinTimeout(); }
    void onWBSocketDidClassBegin(const QJsonObject &body) { m_session->onWBSocketDidClassBegin(body); }
    void onWBSocketDidClassEnd(const QJsonObject &body) { m_session->onWBSocketDidClassEnd(body); }
    void onWBSocketDidJoinAck(const QJsonObject &body) { m_session->onWBSocketDidJoinAck(body); }
    void resolveNetStatus(qint64 status) { m_session->resolveNetStatus(status); }

    // ---- opening
    void viewDidLoad();
    void viewDidAppear();
    static QString getTimeSp();

    // ---- layout
    void configRightContainer();
    void configLeftContainer();
    void configBottomContainer();
    void configQuestionImageBackground();
    void prepareImageAndWBView();
    void configWBViewContainer();
    void configTeacherComingView();
    // The lesson window's frame height minus its content height, in points, as measured.
    double titleBarHeight() const;
    void setCursorRect();
    // The board's frame in the view, as computed from the screen and the canvas size.
    static QRectF boardFrame(QSizeF visible, double titleBar, double serverWidth, double serverHeight);
    void loadingStatus();
    void loadingFinishStatus(bool resume);

    // ---- whiteboard: the board document holds the content, the controller draws it
    ZDRWBBoardDocument *boardDocument() const { return m_board; }
    qint64 scaleForPix() const { return m_board->scaleForPix(); }
    void parseReadyPackage(const QJsonObject &body);
    void drawByMessage(const QJsonValue &element);
    void drawByMessageText(const QString &text);
    void addDrawDataToCacheDic(const Record &record) { m_board->addDrawDataToCacheDic(record); }
    void addDrawDataToCacheDic(const QList<Record> &records) { m_board->addDrawDataToCacheDic(records); }
    void drawWithData(const Record &record);
    // Clears the board and draws the canvas's cached records in order: a canvas switch, and the
    // end of the history replay.
    void drawCanvas(qint64 canvasId);
    // The view takes the record itself: it only reads it, and a replay hands it thousands.
    void drawLine(const std::shared_ptr<ZDRWBSocketSendLineData> &line);
    void drawEraserLine(const std::shared_ptr<ZDRWBSocketSendLineData> &line);
    void drawQuestionImage(const QString &url, std::function<void(const QImage &image)> completion);
    void resolveImage(const ZDRWBSocketSendImageData &image);
    void zoomImage(const ZDRWBSocketSendImageData &image);
    void drawText(const ZDRWBSocketSendTextData &text, std::function<void()> completion = {});
    QLabel *textInOld(const ZDRWBSocketSendTextData &text) const;
    void cleanScreen();
    // ZDRWBTutorViewDelegate
    void onBeginMove(QPointF point) override;
    void onMovedLine(QPointF point) override;
    void onSendLine(const QList<QPointF> &points) override;
    void mouseEntered() override;
    void mouseExited() override;
    void setCursorEraser();
    void setCursorArrow();

    // ---- tool palette
    void onColorBtnClick(ZDRLeftButton *button) override;
    void onLineBtnClick(ZDRLeftButton *button) override;
    void onPenBtnClick(bool selected) override;
    void onEraseBtnClick(bool selected) override;
    void onImageBtnClick() override;
    void toolViewControllerClickedMenuButton(ZDRTutorToolViewController *controller, QPushButton *button) override;
    void toolViewControllerDidDisappear(ZDRTutorToolViewController *controller) override;
    void showToolView(const QStringList &imageNames, const QString &title, QWidget *anchor, qint64 type);
    static QString getColorHexStringWithName(qint64 tag);
    static double getLineWidthWithName(qint64 tag);
    QStringList colorImageNames();
    QStringList fontImageNames();

    // ---- image upload
    void uploadPicWithProgress(const QByteArray &data);
    void startUploadImage();
    void uploadImageComplete();

    // ---- audio and video: the lesson's audio/video controller runs the tiles
    ZDRLessonAvController *avController() const { return m_av; }
    QLabel *localBgImageView() { return m_av->localBgImageView(); }
    QLabel *remoteBgImageView() { return m_av->remoteBgImageView(); }
    void stopZegoConnect() { m_av->stopZegoConnect(); }

    // ---- state, for the lesson session and for tests
    std::shared_ptr<ZDRWBConnectionInfoModel> connInfoModel() const { return m_session->connInfoModel(); }
    qint64 canvasId() const { return m_board->canvasId(); }
    QString currentImageId() const { return m_currentImageId; }
    QString colorHexString() const { return m_colorHexString; }
    const QStringList &rolesDataSource() const { return m_session->rolesDataSource(); }
    bool showNetNotify() const { return m_session->showNetNotify(); }
    bool isUploadingImage() const { return m_isUploadingImage; }
    double serverWidth() const { return m_session->serverWidth(); }
    double serverHeight() const { return m_session->serverHeight(); }
    bool teacherVideoEnable() const { return m_av->teacherVideoEnable(); }
    bool receivedRomoteVideo() const { return m_av->receivedRomoteVideo(); }
    bool localTeacherVideoEnable() const { return m_av->localTeacherVideoEnable(); }
    bool localStudentVideoEnable() const { return m_av->localStudentVideoEnable(); }
    int showCameraPermissionTipCount() const { return m_av->showCameraPermissionTipCount(); }
    double scaleValue() const { return m_board->scaleValue(); }
    bool isTeacherInClass() const { return m_session->isTeacherInClass(); }
    bool classIsBegin() const { return m_session->classIsBegin(); }
    bool isAlertShow() const { return m_session->isAlertShow(); }
    bool isUseZego() const { return m_av->isUseZego(); }
    void setIsUseZegoForTesting(bool v) { m_av->setIsUseZegoForTesting(v); }
    bool isShowReconnectTip() const { return m_session->isShowReconnectTip(); }
    bool isCacheCompleted() const { return m_session->isCacheCompleted(); }
    QString roomID() const { return m_av->roomID(); }
    QString streamID() const { return m_av->streamID(); }
    QList<Record> wbCacheDrawArray() const { return m_board->wbCacheDrawArray(); }
    QList<Record> wbTempDrawArray() const { return m_board->wbTempDrawArray(); }
    QList<Record> cachedRecords(qint64 canvasId) const { return m_board->cachedRecords(canvasId); }
    QList<QLabel *> wbTextArray() const;

    ZDRSpinnerView *loadingIndicator();
    QWidget *rightContainer() const { return m_rightContainer; }
    ZDRLeftView *leftContainer() const { return m_leftContainer; }
    ZDRTutorBottomView *bottomContainer() const { return m_bottomContainer; }
    ZDRTutorTimeView *timeView() const { return m_timeView; }
    ZDRVideoView *remoteVideoView() const { return m_av->remoteVideoView(); }
    ZDRVideoView *localVideoView() const { return m_av->localVideoView(); }
    ZDRWBImageView *questionImage() const { return m_questionImage; }
    ZDRTeacherComingView *teacherComingView() const { return m_teacherComingView; }
    ZDRQuestionImageBackgroudView *questionImageBackgroundView() const { return m_questionImageBackgroundView; }
    QRectF questionImageBackgroundFrame() const { return m_boardFrame; }
    ZDRWBView *wbView() const { return m_wbView; }
    QPushButton *networkQualityButton();
    QPushButton *hotlineButton() const { return m_hotlineButton; }
    ZDRTutorToolViewController *toolViewController() const { return m_toolViewController; }

    // ---- test seams
    void setPresenterForTesting(Presenter presenter) { m_presenter = std::move(presenter); }
    // Milliseconds that stand for one second of the lesson's delays (offline alert, cursor rect).
    void setSecondMsForTesting(double ms)
    {
        m_secondMs = ms;
        m_session->setSecondMsForTesting(ms);
    }
    void setBackingScaleForTesting(std::optional<qint64> s) { m_board->setBackingScaleForTesting(s); }
    // Answers the file chooser: a path, or nothing for cancel.
    void setOpenPanelForTesting(std::function<std::optional<QString>()> chooser) { m_openPanel = std::move(chooser); }
    bool hasPendingDelayedCalls() const { return m_session->hasPendingDelayedCalls(); }
    // Replaces the connection checker that prepareTutor() asks with the preorder id.
    void setEntryCheckForTesting(std::function<void(const QString &preorderId)> check)
    {
        m_session->setEntryCheckForTesting(std::move(check));
    }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutSubviews();
    void connectSession();
    void notice(const QString &title, const QString &image, double seconds);
    void applyHistory(const std::optional<ZDRError> &failure);
    void showUploadFailure();
    void openImageChooser();

    Presenter m_presenter;
    double m_secondMs = 1000;
    std::function<std::optional<QString>()> m_openPanel;
    ZDRLessonSession *m_session = nullptr;
    bool m_loaded = false;
    bool m_appeared = false;
    QPointer<QWidget> m_filteredWindow;

    QPointer<ZDRSpinnerView> m_loadingIndicator;
    QWidget *m_rightContainer = nullptr;
    ZDRLeftView *m_leftContainer = nullptr;
    ZDRTutorBottomView *m_bottomContainer = nullptr;
    QStringList m_colorImageNames;
    ZDRTutorTimeView *m_timeView = nullptr;
    QString m_currentImageId;
    std::optional<QList<QPointer<QLabel>>> m_wbTextArray;
    QPointer<ZDRWBImageView> m_questionImage;
    QString m_colorHexString = QStringLiteral("#000000");
    QPointer<ZDRTeacherComingView> m_teacherComingView;
    bool m_isUploadingImage = false;
    QString m_courseID;
    QPointer<ZDRQuestionImageBackgroudView> m_questionImageBackgroundView;
    QRectF m_boardFrame;
    QPointer<ZDRWBView> m_wbView;
    QPointer<QPushButton> m_networkQualityButton;

    QPushButton *m_hotlineButton = nullptr;
    QWidget *m_separator = nullptr;
    QPointer<ZDRTutorToolViewController> m_toolViewController;
    ZDRWBImageLoader *m_imageLoader = nullptr;
    ZDRWBBoardDocument *m_board = nullptr;
    ZDRLessonAvController *m_av = nullptr;
};
