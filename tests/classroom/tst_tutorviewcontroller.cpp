// The lesson controller offscreen: layout, the session's events, the whiteboard's records and
// drawing, the palette's effects, the image upload and the audio/video reactions. The service is
// the development service on loopback; the whiteboard socket is pointed at a closed port, so that
// every frame the controller hands over goes nowhere; the audio/video engine is the fake.

#include "LessonTestSupport.h"

#include "classroom/ZDRImageChooser.h"
#include "classroom/ZDRTutorBottomView.h"
#include "classroom/ZDRTutorTimeView.h"
#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/video/ZDRAgoraManager.h"
#include "classroom/video/ZDRTutorVideoView.h"
#include "classroom/video/ZDRVideoView.h"
#include "classroom/whiteboard/ZDRLeftButton.h"
#include "classroom/whiteboard/ZDRLeftView.h"
#include "classroom/whiteboard/ZDRWBHistoryReader.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBView.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/RtcEngine.h"
#include "platform/Screen.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/ZDRToastWindowController.h"
#include "base/ZDRViewControllerHelper.h"
#include "support/MainLoopWatchdog.h"
#include "support/ModalAlerts.h"

#include <QDir>
#include <QScopeGuard>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
// Serializes an element to compact JSON text, the form a history item carries in its "message"
// field.
QString json(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// Builds a "line" element on a canvas, with each point as an {x, y} object. A width of
// std::nullopt leaves out the "width" key, so tests can show the width the controller falls back
// on: 2 in a replay, 8 live.
QJsonObject lineElement(qint64 canvas, const QList<QPointF> &points, std::optional<double> width = 6,
                        const QString &color = u"#FF0000"_s, bool eraser = false)
{
    QJsonArray pts;
    for (const QPointF &p : points)
        pts.append(QJsonObject{{"x"_L1, p.x()}, {"y"_L1, p.y()}});
    QJsonObject line{{"eraser"_L1, eraser}, {"color"_L1, color}, {"points"_L1, pts}};
    // The key is written only when a width is given; an absent key and a present one are different
    // inputs to the controller.
    if (width)
        line.insert("width"_L1, *width);
    return {{"type"_L1, "line"_L1}, {"canvas_id"_L1, canvas}, {"line"_L1, line}};
}

// Builds a "txt" element whose rectangle is fixed at y 20, 200 by 40, with only x variable. A
// second element with the same id and another x can then show that an existing label moves.
QJsonObject textElement(qint64 canvas, const QString &id, const QString &text, double fontSize, double x = 10)
{
    return {{"type"_L1, "txt"_L1},
            {"canvas_id"_L1, canvas},
            {"txt"_L1, QJsonObject{{"txt_id"_L1, id}, {"text"_L1, text}, {"fontsize"_L1, fontSize}, {"color"_L1, "#333333"_L1},
                                   {"rect"_L1, QJsonObject{{"x"_L1, x}, {"y"_L1, 20}, {"w"_L1, 200}, {"h"_L1, 40}}}}}};
}

// Builds an "image" element with a 400 by 300 rectangle at the origin and no rotation. Only its
// id, URL and canvas vary between calls.
QJsonObject imageElement(qint64 canvas, const QString &id, const QString &url)
{
    return {{"type"_L1, "image"_L1},
            {"canvas_id"_L1, canvas},
            {"image"_L1, QJsonObject{{"image_id"_L1, id}, {"url"_L1, url}, {"rotation"_L1, 0},
                                     {"rect"_L1, QJsonObject{{"x"_L1, 0}, {"y"_L1, 0}, {"w"_L1, 400}, {"h"_L1, 300}}}}}};
}

// Wraps items in the history envelope with meta.status 0. An empty protocol omits "data_protocol",
// which historyIsReplayedAndHeldMessagesFollow uses to feed the packet form instead of the default
// "tcp".
QJsonObject history(const QJsonArray &items, const QString &protocol = u"tcp"_s)
{
    QJsonObject o{{"meta"_L1, QJsonObject{{"status"_L1, 0}}}, {"data"_L1, QJsonObject{{"items"_L1, items}}}};
    if (!protocol.isEmpty())
        o.insert("data_protocol"_L1, protocol);
    return o;
}
} // namespace

// QFETCH needs both types known to the meta-type system, because they are used as QTest data
// columns below.
Q_DECLARE_METATYPE(devservice::Script)
Q_DECLARE_METATYPE(platform::RtcDevice)

class TestTutorViewController : public QObject
{
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    // Set by startLessonService in initTestCase and kept for the whole run. init does not reset
    // it, so a test that sets the status to 0 sets it back to 2 before it ends.
    platform::FakeReachability *reachability = nullptr;
    // Written by the engine factory each time an engine is made.
    // leavingWithoutAChannelLeavesTheEngineAlone clears it to nullptr and checks that it stays
    // null, which proves no engine was created.
    platform::FakeRtcEngine *rtc = nullptr;
    // The controller under test. open() rebuilds it, so calling enter() a second time inside one
    // test destroys the previous controller.
    std::unique_ptr<ZDRTutorViewController> c;
    // Records every alert, toast and notice the controller presents. modalAnswer chooses which
    // button index the recorded modal answers with, and clearing shown.shown limits later
    // comparisons to what follows.
    RecordingPresenter shown;
    // The connection record that the entry check hands over, rebuilt in init so that each test
    // gets a fresh port.
    std::shared_ptr<ZDRWBConnectionInfoModel> record;
    // Names of the two observed notifications, in the order they were posted; init clears the
    // list.
    QStringList posted;

    // A controller whose entry check answered with the record (the socket goes nowhere).
    void open()
    {
        c = std::make_unique<ZDRTutorViewController>();
        c->setPresenterForTesting(shown.presenter());
        c->setSecondMsForTesting(1);
        c->setCourseID(u"9001"_s);
        c->setEntryCheckForTesting([this](const QString &) { c->onWBPrepareInfoSuccess(record); });
        c->resize(1440, 855);
        c->viewDidLoad();
        c->show();
    }
    // Drives the socket callbacks in the order a lesson opens: join channel, "join_ack", then
    // "ready_ack". readyCode lets a test enter with the teacher absent, and both acks default to a
    // canvas of 1600 by 900.
    void enter(const QJsonObject &joinAck = {{"code"_L1, 0}, {"canvas_width"_L1, 1600}, {"canvas_height"_L1, 900}},
               qint64 readyCode = 0)
    {
        open();
        c->onWBSocketJoinChannel(u"555"_s);
        c->onWBSocketDidJoinAck(joinAck);
        QJsonObject ready{{"code"_L1, readyCode}, {"canvas_width"_L1, 1600}, {"canvas_height"_L1, 900}};
        c->onWBSocketDidReadyAck(ready);
    }
    // The history request starts on "ready_ack". The wait returns once the replay has finished, so
    // later live elements are drawn and not held.
    void enterAndReplay()
    {
        enter();
        QTRY_VERIFY(c->isCacheCompleted());
    }
    // Feeds one element as if the socket had just received it.
    void live(const QJsonObject &element) { c->drawByMessage(element); }

    // Reads the socket manager singleton, which outlives each controller; it is used before and
    // after the rejoin timeout.
    static bool socketManagerReconnects() { return ZDRWBSocketManager::ZDRWBSocketManagerInstance()->isReconnectRunning(); }

private slots:
    // Runs once. The engine factory and the two notification observers stay installed for every
    // test, and each observer appends the name it was registered under to posted.
    void initTestCase()
    {
        QVERIFY(startLessonService(service, reachability));
        platform::RtcEngine::setFactoryForTesting([this](const QString &, platform::RtcEngineDelegate *d) {
            auto e = std::make_unique<platform::FakeRtcEngine>(d);
            rtc = e.get();
            return e;
        });
        for (const char *name : {kZDRTutorClassEndNotificationName, kZDRClassClosedNotificationName})
            platform::NotificationCenter::defaultCenter().addObserver(QLatin1String(name), this,
                                                                      [this, name](const QVariant &) { posted << QLatin1String(name); });
    }

    // Runs before each test. Listening on an ephemeral loopback port and then closing it yields a
    // port where nothing listens, so the whiteboard socket's connection attempts fail. The service
    // is reset and its endpoints registered again, which removes routes and scripts added by the
    // previous test.
    void init()
    {
        ZDRAgoraManager::resetForTesting();
        ZDRAgoraManager::defaultManager();
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        record = std::make_shared<ZDRWBConnectionInfoModel>();
        record->host = u"127.0.0.1"_s;
        record->port = port;
        record->ownId = 42;
        record->teacherId = 7;
        record->tutorRecordId = 555;
        shown = {};
        posted.clear();
        service->reset();
        devservice::registerAllEndpoints(*service);
    }

    // Disconnects only while the socket manager's delegate is still this controller's session. A
    // test that left the lesson has already cleared that delegate, as closeButtonAsksBeforeLeaving
    // checks.
    void cleanup()
    {
        if (c && ZDRWBSocketManager::ZDRWBSocketManagerInstance()->delegate() == c->session())
            ZDRWBSocketManager::ZDRWBSocketManagerInstance()->LogicDisconnectTeacher();
        c.reset();
    }

    // ---------------------------------------------------------------- layout and people online

    void boardKeepsTheCanvasShape_data()
    {
        // Canvas width and height units, plus the frame that boardFrame is expected to return for
        // a 1440 by 877 area.
        QTest::addColumn<double>("cw");
        QTest::addColumn<double>("ch");
        QTest::addColumn<QRectF>("frame");
        // 16:9 is width-bound: 1180 wide gives 1180 × 9 / 16 = 663.75 high, centred in 755 so that
        // y = 20 + (755 − 663.75) / 2 = 65.625.
        QTest::newRow("16:9 is wider than the free space") << 16.0 << 9.0 << QRectF(80, 65.625, 1180, 663.75);
        // 4:3 is height-bound: 755 high gives 755 × 4 / 3 ≈ 1006.67 wide, centred horizontally as
        // the x expression spells out.
        QTest::newRow("4:3 is narrower") << 4.0 << 3.0 << QRectF(60 + (1440 - 1006.6666666 - 220) / 2, 20, 1006.6666666, 755);
    }
    void boardKeepsTheCanvasShape()
    {
        QFETCH(double, cw);
        QFETCH(double, ch);
        QFETCH(QRectF, frame);
        // boardFrame is static, so the layout arithmetic is tested without a window. The
        // comparison allows 0.01 because the 4:3 width does not divide evenly.
        const QRectF got = ZDRTutorViewController::boardFrame(QSizeF(1440, 877), 22, cw, ch);
        QVERIFY2(qAbs(got.x() - frame.x()) < 0.01 && qAbs(got.y() - frame.y()) < 0.01
                     && qAbs(got.width() - frame.width()) < 0.01 && qAbs(got.height() - frame.height()) < 0.01,
                 qPrintable(u"%1,%2 %3x%4"_s.arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())));
    }

    // Without a canvas size, "join_ack" leaves 16 by 9 units for the frame. The scale still comes
    // from the 1600-wide canvas that enter()'s "ready_ack" carries: 1180 / 1600 = 0.7375.
    void joinAckWithoutCanvasSizeIsSixteenByNine()
    {
        enter({{"code"_L1, 0}});
        QCOMPARE(c->serverWidth(), 16.0);
        QCOMPARE(c->serverHeight(), 9.0);
        QCOMPARE(c->questionImageBackgroundFrame().width(), 1180.0);
        QCOMPARE(c->questionImageBackgroundFrame().height(), 663.75);
        QCOMPARE(c->scaleValue(), 1180.0 / 1600);
        QVERIFY(!c->leftContainer()->isHidden());
        QVERIFY(!c->questionImageBackgroundView()->isHidden());
    }

    // The stroke view always draws with the board's scale: without a canvas size in "ready_ack"
    // the board keeps one board point per canvas unit, and the pupil's strokes keep their width.
    void strokeViewTakesTheBoardScale_data()
    {
        // Whether "ready_ack" carries the canvas size, the display's backing scale, and the board
        // scale expected as a result.
        QTest::addColumn<bool>("canvasInReady");
        QTest::addColumn<qint64>("pix");
        QTest::addColumn<double>("scale");
        QTest::newRow("canvas 1600, scale 1") << true << qint64(1) << 1180.0 / 1600;
        QTest::newRow("canvas 1600, scale 2") << true << qint64(2) << 1180.0 / 800;
        // With backing scale 3 the canvas is 1600 / 3 points, taken as the whole number 533, so
        // the scale is 1180 / 533.
        QTest::newRow("canvas 1600, scale 3") << true << qint64(3) << 1180.0 / 533; // 1600 / 3, whole
        QTest::newRow("no canvas, scale 1") << false << qint64(1) << 1.0;
        QTest::newRow("no canvas, scale 2") << false << qint64(2) << 1.0;
    }
    void strokeViewTakesTheBoardScale()
    {
        QFETCH(bool, canvasInReady);
        QFETCH(qint64, pix);
        QFETCH(double, scale);
        // A history without a recorded "ready", so that only "ready_ack" sets the scale.
        service->route("GET", u"/wb/tutor/whiteboard_cache*"_s, [](const devservice::RecordedRequest &) {
            return devservice::Reply::json(history({}));
        });
        open();
        // The backing scale has to be set before "join_ack", because the acks compute the scale
        // from it.
        c->setBackingScaleForTesting(pix);
        c->onWBSocketDidJoinAck({{"code"_L1, 0}});
        QJsonObject ready{{"code"_L1, 0}};
        if (canvasInReady) {
            ready.insert("canvas_width"_L1, 1600);
            ready.insert("canvas_height"_L1, 900);
        }
        c->onWBSocketDidReadyAck(ready);
        QTRY_VERIFY(c->isCacheCompleted());
        QCOMPARE(c->scaleValue(), scale);
        // The board view draws at the controller's scale divided by the backing scale. For
        // example, with backing scale 2 it draws at 1180 / 800 / 2 = 0.7375.
        QCOMPARE(c->wbView()->scaleValue(), scale / double(pix));
        ZDRWBView *board = c->wbView();
        // A press, a hand-built move and a release make one stroke. The move is built by hand so
        // that it carries the held left button.
        QTest::mousePress(board, Qt::LeftButton, {}, QPoint(100, 50));
        QMouseEvent move(QEvent::MouseMove, QPointF(140, 50), board->mapToGlobal(QPointF(140, 50)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(board, &move);
        QTest::mouseRelease(board, Qt::LeftButton, {}, QPoint(140, 50));
        QVERIFY(!board->pathArray().isEmpty());
        // The pen's width of 8 is scaled the same way, so with backing scale 1 it is 8 × 0.7375 =
        // 5.9.
        QCOMPARE(board->pathArray().last().width, 8 * scale / double(pix));
        // The stroke is cached under canvas 1, the canvas the board starts on in this test.
        const auto cached = std::dynamic_pointer_cast<ZDRWBSocketSendLineData>(c->cachedRecords(1).last());
        QVERIFY(cached);
        QCOMPARE(cached->width, 8 * scale / double(pix));
        // On the wire where the pointer went on the board, whatever the screen's scale.
        QCOMPARE(cached->pointsArray.first(), QPointF(100, 50));
        QCOMPARE(cached->pointsArray.last(), QPointF(140, 50));
    }

    void peopleOnlineNameTheOthers()
    {
        open();
        QJsonArray roles;
        // Five roles arrive, and the expected list holds three names, so STUDENT and TEACHER add
        // none.
        for (const char *r : {"PARENTS", "MANAGER", "STUDENT", "TEACHER", "PLANNER"})
            roles.append(QJsonObject{{"role"_L1, QLatin1String(r)}});
        c->reloadWithArray(roles);
        QCOMPARE(c->rolesDataSource(), (QStringList{u"家长"_s, u"学管师"_s, u"咨询师"_s}));
        // A role already listed and a role with no name both leave the count at three.
        c->addWithRole(u"PARENTS"_s);
        c->addWithRole(u"VISITOR"_s);
        QCOMPARE(c->rolesDataSource().size(), 3);
        c->removeWithRole(u"MANAGER"_s);
        QCOMPARE(c->rolesDataSource(), (QStringList{u"家长"_s, u"咨询师"_s}));
        // The bottom container's button count is checked after a removal, which shows that it does
        // not follow the role list.
        QCOMPARE(c->bottomContainer()->buttons().size(), 3);
    }

    // ---------------------------------------------------------------- leaving

    void closeButtonAsksBeforeLeaving()
    {
        enter();
        // The recorded modal answers with index 1, the second of the two buttons, so the pupil
        // stays and nothing is posted.
        shown.modalAnswer = 1; // "取消"
        c->closeApplication();
        QCOMPARE(shown.contents().last(), u"课程马上开始, 您确定要离开吗 ?"_s);
        QCOMPARE(shown.shown.last().buttons, (QStringList{u"确定"_s, u"取消"_s}));
        QVERIFY(!c->isAlertShow());
        QVERIFY(posted.isEmpty());
        QVERIFY(c->remoteVideoView());

        // After the class has begun, the same button shows a different question. Answering 0
        // leaves: the clock stops, the tiles go, the engine leaves its channel, and both
        // singletons lose their delegates.
        c->onWBSocketDidClassBegin({});
        shown.modalAnswer = 0;
        c->closeApplication();
        QCOMPARE(shown.contents().last(), u"正在上课, 您确定要离开吗 ?"_s);
        QCOMPARE(posted, QStringList{QLatin1String(kZDRClassClosedNotificationName)});
        QVERIFY(!c->timeView()->isRunning());
        QVERIFY(!c->remoteVideoView()); // tiles gone with the channel
        QVERIFY(rtc->calls.contains(u"leaveChannel"_s));
        QVERIFY(!ZDRAgoraManager::defaultManager()->isJoinedAgora());
        QVERIFY(ZDRNetworkingManager::ZDRNetManagerInstance()->delegate() == nullptr);
        QVERIFY(ZDRWBSocketManager::ZDRWBSocketManagerInstance()->delegate() == nullptr);
    }

    // The real alert window: Enter at its filled button and Escape both keep the pupil in the lesson.
    void keysOnTheLeaveConfirmStay_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }
    void keysOnTheLeaveConfirmStay()
    {
        QFETCH(int, key);
        enter();
        c->onWBSocketDidClassBegin({});
        // The modal is routed through the real alert window, so that key handling on it is
        // exercised. The answer is mapped from the button's tag.
        auto presenter = shown.presenter();
        presenter.modal = [this](const QString &title, const QString &content, const QString &image,
                                 const QStringList &buttons, std::function<void(int)> answer) {
            ZDRViewControllerHelper::showModalAlertWithTitle(c.get(), title, content, image, buttons,
                                                             [answer](QPushButton *, int tag) { answer(tag); });
        };
        c->setPresenterForTesting(presenter);
        QString filled;
        // This runs when the alert window opens. It notes which button is filled, then sends the
        // key to the focused widget, or to the window when no widget has focus.
        whenModalOpens(c.get(), [&](ZDRToastWindowController *w) {
            filled = filledButton(w) ? filledButton(w)->text() : QString();
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key(key));
        });
        c->closeApplication();
        // The filled button is the second of the two buttons, the same one that index 1 chose in
        // closeButtonAsksBeforeLeaving.
        QCOMPARE(filled, u"取消"_s);
        QVERIFY(!c->isAlertShow());
        QVERIFY(posted.isEmpty());
        QVERIFY(c->timeView()->isRunning());
        QVERIFY(c->remoteVideoView());
    }

    void entryFailuresEndInLeaving_data()
    {
        // The refusal map handed to the error callback, with the expected modal title and content.
        QTest::addColumn<QVariantMap>("refusal");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::newRow("202") << QVariantMap{{u"code"_s, 202}} << u"账户余额不足"_s << u"请充值后再来辅导"_s;
        // Code 300 with an empty "msg" yields an empty title, while the content comes from
        // "submsg".
        QTest::newRow("300 with the server's message")
            << QVariantMap{{u"code"_s, 300}, {u"msg"_s, QString()}, {u"submsg"_s, u"服务器说"_s}} << QString() << u"服务器说"_s;
        QTest::newRow("204") << QVariantMap{{u"code"_s, 204}, {u"msg"_s, u"老师刚被其他同学抢走了"_s}, {u"submsg"_s, u"选老师要眼疾手快"_s}}
                             << u"老师刚被其他同学抢走了"_s << u"选老师要眼疾手快"_s;
        // The negative codes are the entry checker's own failures. An empty "submsg" is expected
        // as a null content.
        QTest::newRow("the checker's transport failure")
            << QVariantMap{{u"code"_s, -1}, {u"msg"_s, u"网络异常, 请检查网络"_s}, {u"submsg"_s, u""_s}}
            << u"网络异常, 请检查网络"_s << QString();
        QTest::newRow("the checker's unusable reply")
            << QVariantMap{{u"code"_s, -2}, {u"msg"_s, u"网络异常, 请检查网络"_s}, {u"submsg"_s, u""_s}}
            << u"网络异常, 请检查网络"_s << QString();
    }
    void entryFailuresEndInLeaving()
    {
        QFETCH(QVariantMap, refusal);
        QFETCH(QString, title);
        QFETCH(QString, content);
        open();
        // Every row expects exactly one modal, the same image key, and a closed notification;
        // recorded modals answer 0 by default here.
        c->onWBPrepareInfoError(refusal);
        QCOMPARE(shown.titles(u"modal"_s), QStringList{title});
        QCOMPARE(shown.contents(), QStringList{content});
        QCOMPARE(shown.shown.last().image, u"进入课堂失败"_s);
        QCOMPARE(posted, QStringList{QLatin1String(kZDRClassClosedNotificationName)});
    }

    void codesWithoutAlertKeepTheLoadingState()
    {
        open();
        // Code 999 shows nothing and keeps the loading indicator running.
        c->onWBPrepareInfoError({{u"code"_s, 999}});
        QVERIFY(shown.shown.isEmpty());
        QVERIFY(c->loadingIndicator()->isAnimating());
        // With an empty course id, prepareTutor itself refuses with a modal.
        c->setCourseID(QString());
        c->prepareTutor(QString());
        QCOMPARE(shown.titles(u"modal"_s), QStringList{u"进入失败"_s});
    }

    // ---------------------------------------------------------------- session

    void lessonClockStartsFromTheServerTimes_data()
    {
        // Server begin and current times, expected here in milliseconds: 61000 − 1000 = 60000 ms
        // shows as 00:01:00.
        QTest::addColumn<double>("begin");
        QTest::addColumn<double>("current");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a lesson under way") << 1000.0 << 61000.0 << true << u"00:01:00"_s;
        // A begin time of 0 means the class has not begun, so the clock does not run.
        QTest::newRow("not begun") << 0.0 << 61000.0 << false << u"00:00:00"_s;
        // A current time earlier than the begin time runs the clock but shows zero rather than a
        // negative time.
        QTest::newRow("clock behind") << 61000.0 << 1000.0 << true << u"00:00:00"_s;
    }
    void lessonClockStartsFromTheServerTimes()
    {
        QFETCH(double, begin);
        QFETCH(double, current);
        QFETCH(bool, running);
        QFETCH(QString, shown);
        open();
        QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        // The time view's clock is fixed, so the label depends only on the server times and not on
        // how long the test takes.
        c->timeView()->setClockForTesting([&] { return now; });
        c->onWBSocketDidJoinAck({{"code"_L1, 0}, {"begin_time"_L1, begin}, {"current_time"_L1, current}});
        QCOMPARE(c->timeView()->isRunning(), running);
        QCOMPARE(c->classIsBegin(), running);
        c->timeView()->updateTime();
        QCOMPARE(c->timeView()->timeLabel()->text(), shown);
        if (running) {
            // A begin event while the clock is already running restarts it, so the label returns
            // to zero.
            c->onWBSocketDidClassBegin({}); // a second begin restarts from zero
            c->timeView()->updateTime();
            QCOMPARE(c->timeView()->timeLabel()->text(), u"00:00:00"_s);
        }
    }

    void teacherArrivalIsGreetedOnce()
    {
        // Entering with the teacher-absent code shows the waiting view and marks the teacher as
        // not in class.
        enter({{"code"_L1, 0}, {"canvas_width"_L1, 1600}, {"canvas_height"_L1, 900}},
              ZDRTutorViewController::kTeacherAbsentCode);
        QVERIFY(!c->teacherComingView()->isHidden());
        QVERIFY(!c->isTeacherInClass());
        const QJsonObject ready{{"code"_L1, 0}, {"role"_L1, "TEACHER"_L1}};
        // A "ready" from the TEACHER role hides the waiting view and shows a 1.5-second notice.
        // The repeat call checks that the notice is not shown again.
        c->onWBSocketDidReady(ready);
        QVERIFY(c->teacherComingView()->isHidden());
        QCOMPARE(shown.titles(u"notice"_s), QStringList{u"老师已进入课堂"_s});
        QCOMPARE(shown.shown.last().seconds, 1.5);
        c->onWBSocketDidReady(ready);
        QCOMPARE(shown.titles(u"notice"_s).size(), 1);
    }

    void notifyCodes_data()
    {
        // The notify body, with the notices and modal contents expected from it and whether the
        // teacher is still counted as present.
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<QStringList>("modals");
        QTest::addColumn<bool>("teacherStays");
        // Code 1 compares "message" with the record's teacherId of 7: "8" changes nothing, while
        // "7" marks the teacher as gone.
        QTest::newRow("1 for another teacher") << QJsonObject{{"code"_L1, 1}, {"role"_L1, "TEACHER"_L1}, {"message"_L1, "8"_L1}}
                                               << QStringList() << QStringList() << true;
        QTest::newRow("1 for the teacher") << QJsonObject{{"code"_L1, 1}, {"role"_L1, "TEACHER"_L1}, {"message"_L1, "7"_L1}}
                                           << QStringList{u"老师掉线了，请耐心等待~"_s} << QStringList() << false;
        // Codes 2, 6 and 14 are expected to show nothing.
        for (int code : {2, 6, 14})
            QTest::addRow("%d does nothing", code) << QJsonObject{{"code"_L1, code}} << QStringList() << QStringList() << true;
        QTest::newRow("4") << QJsonObject{{"code"_L1, 4}} << QStringList{u"课程还剩五分钟"_s} << QStringList() << true;
        QTest::newRow("13") << QJsonObject{{"code"_L1, 13}} << QStringList{u"课程还剩五分钟"_s} << QStringList() << true;
        QTest::newRow("5") << QJsonObject{{"code"_L1, 5}} << QStringList() << QStringList{u"连接超时"_s} << true;
        QTest::newRow("7") << QJsonObject{{"code"_L1, 7}} << QStringList()
                           << QStringList{u"您的账号已在别处登录，进入了该课堂！"_s} << true;
    }
    void notifyCodes()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QStringList, notices);
        QFETCH(QStringList, modals);
        QFETCH(bool, teacherStays);
        enter();
        // What enter() showed is cleared, so each comparison covers only the notify's own effect;
        // -1 is set as in the other tests that only look at what is shown.
        shown.shown.clear();
        shown.modalAnswer = -1;
        c->onWBSocketDidNotify(body);
        QCOMPARE(shown.titles(u"notice"_s), notices);
        QCOMPARE(shown.contents(), modals);
        QCOMPARE(c->isTeacherInClass(), teacherStays);
    }

    void lessonOverPostsTheEndBeforeTheAlert()
    {
        enter();
        shown.modalAnswer = 0;
        // Code 3 posts the end notification before the closed notification, and the answered modal
        // triggers the second one.
        c->onWBSocketDidNotify({{"code"_L1, 3}});
        QCOMPARE(shown.contents(), QStringList{u"课程已结束，即将退出上课页面"_s});
        QCOMPARE(posted, (QStringList{QLatin1String(kZDRTutorClassEndNotificationName),
                                      QLatin1String(kZDRClassClosedNotificationName)}));
    }

    void networkDownShowsTheOfflineAlertLater()
    {
        enter();
        shown.modalAnswer = -1;
        // Status 0 shows the reconnecting toast and schedules the offline alert, but the board is
        // not put into its reconnecting state.
        c->resolveNetStatus(0);
        QCOMPARE(shown.titles(u"toast"_s), QStringList{u"正在重连中..."_s});
        // The board stays open: what the pupil draws meanwhile is kept for the connection's return.
        QVERIFY(!c->wbView()->isReconnecting());
        QVERIFY(c->hasPendingDelayedCalls());
        QVERIFY(!c->showNetNotify());
        QTRY_COMPARE(shown.contents(), QStringList{u"重连失败，请检查网络！"_s}); // 30 + 5 "seconds" of 1 ms

        // Back before the alert: the pending alert is cancelled.
        enter();
        shown.modalAnswer = -1;
        shown.shown.clear();
        c->resolveNetStatus(0);
        QVERIFY(c->hasPendingDelayedCalls());
        // Status 2 cancels the pending alert. Because the socket went away in the meantime, a full
        // reconnect starts, so the cache is no longer complete.
        c->resolveNetStatus(2);
        QVERIFY(!c->hasPendingDelayedCalls());
        QVERIFY(!c->isCacheCompleted()); // a full reconnect replays the history again
        // Waiting 50 ms is longer than the 35 ms the cancelled alert would have taken.
        QTest::qWait(50);
        QVERIFY(shown.contents().isEmpty());
    }

    void receiveTimeoutWhileDownAlertsAtOnce()
    {
        enter();
        shown.modalAnswer = -1;
        reachability->setStatus(0);
        shown.shown.clear();
        // While reachability reads as down, a receive timeout raises the offline alert at once
        // rather than scheduling it.
        c->onCheckReceiveDataTimeout();
        QCOMPARE(shown.contents(), QStringList{u"重连失败，请检查网络！"_s});
        QVERIFY(c->showNetNotify());
        // Restored because init does not reset reachability between tests.
        reachability->setStatus(2);
    }

    // A connection the socket reports gone is reconnected even while reachability reads as down;
    // the reconnect time over without the lesson back, the offline alert, whose button leaves.
    void reconnectGivenUpShowsTheOfflineAlert()
    {
        enter();
        shown.modalAnswer = 0;
        reachability->setStatus(0); // an offline alert on its way
        shown.shown.clear();
        // The disconnect arrives while reachability is down, yet it still starts the socket
        // manager's reconnect and cancels the delayed alert.
        c->onWBSocketDidDisconnect();
        reachability->setStatus(2);
        QCOMPARE(shown.titles(u"toast"_s), QStringList{u"正在重连中..."_s});
        QVERIFY(shown.contents().isEmpty());
        QVERIFY(!c->hasPendingDelayedCalls()); // the reconnect's own time decides now
        QVERIFY(socketManagerReconnects());
        // This stands for the reconnect time running out: the offline alert appears, its answer 0
        // posts the closed notification, and the reconnect stops.
        c->onWBLogicRejoinTimeout();
        QCOMPARE(shown.contents(), QStringList{u"重连失败，请检查网络！"_s});
        QCOMPARE(posted, QStringList{QLatin1String(kZDRClassClosedNotificationName)});
        QVERIFY(!socketManagerReconnects());
    }

    // Once a lesson-ending alert is up, nothing but the pupil's answer acts: no reconnect, no
    // second alert, no delayed alert.
    void endingAlertIsTheLastWord_data()
    {
        // The cause to trigger and the one alert content expected from it.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("content");
        QTest::newRow("class over") << u"class_over"_s << u"课程已结束，即将退出上课页面"_s;
        QTest::newRow("notify 3") << u"notify:3"_s << u"课程已结束，即将退出上课页面"_s;
        QTest::newRow("notify 5") << u"notify:5"_s << u"连接超时"_s;
        QTest::newRow("notify 7") << u"notify:7"_s << u"您的账号已在别处登录，进入了该课堂！"_s;
        QTest::newRow("offline") << u"offline"_s << u"重连失败，请检查网络！"_s;
    }
    void endingAlertIsTheLastWord()
    {
        QFETCH(QString, cause);
        QFETCH(QString, content);
        enter();
        shown.modalAnswer = -1;
        shown.shown.clear();
        // This sets up both a pending offline alert and a full reconnect, so the ending alert has
        // both of them to suppress.
        c->resolveNetStatus(0); // an offline alert on its way
        QVERIFY(c->hasPendingDelayedCalls());
        c->resolveNetStatus(2); // back, but the socket is gone: a full reconnect
        shown.shown.clear();
        if (cause == "class_over"_L1) {
            c->onWBSocketDidClassEnd({{"code"_L1, 0}});
        } else if (cause == "offline"_L1) {
            reachability->setStatus(0);
            c->onCheckReceiveDataTimeout();
            reachability->setStatus(2);
        } else {
            // mid(7) removes the seven characters of "notify:", leaving the code number.
            c->onWBSocketDidNotify({{"code"_L1, cause.mid(7).toInt()}});
        }
        QCOMPARE(shown.contents(), QStringList{content});
        // Everything that would act meanwhile.
        c->resolveNetStatus(0);
        c->onCheckReceiveDataTimeout();
        c->resolveNetStatus(2);
        c->onWBConnectTimeout();
        c->onWBSocketDidClassEnd({{"code"_L1, 0}});
        c->onWBSocketDidNotify({{"code"_L1, 5}});
        c->closeApplication();
        QVERIFY(!c->hasPendingDelayedCalls());
        QCOMPARE(shown.contents(), QStringList{content});
        QVERIFY(shown.titles(u"toast"_s).isEmpty());
    }

    // A lesson that never joined the channel leaves without making the audio/video engine.
    void leavingWithoutAChannelLeavesTheEngineAlone()
    {
        // A fresh manager and a null rtc mean that any engine created from here on would set rtc
        // through the factory.
        ZDRAgoraManager::resetForTesting();
        rtc = nullptr;
        open(); // the record is handed over; no "join_ack" ever comes
        // Leaving posts the closed notification, while rtc stays null.
        c->leaveAction();
        QCOMPARE(posted, QStringList{QLatin1String(kZDRClassClosedNotificationName)});
        c.reset();
        QVERIFY(!rtc);

        c = std::make_unique<ZDRTutorViewController>();
        c->setPresenterForTesting(shown.presenter());
        // This entry check never answers, so no record reaches the controller.
        c->setEntryCheckForTesting([](const QString &) {}); // no answer: no connection handed over
        c->setCourseID(u"9002"_s);
        c->viewDidLoad();
        // Destroying the controller without leaving still posts a closed notification, which
        // brings the list to two entries.
        c.reset(); // dropped without leaving
        QVERIFY(!rtc);
        QCOMPARE(posted.size(), 2);
    }

    // ---------------------------------------------------------------- whiteboard

    void historyIsReplayedAndHeldMessagesFollow()
    {
        // The three items are a "message_ack", a packet whose message is a width-less line on
        // canvas 2, and a plain message on canvas −1.
        QJsonArray items{
            QJsonObject{{"timestamp"_L1, 1}, {"value"_L1, QJsonObject{{"action"_L1, "message_ack"_L1}}}},
            QJsonObject{{"timestamp"_L1, 2},
                        {"value"_L1, QJsonObject{{"action"_L1, "message"_L1},
                                                 {"message"_L1, QJsonArray{QJsonObject{{"begin_id"_L1, 5}, {"end_id"_L1, 5}, {"packet_id"_L1, 5},
                                                                                       {"sender_id"_L1, "7"_L1},
                                                                                       {"message"_L1, json(lineElement(2, {{0, 0}, {100, 100}}, std::nullopt))}}}}}}},
            QJsonObject{{"timestamp"_L1, 3}, {"value"_L1, QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, json(lineElement(-1, {{1, 1}, {2, 2}}))}}}},
        };
        const QJsonObject reply = history(items, QString()); // no "data_protocol": the packet form
        service->route("GET", u"/wb/tutor/whiteboard_cache*"_s, [reply](const devservice::RecordedRequest &) {
            return devservice::Reply::json(reply);
        });
        // The 100 ms delay keeps the history in flight, so the live line below has to be held.
        service->script(u"/wb/tutor/whiteboard_cache555/cache/"_s, devservice::Script::delay(100));
        enter();
        QVERIFY(!c->isCacheCompleted());
        live(lineElement(2, {{10, 10}, {20, 20}}));
        QCOMPARE(c->wbTempDrawArray().size(), 1); // held, not drawn
        QVERIFY(c->wbView()->pathArray().isEmpty());
        QTRY_VERIFY(c->isCacheCompleted());
        // The replay switches the board to canvas 2, the only usable canvas in the history; the
        // canvas −1 line adds no path.
        QCOMPARE(c->canvasId(), 2);
        const auto paths = c->wbView()->pathArray();
        // Two paths result: the replayed line and the held live line drawn after it.
        QCOMPARE(paths.size(), 2);
        const double k = 1180.0 / 1600;
        // 2 × 0.7375 = 1.475.
        QCOMPARE(paths.at(0).width, 2 * k);             // the replay's default width
        QCOMPARE(paths.at(0).path.last(), QPointF(100 * k, 100 * k));
        QVERIFY(c->wbTempDrawArray().isEmpty());
    }

    // The teacher's stroke that arrives while the history is on its way, and that the server
    // recorded before it answered, is drawn once, where the history has it.
    void heldMessagesTheHistoryHoldsAreDrawnOnce()
    {
        const QJsonObject before = lineElement(1, {{0, 0}, {100, 100}});
        const QJsonObject sent = lineElement(1, {{10, 10}, {20, 20}});
        QJsonArray items;
        // The history also records the stroke that arrives live, so drawing it twice would show as
        // a fourth path.
        for (const QJsonObject &e : {before, sent})
            items.append(QJsonObject{{"timestamp"_L1, 1}, {"value"_L1, QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, json(e)}}}});
        const QJsonObject reply = history(items);
        service->route("GET", u"/wb/tutor/whiteboard_cache*"_s, [reply](const devservice::RecordedRequest &) {
            return devservice::Reply::json(reply);
        });
        service->script(u"/wb/tutor/whiteboard_cache555/cache/"_s, devservice::Script::delay(100));
        enter();
        live(sent);
        live(lineElement(1, {{30, 30}, {40, 40}}));
        QTRY_VERIFY(c->isCacheCompleted());
        const double k = 1180.0 / 1600;
        QList<QPointF> lastPoints;
        for (const auto &path : c->wbView()->pathArray())
            lastPoints << path.path.last();
        // The expected order is the history first, then the one live stroke the history did not
        // hold.
        QCOMPARE(lastPoints, (QList<QPointF>{{100 * k, 100 * k}, {20 * k, 20 * k}, {40 * k, 40 * k}}));
    }

    // A long lesson's history, near the largest the client takes: every element is replayed, and the main loop is never
    // held beyond what tells a frame from a freeze while it is read and replayed.
    void aLongHistoryIsReplayedWithoutFreezing()
    {
        QJsonArray items;
        QList<QPointF> points;
        // Each stroke has 40 points, and 7200 of them make a body of more than 6 MiB.
        for (int i = 0; i < 40; ++i)
            points.append(QPointF(i, 2 * i));
        // Canvases cycle 1, 2, 3, so canvas 3 receives the 7200 / 3 = 2400 strokes where i % 3 ==
        // 2.
        constexpr int kStrokes = 7200;
        for (int i = 0; i < kStrokes; ++i) {
            items.append(QJsonObject{{"timestamp"_L1, i},
                                     {"value"_L1, QJsonObject{{"action"_L1, "message"_L1},
                                                              {"message"_L1, json(lineElement(1 + i % 3, points))}}}});
        }
        // Written out once here, so that the service's own work stays out of the measurement.
        const QByteArray body = QJsonDocument(history(items)).toJson(QJsonDocument::Compact);
        QVERIFY(body.size() > 6 * 1024 * 1024);
        // The body has to stay under the networking manager's reply budget for this URL, or it
        // would be refused before any replay began.
        QVERIFY(body.size() < ZDRNetworkingManager::replyBudgetFor(QUrl(u"/wb/tutor/whiteboard_cache555/cache/"_s)).maxBytes);
        service->route("GET", u"/wb/tutor/whiteboard_cache*"_s, [body](const devservice::RecordedRequest &) {
            return devservice::Reply::text(body, "application/json");
        });
        enter();
        // Created after enter(), so it measures the loop turns spent reading and replaying, and
        // the 60-second timeout allows for slow machines.
        MainLoopWatchdog watchdog;
        QTRY_VERIFY_WITH_TIMEOUT(c->isCacheCompleted(), 60000);
        QCOMPARE_LT(watchdog.longestTurnMs(), MainLoopWatchdog::kFreezeMs);
        QCOMPARE(c->wbCacheDrawArray().size(), kStrokes);
        QCOMPARE(c->cachedRecords(3).size(), kStrokes / 3);
        // The last item's timestamp, 7199, shows that the final stroke was replayed as well.
        QCOMPARE(c->wbCacheDrawArray().last()->timestamp, double(kStrokes - 1));
    }

    void historyFailureKeepsTheLessonGoing_data()
    {
        QTest::addColumn<devservice::Script>("script");
        // One row fails at the transport; the other answers 200 with a non-zero status in the
        // envelope.
        QTest::newRow("server error") << devservice::Script::serverError();
        QTest::newRow("refused in the envelope") << devservice::Script::objectStatus(5);
    }
    void historyFailureKeepsTheLessonGoing()
    {
        QFETCH(devservice::Script, script);
        service->script(u"/wb/tutor/whiteboard_cache555/cache/"_s, script);
        enter();
        live(lineElement(1, {{10, 10}, {20, 20}})); // held while the history is on its way
        // Either failure still completes the cache and shows a notice, and the held live line is
        // drawn and cached.
        QTRY_VERIFY(c->isCacheCompleted());
        QCOMPARE(shown.titles(u"notice"_s).last(), u"课堂数据同步失败~"_s);
        QCOMPARE(c->wbView()->pathArray().size(), 1);
        QCOMPARE(c->cachedRecords(1).size(), 1);
    }

    void liveLinesTakeTheLiveDefaultWidth_data()
    {
        QTest::addColumn<std::optional<double>>("width");
        // A width of 0.5 and a missing width are both expected to draw at 8 board units.
        QTest::newRow("half a point") << std::optional<double>(0.5);
        QTest::newRow("absent") << std::optional<double>();
    }
    void liveLinesTakeTheLiveDefaultWidth()
    {
        QFETCH(std::optional<double>, width);
        service->route("GET", u"/wb/tutor/whiteboard_cache*"_s, [](const devservice::RecordedRequest &) {
            return devservice::Reply::json(history({}));
        });
        enterAndReplay();
        live(lineElement(1, {{0, 0}, {10, 10}}, width));
        // The canvas −1 line and the "size" element draw nothing and leave the canvas at 1.
        live(lineElement(-1, {{0, 0}, {10, 10}}));
        live(QJsonObject{{"type"_L1, "size"_L1}, {"canvas_id"_L1, 4}});
        QCOMPARE(c->wbView()->pathArray().size(), 1);
        // 8 × 0.7375 = 5.9.
        QCOMPARE(c->wbView()->pathArray().first().width, 8 * 1180.0 / 1600);
        QCOMPARE(c->canvasId(), 1);
    }

    // The teacher's canvas changed size within the history: the replay's own records follow its
    // recorded "ready"s, while what arrives live between the replay's steps takes the scale the
    // whole history leaves, as it would after a replay in one go.
    void liveElementsDuringTheReplayTakeTheScaleItLeaves()
    {
        const auto ready = [](double w, double h) {
            return QJsonObject{{"timestamp"_L1, 0},
                               {"value"_L1, QJsonObject{{"action"_L1, "ready"_L1}, {"canvas_width"_L1, w}, {"canvas_height"_L1, h}}}};
        };
        const auto message = [](const QJsonObject &element) {
            return QJsonObject{{"timestamp"_L1, 1}, {"value"_L1, QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, json(element)}}}};
        };
        // The history's first "ready" sets an 800-wide canvas for the two lines; its last "ready"
        // sets 1600.
        const QJsonObject reply = history({ready(800, 450), message(lineElement(1, {{10, 10}, {20, 20}})),
                                           message(lineElement(1, {{30, 30}, {40, 40}})), ready(1600, 900)});
        service->route("GET", u"/wb/tutor/whiteboard_cache*"_s, [reply](const devservice::RecordedRequest &) {
            return devservice::Reply::json(reply);
        });
        // With a slice of 0 ms, each replay step takes its own loop turn, which leaves room for a
        // live element in between.
        ZDRWBHistoryReader::setSliceMsForTesting(0); // a step per turn of the loop
        // The guard restores the slice even when a check below returns early.
        const auto restore = qScopeGuard([] { ZDRWBHistoryReader::setSliceMsForTesting(ZDRWBHistoryReader::kSliceMs); });
        enter();
        // Looks at every turn of the loop until the replay has begun, then sends a live element.
        bool sent = false;
        // The watcher re-queues itself once per turn until the replay has drawn something, then
        // sends one live line and stops.
        std::function<void()> watch = [&] {
            if (c->isCacheCompleted())
                return;
            if (!c->wbCacheDrawArray().isEmpty()) {
                live(lineElement(1, {{100, 100}, {200, 100}}));
                sent = true;
                return;
            }
            QTimer::singleShot(0, c.get(), watch);
        };
        QTimer::singleShot(0, c.get(), watch);
        QTRY_VERIFY(c->isCacheCompleted());
        QVERIFY2(sent, "the replay ended before a live element could come between its steps");
        // 1180 / 1600 = 0.7375 is the scale the whole history leaves, and 1180 / 800 = 1.475 is
        // the scale the recorded lines were taken at.
        const double now = 1180.0 / 1600, recorded = 1180.0 / 800;
        QCOMPARE(c->scaleValue(), now);
        QCOMPARE(c->wbView()->scaleValue(), now);
        const auto records = c->cachedRecords(1);
        // The cache holds three records: the two replayed lines and the one live line.
        QCOMPARE(records.size(), 3);
        const QList<QPointF> firstPoints{QPointF(10 * recorded, 10 * recorded), QPointF(30 * recorded, 30 * recorded),
                                         QPointF(100 * now, 100 * now)};
        for (qsizetype i = 0; i < records.size(); ++i) {
            const auto line = std::dynamic_pointer_cast<ZDRWBSocketSendLineData>(records.at(i));
            QVERIFY(line);
            // Cached points are in board points: the replayed lines carry the recorded scale,
            // while the live line carries the final one.
            QCOMPARE(line->pointsArray.first(), firstPoints.at(i));
        }
    }

    void canvasSwitchRedrawsFromTheCache()
    {
        service->route("GET", u"/wb/tutor/whiteboard_cache*"_s, [](const devservice::RecordedRequest &) {
            return devservice::Reply::json(history({}));
        });
        enterAndReplay();
        // A line on another canvas switches the board to that canvas.
        live(lineElement(3, {{0, 0}, {10, 10}}, 6, u"#00FF00"_s)); // to canvas 3
        QCOMPARE(c->canvasId(), 3);
        live(lineElement(1, {{0, 0}, {20, 20}}));
        live(textElement(1, u"4"_s, u"一"_s, 20));
        QCOMPARE(c->canvasId(), 1);
        QCOMPARE(c->wbView()->pathArray().size(), 1);
        // The text switches back to canvas 3, which is redrawn from its cache: the green line,
        // then the new text as the only label.
        live(textElement(3, u"5"_s, u"三"_s, 20));
        QCOMPARE(c->canvasId(), 3);
        QCOMPARE(c->wbView()->pathArray().size(), 1);
        QCOMPARE(c->wbView()->pathArray().first().color, QColor(0, 255, 0));
        QCOMPARE(c->wbTextArray().size(), 1);
        QCOMPARE(c->wbTextArray().first()->text(), u"三"_s);
    }

    // A canvas turned to hands its lines to the board in runs; what the board then holds is what
    // drawing each record in turn gives: the same strokes in the same order, texts and clears in
    // their places (a clear inside a run, a text at a run's edge), the last line with points as
    // the received line.
    void canvasSwitchDrawsAsRecordByRecord()
    {
        service->route("GET", u"/wb/tutor/whiteboard_cache*"_s, [](const devservice::RecordedRequest &) {
            return devservice::Reply::json(history({}));
        });
        enterAndReplay();
        const QStringList colors{u"#FF0000"_s, u"#00FF00"_s, QString(), u"#0000FF"_s};
        const auto lines = [&](int from, int count) {
            for (int i = from; i < from + count; ++i)
                live(lineElement(3, {{double(i % 50), 1}, {2, double(i % 40)}}, 2 + i % 5, colors.at(i % 4), i % 9 == 8));
        };
        live(lineElement(3, {{0, 0}, {5, 5}})); // to canvas 3
        lines(0, 300);
        live(QJsonObject{{"type"_L1, "operation"_L1}, {"canvas_id"_L1, 3}, {"operation"_L1, 1}});
        lines(300, 255);
        live(textElement(3, u"1"_s, u"一"_s, 20));
        lines(555, 40);
        live(textElement(3, u"2"_s, u"二"_s, 20));
        live(lineElement(3, {{9, 9}, {30, 30}}, 6, u"#123456"_s));
        // A line with no points adds no path.
        live(lineElement(3, {}));
        live(lineElement(1, {{0, 0}, {1, 1}}));
        QCOMPARE(c->canvasId(), 1);

        // A text on canvas 3 switches back and redraws the canvas from its cache in runs.
        live(textElement(3, u"3"_s, u"三"_s, 20)); // back to canvas 3, at once
        const QList<ZDRWBViewModel> turned = c->wbView()->pathArray();
        const auto turnedLine = c->wbView()->receiveLineData();
        const qsizetype turnedTexts = c->wbTextArray().size();
        c->cleanScreen();
        // The reference is built by drawing each cached record in turn on a cleared screen.
        for (const auto &r : c->cachedRecords(3))
            c->drawWithData(r);
        const QList<ZDRWBViewModel> one = c->wbView()->pathArray();
        // 255 + 40 + 1 = 296 paths: the lines after the clear plus the #123456 line.
        QCOMPARE(turned.size(), 255 + 40 + 1);
        QCOMPARE(turned.size(), one.size());
        for (qsizetype i = 0; i < one.size(); ++i) {
            QCOMPARE(turned.at(i).color, one.at(i).color);
            QCOMPARE(turned.at(i).width, one.at(i).width);
            QCOMPARE(turned.at(i).path, one.at(i).path);
        }
        QVERIFY(turnedLine);
        // Both ways leave the same record as the board's received line, which is the last line
        // that had points.
        QCOMPARE(turnedLine, c->wbView()->receiveLineData());
        QCOMPARE(turnedLine->color, u"#123456"_s);
        QCOMPARE(turnedTexts, c->wbTextArray().size());
        // The texts are those with ids "1", "2" and "3".
        QCOMPARE(turnedTexts, 3);
    }

    // The replay caches its records in one pass: each canvas's list as records added one by one
    // leave it, a canvas's later image replacing its earlier one.
    void replayCachesAsRecordByRecord()
    {
        open();
        using Line = ZDRWBSocketSendLineData;
        using Image = ZDRWBSocketSendImageData;
        const auto line = [](qint64 canvas, double x) {
            return std::make_shared<Line>(QList<QPointF>{{x, 0}, {x, 5}}, u"#000000"_s, 2, false, canvas);
        };
        const auto image = [](qint64 canvas, const QString &id) {
            return std::make_shared<Image>(id, u"http://127.0.0.1:1/"_s + id, ZDRWBRect{}, 0, canvas);
        };
        // The list mixes three canvases, three images, a null record and a later image on canvas
        // 1.
        const QList<ZDRTutorViewController::Record> records{line(1, 1), line(1, 2), image(1, u"a"_s), line(2, 3),
                                                             image(2, u"b"_s), line(1, 4), image(1, u"c"_s), nullptr,
                                                             line(5, 5), line(1, 6)};
        c->addDrawDataToCacheDic(records);
        // Canvas 1 keeps its lines in order, and image "c" takes the place where it was added
        // while image "a" is dropped. The null record is skipped.
        const QList<ZDRTutorViewController::Record> one{records.at(0), records.at(1), records.at(5), records.at(6),
                                                        records.at(9)};
        QCOMPARE(c->cachedRecords(1), one);
        QCOMPARE(c->cachedRecords(2), (QList<ZDRTutorViewController::Record>{records.at(3), records.at(4)}));
        QCOMPARE(c->cachedRecords(5), QList<ZDRTutorViewController::Record>{records.at(8)});
    }

    void textsImagesAndClears()
    {
        service->route("GET", u"/wb/tutor/whiteboard_cache*"_s, [](const devservice::RecordedRequest &) {
            return devservice::Reply::json(history({}));
        });
        enterAndReplay();
        live(textElement(1, u"9"_s, u"旧"_s, 20));
        // The first label's font size is taken before the same id arrives again with size 40.
        const int fontSize = c->wbTextArray().first()->font().pixelSize();
        live(textElement(1, u"9"_s, u"新"_s, 40, 100));
        QCOMPARE(c->wbTextArray().size(), 1);
        QCOMPARE(c->wbTextArray().first()->text(), u"新"_s);
        QCOMPARE(c->wbTextArray().first()->font().pixelSize(), fontSize); // its font stays
        // round(100 × 0.7375) = round(73.75) = 74.
        QCOMPARE(c->wbTextArray().first()->x(), qRound(100 * 1180.0 / 1600));
        live(textElement(1, u"abc"_s, u"零"_s, 20));
        live(textElement(1, u"xyz"_s, u"也是零"_s, 20));
        // Ids "abc" and "xyz" both land on one label, which, together with id "9", makes two
        // labels.
        QCOMPARE(c->wbTextArray().size(), 2); // ids that are not numbers share one label
        // A text wider than its rectangle stays on its line, whole: no second line cut in half.
        const QString wide = u"已知三角形ABC中，角A等于六十度，求BC的长度"_s;
        live(textElement(1, u"10"_s, wide, 20));
        QLabel *label = c->wbTextArray().last();
        QCOMPARE(label->text(), wide);
        QVERIFY(!label->wordWrap());
        // The label is at least as wide as its text's advance and one line tall, with wrapping
        // off.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(wide));
        QVERIFY(label->height() >= label->fontMetrics().height());

        live(imageElement(1, u"a"_s, u"http://127.0.0.1:1/a.png"_s));
        live(imageElement(1, u"b"_s, u"http://127.0.0.1:1/b.png"_s));
        int images = 0;
        for (const auto &r : c->cachedRecords(1))
            images += r->type == "image"_L1;
        // A second image on the same canvas replaces the first in the cache, leaving one image
        // record.
        QCOMPARE(images, 1);

        live(lineElement(1, {{0, 0}, {30, 30}}));
        live(QJsonObject{{"type"_L1, "operation"_L1}, {"canvas_id"_L1, 1}, {"operation"_L1, 1}});
        QVERIFY(c->wbView()->pathArray().isEmpty());
        QVERIFY(c->wbTextArray().isEmpty());
        QVERIFY(c->questionImage()); // the image view is not cleared
        // The canvas 2 line switches away, and the last line switches back and redraws canvas 1
        // from its cache.
        live(lineElement(1, {{5, 5}, {6, 6}}));
        live(lineElement(2, {{5, 5}, {6, 6}}));
        live(lineElement(1, {{7, 7}, {8, 8}}));
        QCOMPARE(c->wbView()->pathArray().size(), 2); // only what came after the clear
        QCOMPARE(c->wbTextArray().size(), 0);
    }

    void pupilStrokesGoOutInCanvasUnits()
    {
        service->route("GET", u"/wb/tutor/whiteboard_cache*"_s, [](const devservice::RecordedRequest &) {
            return devservice::Reply::json(history({}));
        });
        open();
        c->setBackingScaleForTesting(2);
        c->onWBSocketDidJoinAck({{"code"_L1, 0}, {"canvas_width"_L1, 1600}, {"canvas_height"_L1, 900}});
        c->onWBSocketDidReadyAck({{"code"_L1, 0}, {"canvas_width"_L1, 1600}, {"canvas_height"_L1, 900}});
        QTRY_VERIFY(c->isCacheCompleted());
        // With backing scale 2 the canvas is 800 points wide, so k = 1180 / 800 = 1.475 and the
        // board view draws at k / 2.
        const double k = 1180.0 / 800; // the canvas is 800 points wide on a display of scale 2
        QCOMPARE(c->scaleValue(), k);
        QCOMPARE(c->wbView()->scaleValue(), k / 2);
        live(lineElement(1, {{100, 50}, {200, 50}}));
        // 100 × 0.7375 = 73.75 and 50 × 0.7375 = 36.875.
        QCOMPARE(c->wbView()->pathArray().first().path.first(), QPointF(100 * k / 2, 50 * k / 2));

        // The eraser with tool width 8 goes out 80 wide and white.
        c->onEraseBtnClick(true);
        c->onBeginMove(QPointF(100, 50));
        c->onMovedLine(QPointF(110, 50));
        const auto &stroke = ZDRWBSocketManager::ZDRWBSocketManagerInstance()->stroke();
        // The eraser goes out ten times the tool width, in white, with the eraser flag set.
        QCOMPARE(stroke.lineWidth(), 80.0f);
        QCOMPARE(stroke.colorHexString(), u"#FFFFFF"_s);
        QVERIFY(stroke.eraser());
        c->onSendLine({QPointF(100, 50), QPointF(110, 50)});
        const auto cached = std::dynamic_pointer_cast<ZDRWBSocketSendLineData>(c->cachedRecords(1).last());
        QVERIFY(cached);
        // The cached width is 80 × 0.7375 = 59, while the points stay in board points.
        QCOMPARE(cached->width, 80 * k / 2);
        QCOMPARE(cached->pointsArray.first(), QPointF(100, 50));
    }

    // ---------------------------------------------------------------- palette

    void paletteChoicesReachTheBoard()
    {
        enter();
        // The width palette is 128 wide, and its second choice sets width 16 and marks the second
        // icon as selected.
        c->onLineBtnClick(c->leftContainer()->lineWidthBtn());
        QCOMPARE(c->toolViewController()->width(), 128);
        c->toolViewController()->buttonAction(c->toolViewController()->choiceButtons().at(1));
        QCOMPARE(c->wbView()->lineWidth(), 16.0);
        QCOMPARE(c->fontImageNames(), (QStringList{u"zdr_widththin_line"_s, u"zdr_widther_line_sel"_s, u"zdr_widthest_line"_s}));

        QTest::mouseClick(c->leftContainer()->colorBtn(), Qt::LeftButton);
        // While the colour palette is open, the button shows its pressed icon.
        QCOMPARE(c->leftContainer()->colorBtn()->imageName(), u"zdr_color_blk_down"_s);
        QTRY_VERIFY(c->toolViewController());
        QCOMPARE(c->toolViewController()->width(), 251);
        // The fourth choice is #FF6820; the button then takes that colour's icon and is no longer
        // selected.
        c->toolViewController()->buttonAction(c->toolViewController()->choiceButtons().at(3));
        QCOMPARE(c->colorHexString(), u"#FF6820"_s);
        QCOMPARE(c->wbView()->lineColor(), QColor(0xFF, 0x68, 0x20));
        QCOMPARE(c->leftContainer()->colorBtn()->imageName(), u"zdr_color_ora"_s);
        QVERIFY(!c->leftContainer()->colorBtn()->selected());

        // Closed without a choice: the colour stays, the plain icon comes back.
        QTest::mouseClick(c->leftContainer()->colorBtn(), Qt::LeftButton);
        QTRY_VERIFY(c->toolViewController());
        // Dismissing the palette without a choice keeps the colour and the colour's plain icon.
        c->toolViewController()->dismiss();
        QCOMPARE(c->colorHexString(), u"#FF6820"_s);
        QCOMPARE(c->leftContainer()->colorBtn()->imageName(), u"zdr_color_ora"_s);
        QVERIFY(!c->leftContainer()->colorBtn()->selected());

        // The pen back from the eraser: drawing, no eraser.
        c->onEraseBtnClick(true);
        // The pen after the eraser draws without erasing, and turning the pen off stops drawing.
        c->onPenBtnClick(true);
        QVERIFY(c->wbView()->isEnableDraw());
        QVERIFY(!c->wbView()->isEraser());
        c->onPenBtnClick(false);
        QVERIFY(!c->wbView()->isEnableDraw());
    }

    // ---------------------------------------------------------------- image upload

    void uploadSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sent");
        // 5 MiB = 5 × 1024 × 1024 bytes is accepted, and one byte more is refused.
        QTest::newRow("exactly 5 MiB") << qint64(5242880) << true;
        QTest::newRow("one byte more") << qint64(5242881) << false;
    }
    void uploadSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, sent);
        enter();
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(QByteArray(size, 'x'));
        file.flush();
        // The open panel is replaced, so the click uploads the temporary file without showing a
        // chooser.
        c->setOpenPanelForTesting([&]() -> std::optional<QString> { return file.fileName(); });
        c->onImageBtnClick();
        if (sent) {
            QVERIFY(c->isUploadingImage());
            // A second click while the first upload runs sends no second request.
            c->onImageBtnClick(); // ignored while uploading
            QTRY_VERIFY(!c->isUploadingImage());
            const auto requests = service->requestsTo(u"/wb/tutor/image_upload"_s);
            QCOMPARE(requests.size(), 1);
            const auto *pic = requests.first().part("pic");
            QVERIFY(pic);
            QCOMPARE(pic->data.size(), size);
            // The part is sent as image/jpeg regardless of the file's contents, together with the
            // tutor record id and platform parameters.
            QCOMPARE(pic->contentType, QByteArray("image/jpeg"));
            QCOMPARE(requests.first().param(u"tutor_id"_s), std::optional<QString>(u"555"_s));
            QCOMPARE(requests.first().param(u"platform"_s), std::optional<QString>(u"mac"_s));
            QVERIFY(c->currentImageId().toLongLong() > 1'600'000'000);
            // The uploaded picture is not drawn on the local image view.
            QVERIFY(c->questionImage()->image().isNull()); // nothing drawn locally
        } else {
            QCOMPARE(shown.contents(), QStringList{u"选择图片大于5M，请重新选择图片"_s});
            QVERIFY(service->requestsTo(u"/wb/tutor/image_upload"_s).isEmpty());
            QVERIFY(!c->isAlertShow());
        }
    }

    // The chooser is a sheet inside the lesson window, and it has closed before any alert about
    // the chosen file; cancelling it ends the upload without a word.
    void imageChooserClosesBeforeTheAlert_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("a file over 5 MiB") << true;
        QTest::newRow("cancelled") << false;
    }
    void imageChooserClosesBeforeTheAlert()
    {
        QFETCH(bool, accept);
        enter();
        QTemporaryFile file(QDir::tempPath() + u"/XXXXXX.png"_s);
        QVERIFY(file.open());
        // One byte over the limit, so choosing this file raises the size alert.
        file.write(QByteArray(ZDRTutorViewController::kMaxUploadBytes + 1, 'x'));
        file.close();

        QPointer<ZDRImageChooser> chooser;
        bool chooserShownAtAlert = false;
        ZDRTutorViewController::Presenter p = shown.presenter();
        // This wraps the recording modal so that it notes whether the chooser was still visible
        // when the alert was raised.
        p.modal = [&, modal = p.modal](const QString &t, const QString &m, const QString &i, const QStringList &b,
                                       std::function<void(int)> answer) {
            chooserShownAtAlert = chooser && chooser->isVisible();
            modal(t, m, i, b, std::move(answer));
        };
        c->setPresenterForTesting(p);
        c->onImageBtnClick();
        // The chooser is looked up among the lesson window's children, and the wait lasts until it
        // is visible.
        QTRY_VERIFY((chooser = c->window()->findChild<ZDRImageChooser *>()) && chooser->isVisible());
        QCOMPARE(chooser->window(), c->window());
        // The file dialog is embedded in the chooser rather than being a separate window.
        QVERIFY(!chooser->fileDialog()->isWindow());
        if (accept) {
            chooser->fileDialog()->selectFile(file.fileName());
            static_cast<QDialog *>(chooser->fileDialog())->accept(); // QFileDialog hides its accept()
            QCOMPARE(shown.contents(), QStringList{u"选择图片大于5M，请重新选择图片"_s});
            QVERIFY(!chooserShownAtAlert);
        } else {
            chooser->fileDialog()->reject();
            QVERIFY(shown.contents().isEmpty());
        }
        QVERIFY(service->requestsTo(u"/wb/tutor/image_upload"_s).isEmpty());
        // The QPointer becomes null once the chooser is deleted, which shows that it was destroyed
        // after closing.
        QTRY_VERIFY(!chooser); // gone with its close
    }

    void uploadRepliesThatAreNotGood_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        // Replies in array form carry a status record and then a URL record. Here the URL is
        // empty, missing or paired with status 1, and a plain object is also refused.
        QTest::newRow("empty url") << QJsonValue(QJsonArray{QJsonObject{{"status"_L1, 0}}, QJsonObject{{"image_url"_L1, ""_L1}}});
        QTest::newRow("status record only") << QJsonValue(QJsonArray{QJsonObject{{"status"_L1, 0}}});
        QTest::newRow("status 1") << QJsonValue(QJsonArray{QJsonObject{{"status"_L1, 1}}, QJsonObject{{"image_url"_L1, "http://x/y.png"_L1}}});
        QTest::newRow("an object") << QJsonValue(QJsonObject{{"image_url"_L1, "http://x/y.png"_L1}});
    }
    void uploadRepliesThatAreNotGood()
    {
        QFETCH(QJsonValue, reply);
        service->route("POST", u"/wb/tutor/image_upload"_s, [reply](const devservice::RecordedRequest &) {
            return devservice::Reply::json(reply);
        });
        enter();
        // This uploads bytes directly, bypassing the chooser and the size check.
        c->uploadPicWithProgress("png bytes");
        QTRY_VERIFY(!c->isUploadingImage());
        QCOMPARE(shown.titles(u"notice"_s).last(), u"发送图片失败"_s);
        // A failed reply leaves no current image id.
        QVERIFY(c->currentImageId().isEmpty());
    }

    void uploadNeedsTheTeacher()
    {
        enter({{"code"_L1, 0}}, ZDRTutorViewController::kTeacherAbsentCode);
        bool chooserOpened = false;
        // The panel is replaced only to detect whether it opens; with the teacher absent it is
        // expected not to.
        c->setOpenPanelForTesting([&]() -> std::optional<QString> {
            chooserOpened = true;
            return std::nullopt;
        });
        c->onImageBtnClick();
        QVERIFY(!chooserOpened);
        QCOMPARE(shown.titles(u"notice"_s).last(), u"老师进入课堂，才可上传哦"_s);
    }

    // ---------------------------------------------------------------- audio and video

    void joinMutesUntilReadyAck()
    {
        open();
        // Handing over the record again places it in the socket manager, which the join needs for
        // the uid.
        c->onWBPrepareInfoSuccess(record); // the socket manager now holds the record
        c->onWBSocketJoinChannel(u"555"_s);
        QCOMPARE(rtc->joinedChannel, u"555"_s);
        // The join uses the record's own id, 42, as the uid.
        QCOMPARE(rtc->joinedUid, quint64(42));
        rtc->completeJoin();
        QVERIFY(ZDRAgoraManager::defaultManager()->isJoinedAgora());
        // Local audio is muted once, at join completion.
        QCOMPARE(rtc->calls.filter(u"muteLocalAudioStream"_s), QStringList{u"muteLocalAudioStream:1"_s});
        rtc->calls.clear();
        // A repeated join in the same lesson makes no second engine join.
        c->onWBSocketJoinChannel(u"555"_s); // a second join_ack in the same lesson: no new join
        QVERIFY(rtc->calls.filter(u"joinChannel"_s).isEmpty());
        c->onWBSocketDidJoinAck({{"code"_L1, 0}});
        c->onWBSocketDidReadyAck({{"code"_L1, 0}});
        // "ready_ack" unmutes local audio, starts the preview, and binds the local canvas to uid
        // 42.
        QCOMPARE(rtc->calls.filter(u"muteLocalAudioStream"_s), QStringList{u"muteLocalAudioStream:0"_s});
        QVERIFY(rtc->calls.contains(u"startPreview"_s));
        QCOMPARE(rtc->localCanvas.uid, quint64(42));
    }

    void networkWarning_data()
    {
        QTest::addColumn<unsigned>("tx");
        QTest::addColumn<unsigned>("rx");
        QTest::addColumn<bool>("shown");
        // A quality of 3 in both directions shows no warning, while 4 for sending or 5 for
        // receiving shows it.
        QTest::newRow("3, 3") << 3u << 3u << false;
        QTest::newRow("4, 0") << 4u << 0u << true;
        QTest::newRow("0, 5") << 0u << 5u << true;
    }
    void networkWarning()
    {
        QFETCH(unsigned, tx);
        QFETCH(unsigned, rx);
        QFETCH(bool, shown);
        enter();
        // Ratings that arrive before the history has loaded are ignored.
        rtc->delegate()->networkQuality(0, tx, rx);
        QVERIFY(c->networkQualityButton()->isHidden()); // the history is not loaded yet
        QTRY_VERIFY(c->isCacheCompleted());
        rtc->delegate()->networkQuality(0, tx, rx);
        QCOMPARE(!c->networkQualityButton()->isHidden(), shown);
        // Only uid 0 is rated as the local user; a rating for uid 9 leaves the button as it was.
        rtc->delegate()->networkQuality(9, 9, 9); // another user's rating is not ours
        QCOMPARE(!c->networkQualityButton()->isHidden(), shown);
    }

    // A missing microphone or speaker is said on the own tile for the rest of the lesson; a
    // missing camera leaves the tile's placeholder alone.
    void missingDevicesAreSaidOnTheOwnTile_data()
    {
        QTest::addColumn<QList<platform::RtcDevice>>("missing");
        QTest::addColumn<QString>("notice");
        using D = platform::RtcDevice;
        QTest::newRow("camera") << QList<D>{D::Camera} << QString();
        // A missing camera adds nothing to the notice, so camera plus microphone reads the same as
        // microphone alone.
        QTest::newRow("microphone") << QList<D>{D::Camera, D::Microphone} << u"未检测到麦克风"_s;
        QTest::newRow("speaker") << QList<D>{D::Speaker} << u"未检测到扬声器"_s;
        // Either order of speaker and microphone gives the combined text.
        QTest::newRow("both") << QList<D>{D::Speaker, D::Microphone} << u"未检测到麦克风和扬声器"_s;
    }
    void missingDevicesAreSaidOnTheOwnTile()
    {
        QFETCH(QList<platform::RtcDevice>, missing);
        QFETCH(QString, notice);
        enter();
        for (platform::RtcDevice d : missing)
            rtc->delegate()->localDeviceUnavailable(d);
        QCOMPARE(c->localVideoView()->notice(), notice);
        // The own placeholder stays visible in every row.
        QVERIFY(!c->localBgImageView()->isHidden());
    }

    // Media that could not connect on any path is said on the own tile, before any missing
    // device; once connected, the device's text (or none) is back.
    void failedMediaIsSaidOnTheOwnTile()
    {
        enter();
        // The failure text takes precedence over a missing device that arrives later, and once
        // media connects the device's text comes back.
        rtc->delegate()->mediaConnectionFailed(true);
        QCOMPARE(c->localVideoView()->notice(), u"音视频连接失败"_s);
        rtc->delegate()->localDeviceUnavailable(platform::RtcDevice::Speaker);
        QCOMPARE(c->localVideoView()->notice(), u"音视频连接失败"_s);
        rtc->delegate()->mediaConnectionFailed(false);
        QCOMPARE(c->localVideoView()->notice(), u"未检测到扬声器"_s);
    }

    void teacherPictureFollowsTheFlags()
    {
        open();
        c->onWBSocketJoinChannel(u"555"_s);
        c->onWBSocketDidJoinAck({{"code"_L1, 0}});
        c->onWBSocketDidReadyAck({{"code"_L1, 0}});
        auto *d = rtc->delegate();
        // Uid 8 is not the record's teacher, 7, so its video changes nothing.
        d->firstRemoteVideoDecoded(8, {640, 480}, 5); // not the teacher
        QVERIFY(!c->receivedRomoteVideo());
        QVERIFY(!c->remoteBgImageView()->isHidden());
        d->didVideoEnabled(true, 7);
        // The engine draws the picture, then says it was the first.
        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        auto *tile = c->remoteVideoView()->hostView();
        // A frame is rendered before the decode event, matching the order in which the engine
        // reports them.
        tile->renderFrame(picture);
        d->firstRemoteVideoDecoded(7, {640, 480}, 5);
        QVERIFY(c->receivedRomoteVideo());
        QCOMPARE(rtc->remoteCanvas.uid, quint64(7));
        tile->renderFrame(picture);
        QVERIFY(c->remoteBgImageView()->isHidden());
        // Muting shows the placeholder. Unmuting keeps it and clears the tile's picture until a
        // new frame arrives.
        d->didVideoMuted(true, 7); // the teacher turns the camera off
        QVERIFY(!c->remoteBgImageView()->isHidden());
        // Back on: the placeholder stays until a new picture, never showing the old one.
        d->didVideoMuted(false, 7);
        QVERIFY(!c->remoteBgImageView()->isHidden());
        QVERIFY(!tile->hasPicture());
        tile->renderFrame(picture);
        QVERIFY(c->remoteBgImageView()->isHidden());
        // The engine takes the picture away (the server went): the placeholder is back at once.
        tile->renderFrame(QImage());
        QVERIFY(!c->remoteBgImageView()->isHidden());
        tile->renderFrame(picture);
        QVERIFY(c->remoteBgImageView()->isHidden());
        // The pupil hides the teacher's picture.
        QPushButton *camera = c->remoteVideoView()->menuButtonWithTag(1000);
        // Tag 1000 on the remote tile hides the teacher's picture and sets the button's normal
        // icon.
        camera->click();
        QVERIFY(!c->remoteBgImageView()->isHidden());
        QCOMPARE(camera->objectName(), u"zdr_video_camera_normal"_s);
        // The teacher going offline leaves the placeholder visible.
        d->didOfflineOfUid(7, 0);
        QVERIFY(!c->remoteBgImageView()->isHidden());
    }

    void ownCameraSwitchedOffBeforeTheFirstFrameStaysOff()
    {
        enter();
        c->localVideoView()->menuButtonWithTag(1000)->click(); // off
        // The first own frame arrives while the switch is off: video stays muted and the
        // placeholder stays.
        rtc->delegate()->firstLocalVideoFrame({640, 480}, 3);
        QCOMPARE(rtc->calls.filter(u"muteLocalVideoStream"_s).last(), u"muteLocalVideoStream:1"_s);
        QVERIFY(!c->localBgImageView()->isHidden());
        QVERIFY(c->localStudentVideoEnable());
        // Switching the camera on after the first frame unmutes at once and hides the placeholder.
        c->localVideoView()->menuButtonWithTag(1000)->click(); // on: the camera goes out now
        QCOMPARE(rtc->calls.filter(u"muteLocalVideoStream"_s).last(), u"muteLocalVideoStream:0"_s);
        QVERIFY(c->localBgImageView()->isHidden());
    }

    void ownCameraBeforeTheFirstFrameStaysMuted()
    {
        enter();
        QPushButton *camera = c->localVideoView()->menuButtonWithTag(1000);
        camera->click(); // off
        // Off and on again before any frame: video stays muted, the placeholder shows, and the
        // stored flag stays false.
        camera->click(); // on again, before any own frame
        QCOMPARE(rtc->calls.filter(u"muteLocalVideoStream"_s).last(), u"muteLocalVideoStream:1"_s);
        QVERIFY(!c->localBgImageView()->isHidden());
        QCOMPARE(platform::Defaults::standard().boolValue(u"kShowVideoEnableFlag2"_s), false);
        rtc->delegate()->firstLocalVideoFrame({640, 480}, 3);
        QVERIFY(c->localBgImageView()->isHidden());
        // Once the camera shows a picture, the switch's state applies.
        QCOMPARE(rtc->calls.filter(u"muteLocalVideoStream"_s).last(), u"muteLocalVideoStream:0"_s);
        QCOMPARE(platform::Defaults::standard().boolValue(u"kShowVideoEnableFlag2"_s), true);
        // The microphone switch goes straight to the engine.
        c->localVideoView()->menuButtonWithTag(1001)->click();
        QCOMPARE(rtc->calls.filter(u"muteLocalAudioStream"_s).last(), u"muteLocalAudioStream:1"_s);
        // Tag 1002 mutes all remote audio.
        c->localVideoView()->menuButtonWithTag(1002)->click();
        QCOMPARE(rtc->calls.filter(u"muteAllRemoteAudioStreams"_s).last(), u"muteAllRemoteAudioStreams:1"_s);
    }
};

// Creates the application and runs each private slot, repeating every test once for each row of
// its _data function.
QTEST_MAIN(TestTutorViewController)
#include "tst_tutorviewcontroller.moc"
