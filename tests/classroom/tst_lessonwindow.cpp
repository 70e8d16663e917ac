// A whole lesson in the lesson window, offscreen: the development service answers the connection
// check, the history and the upload, its whiteboard server plays the teacher, and the audio/video
// channel is the platform's local engine. With ZDR_SCREENSHOT_DIR set, the window is saved there as a picture.

#include "LessonTestSupport.h"

#include "classroom/ZDRTutorWindow.h"
#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/video/ZDRAgoraManager.h"
#include "classroom/whiteboard/ZDRLeftView.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "classroom/whiteboard/ZDRWBView.h"
#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/WhiteboardServer.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/RtcEngine.h"
#include "platform/Screen.h"
#include "shell/ZDRBaseWebViewController.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {
// The platform's local engine with a record of the calls the lesson makes that matter here.
class RecordingRtcEngine : public platform::RtcEngine
{
public:
    RecordingRtcEngine(std::unique_ptr<platform::RtcEngine> local, QStringList *calls)
        : m_local(std::move(local)), m_calls(calls)
    {
    }
    void setDelegate(platform::RtcEngineDelegate *d) override { m_local->setDelegate(d); }
    int enableVideo() override { return m_local->enableVideo(); }
    int setChannelProfile(int p) override { return m_local->setChannelProfile(p); }
    int setLogFile(const QString &path) override { return m_local->setLogFile(path); }
    int setVideoProfile(int p, bool swap) override { return m_local->setVideoProfile(p, swap); }
    int joinChannel(const QString &token, const QString &channel, const QString &info, quint64 uid,
                    JoinSuccess joinSuccess) override
    {
        *m_calls << u"join:"_s + channel;
        return m_local->joinChannel(token, channel, info, uid, std::move(joinSuccess));
    }
    int leaveChannel() override
    {
        *m_calls << u"leave"_s;
        return m_local->leaveChannel();
    }
    int muteLocalAudioStream(bool mute) override
    {
        *m_calls << u"mic muted:%1"_s.arg(int(mute));
        return m_local->muteLocalAudioStream(mute);
    }
    int muteAllRemoteAudioStreams(bool mute) override { return m_local->muteAllRemoteAudioStreams(mute); }
    int muteLocalVideoStream(bool mute) override { return m_local->muteLocalVideoStream(mute); }
    int setupLocalVideo(const platform::RtcVideoCanvas *c) override { return m_local->setupLocalVideo(c); }
    int setupRemoteVideo(const platform::RtcVideoCanvas *c) override { return m_local->setupRemoteVideo(c); }
    int startPreview() override { return m_local->startPreview(); }
    int stopPreview() override { return m_local->stopPreview(); }

private:
    std::unique_ptr<platform::RtcEngine> m_local;
    QStringList *m_calls;
};

// The timeline entries of the last connection the server accepted, heartbeats left out.
QStringList lastConnection(const WhiteboardServer &s)
{
    const QStringList t = s.timeline();
    const qsizetype open = t.lastIndexOf(u"open"_s);
    QStringList out;
    for (qsizetype i = open; i >= 0 && i < t.size(); ++i) {
        if (t.at(i) != "tcp:heartbeat"_L1 && !t.at(i).startsWith(u"udp:"_s))
            out << t.at(i);
    }
    return out;
}

void drawStroke(ZDRWBView *board, QPoint from, QPoint to)
{
    QTest::mousePress(board, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 10; ++i) {
        const QPoint p = from + (to - from) * i / 10;
        QMouseEvent move(QEvent::MouseMove, p, board->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(board, &move);
    }
    QTest::mouseRelease(board, Qt::LeftButton, {}, to);
}
} // namespace

Q_DECLARE_METATYPE(devservice::Script)

class TestLessonWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    platform::FakeReachability *reachability = nullptr;
    WhiteboardServer *server = nullptr;
    QStringList engineCalls;
    QStringList posted;
    QObject observer;

    // One second of the connection record's heartbeat values; the record asks for a heartbeat
    // every 5 s and a receive time-out of 30 s.
    static constexpr int kRecordSecondMs = 50;

    struct Lesson
    {
        std::unique_ptr<QWidget> window;
        ZDRTutorViewController *c = nullptr;
    };
    Lesson open(const QString &course, RecordingPresenter &shown)
    {
        Lesson l;
        l.window.reset(ZDRTutorViewController::openLessonWindow(course, [&shown](ZDRTutorViewController *c) {
            c->setPresenterForTesting(shown.presenter());
        }));
        l.c = l.window->findChild<ZDRTutorViewController *>();
        return l;
    }
    static QString tutorRecordId(const QString &course) { return QString::number(90000 + course.toLongLong() % 10000); }
    QList<QJsonObject> pupilLines() const { return elementsSent(*server, u"line"_s); }

    static void saveShot(QWidget *window, const QString &name)
    {
        const QString dir = qEnvironmentVariable("ZDR_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            window->grab().save(QDir(dir).filePath(name));
    }

    static QList<QJsonObject> elementsSent(const WhiteboardServer &s, const QString &type)
    {
        QList<QJsonObject> out;
        for (const auto &f : s.frames()) {
            if (f.action() != "message"_L1)
                continue;
            const QJsonValue m = f.json.value("message"_L1);
            QList<QString> texts;
            if (m.isString())
                texts << m.toString();
            for (const QJsonValue &p : m.toArray())
                texts << p.toObject().value("message"_L1).toString();
            for (const QString &t : texts) {
                const QJsonObject e = QJsonDocument::fromJson(t.toUtf8()).object();
                if (e.value("type"_L1).toString() == type)
                    out << e;
            }
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        ZDRAppUtils::setCurrentUserIdProvider([] { return qint64(42); });
        QVERIFY(startLessonService(service, reachability));
        // The local engine, recorded.
        platform::RtcEngine::setFactoryForTesting({});
        auto local = platform::RtcEngine::create(QString(), nullptr);
        auto slot = std::make_shared<std::unique_ptr<platform::RtcEngine>>(std::move(local));
        platform::RtcEngine::setFactoryForTesting([this, slot](const QString &, platform::RtcEngineDelegate *d) {
            auto e = std::make_unique<RecordingRtcEngine>(std::move(*slot), &engineCalls);
            e->setDelegate(d);
            return e;
        });
        ZDRAgoraManager::resetForTesting();
        ZDRAgoraManager::defaultManager();
        ZDRWBSocketManager::Timings t;
        t.connectDelayMs = 0;
        t.receiveCheckPeriodMs = 20;
        t.recordSecondMs = kRecordSecondMs;
        t.reconnectFirstWaitMs = 5;
        t.reconnectMaxWaitMs = 40;
        ZDRWBSocketManager::ZDRWBSocketManagerInstance()->setTimingsForTesting(t);
        server = devservice::classroomWhiteboardServer(*service);
        for (const char *name : {kZDRTutorClassEndNotificationName, kZDRClassClosedNotificationName})
            platform::NotificationCenter::defaultCenter().addObserver(
                QLatin1String(name), &observer, [this, name](const QVariant &) { posted << QLatin1String(name); });
    }

    void init()
    {
        // The last lesson's connection has closed before this one's records start.
        QTRY_VERIFY(!server->hasClient());
        server->options().autoLesson = false;
        server->clearRecords();
        service->reset();
        devservice::registerAllEndpoints(*service);
        engineCalls.clear();
        posted.clear();
        platform::Screen::setBackingScaleFactorForTesting(0);
    }

    // Both roads to a lesson window end in a window that is on screen and painted, framed inside
    // the visible frame, without a zoom button and with its flags settled before the first show.
    void windowOpensOnScreen_data()
    {
        QTest::addColumn<bool>("fromPageHost");
        QTest::newRow("openLessonWindow") << false;
        QTest::newRow("page host") << true;
    }
    void windowOpensOnScreen()
    {
        QFETCH(bool, fromPageHost);
        WhiteboardServer *server = devservice::classroomWhiteboardServer(*this->service);
        server->options().autoLesson = false;
        server->clearRecords();
        const QRect visible = platform::Screen::visibleFrame();

        std::unique_ptr<ZDRBaseWebViewController> host;
        std::unique_ptr<QWidget> opened;
        QPointer<QWidget> window;
        if (fromPageHost) {
            ZDRBaseWebViewController::setTutorViewControllerFactory(&ZDRTutorViewController::tutorViewControllerForCourse);
            host = std::make_unique<ZDRBaseWebViewController>();
            host->showTutorViewController(QJsonObject{{u"course_id"_s, u"9002"_s}});
            window = host->tutorWindowView();
        } else {
            opened.reset(ZDRTutorViewController::openLessonWindow(u"9002"_s));
            window = opened.get();
        }
        QVERIFY(window);
        QVERIFY(qobject_cast<ZDRTutorWindow *>(window.data()));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *c = window->findChild<ZDRTutorViewController *>();
        QVERIFY(c);
        QTRY_VERIFY(c->connInfoModel());
        // The lesson's own start (its first show, its close-button hook) leaves the window mapped.
        QVERIFY(window->isVisible());
        QVERIFY(window->windowHandle()->isExposed());
        QVERIFY(c->isVisible());
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(window->minimumSize(), window->maximumSize());

        // The frame, not the content, is the visible frame; the content loses the frame's height.
        const QRect frame = window->frameGeometry();
        QVERIFY2(visible.contains(frame), qPrintable(u"frame %1,%2 %3x%4"_s.arg(frame.x()).arg(frame.y())
                                                         .arg(frame.width()).arg(frame.height())));
        QCOMPARE(frame, visible);
        QVERIFY(c->titleBarHeight() > 0); // the offscreen platform frames windows too
        QCOMPARE(double(visible.height() - window->height()), c->titleBarHeight());
        QTRY_VERIFY(c->questionImageBackgroundView());
        QVERIFY(c->rect().contains(c->questionImageBackgroundView()->geometry()));
        QTRY_VERIFY(c->isTeacherInClass());
        QVERIFY(!c->localBgImageView()->isHidden());
        saveShot(window, fromPageHost ? u"lesson-window-host.png"_s : u"lesson-window.png"_s);

        RecordingPresenter shown;
        c->setPresenterForTesting(shown.presenter());
        c->leaveAction();
        QVERIFY(!window->isVisible());
        // The goodbye reaches the server before the next lesson starts its records.
        QTRY_VERIFY(server->actions().contains(u"disconnect"_s));
        if (fromPageHost)
            QTRY_VERIFY(!window); // dropped by the page host
    }

    void aWholeLesson()
    {
        // The service's connect information points at its own whiteboard server.
        WhiteboardServer *server = devservice::classroomWhiteboardServer(*this->service);
        server->options().autoLesson = false;
        server->clearRecords();

        RecordingPresenter shown;
        QStringList posted;
        QObject observer;
        for (const char *name : {kZDRTutorClassEndNotificationName, kZDRClassClosedNotificationName})
            platform::NotificationCenter::defaultCenter().addObserver(
                QLatin1String(name), &observer, [&posted, name](const QVariant &) { posted << QLatin1String(name); });

        QTemporaryDir tmp;
        const QString png = tmp.filePath(u"board.png"_s);
        QImage picture(320, 240, QImage::Format_RGB32);
        picture.fill(QColor(0xFF, 0xE8, 0xA0));
        QVERIFY(picture.save(png));

        std::unique_ptr<QWidget> window(ZDRTutorViewController::openLessonWindow(u"9001"_s, [&](ZDRTutorViewController *c) {
            c->setPresenterForTesting(shown.presenter());
            c->setOpenPanelForTesting([png]() -> std::optional<QString> { return png; });
        }));
        QVERIFY(window->isVisible()); // so that its closing at the end can be seen
        auto *c = window->findChild<ZDRTutorViewController *>();
        QVERIFY(c);
        QTRY_VERIFY(c->connInfoModel());
        QVERIFY(!service->requestsTo(devservice::connectInfoPath() + u"9001/connect_info/"_s).isEmpty());
        QCOMPARE(window->windowTitle(), u"Zandoro1对1"_s);

        // connect, join, the channel joined by the local engine, ready; the history replayed.
        QTRY_VERIFY(c->isCacheCompleted());
        QCOMPARE(server->actions().mid(0, 3), (QStringList{u"connect"_s, u"join"_s, u"ready"_s}));
        QVERIFY(ZDRAgoraManager::defaultManager()->isJoinedAgora());
        QVERIFY(c->isTeacherInClass());
        QVERIFY(c->teacherComingView()->isHidden());
        QCOMPARE(c->wbView()->pathArray().size(), 1);
        QCOMPARE(c->wbTextArray().size(), 1);
        QCOMPARE(c->wbTextArray().first()->text(), u"例题：3 + 5 = ?"_s);
        // The stand-in engine has no camera: the own tile keeps its "我" placeholder in every lesson.
        QVERIFY(!c->localBgImageView()->isHidden());
        QVERIFY(!c->localStudentVideoEnable());

        // A teacher stroke cut in two, over UDP and TCP, is drawn once.
        const QString element = WhiteboardServer::lineElement(1, {{300, 500}, {700, 650}, {1100, 520}}, u"#E53935"_s);
        const QStringList fragments{element.left(element.size() / 2), element.mid(element.size() / 2)};
        QTRY_VERIFY(server->clientUdpKnown());
        server->sendTeacherMessage(9000, fragments, {0, 1}, true);
        QTRY_COMPARE(c->wbView()->pathArray().size(), 2);
        QTest::qWait(100);
        QCOMPARE(c->wbView()->pathArray().size(), 2);

        // The pupil draws; the stroke reaches the server in canvas units.
        const QPoint from(200, 200), to(500, 320);
        drawStroke(c->wbView(), from, to);
        QTRY_VERIFY(!elementsSent(*server, u"line"_s).isEmpty());
        // The stroke goes out in packets; its first packet starts where the pupil pressed.
        const QJsonObject line = elementsSent(*server, u"line"_s).first().value("line"_L1).toObject();
        const QJsonArray points = line.value("points"_L1).toArray();
        QVERIFY2(points.size() >= 2, QJsonDocument(line).toJson().constData());
        const double k = c->scaleValue();
        QCOMPARE(qRound(points.first().toObject().value("x"_L1).toDouble()), qRound(from.x() / k));
        QCOMPARE(qRound(points.first().toObject().value("y"_L1).toDouble()), qRound(from.y() / k));
        QCOMPARE(c->wbView()->pathArray().size(), 3);

        // A picture goes up and out as an image element for the whole board.
        c->onImageBtnClick();
        QTRY_VERIFY(!elementsSent(*server, u"image"_s).isEmpty());
        const QJsonObject image = elementsSent(*server, u"image"_s).first();
        QCOMPARE(image.value("canvas_id"_L1).toInt(), -1);
        const QJsonObject rect = image.value("image"_L1).toObject().value("rect"_L1).toObject();
        QCOMPARE(qRound(rect.value("w"_L1).toDouble()), 1600);
        QVERIFY(image.value("image"_L1).toObject().value("url"_L1).toString().startsWith(service->baseUrl().toString()));

        // The server's copy of the picture comes back as the board's image.
        QJsonObject shownImage = image;
        shownImage.insert("canvas_id"_L1, 1);
        server->sendTeacherMessage(9100, {QString::fromUtf8(QJsonDocument(shownImage).toJson(QJsonDocument::Compact))}, {}, true);
        QTRY_VERIFY(!c->questionImage()->image().isNull());

        server->sendClassBegin();
        QTRY_VERIFY(c->classIsBegin());
        saveShot(window.get(), u"lesson.png"_s);
        c->onColorBtnClick(c->leftContainer()->colorBtn());
        QTRY_VERIFY(c->toolViewController() && c->toolViewController()->isVisible());
        saveShot(c->toolViewController(), u"palette-colour.png"_s);
        c->toolViewController()->dismiss();

        // Leaving: "leave" before "disconnect", "zdr_class_closed" last.
        shown.modalAnswer = 0;
        c->closeApplication();
        QTRY_VERIFY(server->actions().contains(u"disconnect"_s));
        const QStringList actions = server->actions();
        QVERIFY(actions.indexOf(u"leave"_s) >= 0);
        QVERIFY(actions.indexOf(u"leave"_s) < actions.indexOf(u"disconnect"_s));
        QCOMPARE(posted.last(), QLatin1String(kZDRClassClosedNotificationName));
        QVERIFY(!window->isVisible());
        QVERIFY(!ZDRAgoraManager::defaultManager()->isJoinedAgora());
    }

    // The connection check fails without a refusal: the pupil sees why (the network's fault or the
    // service's) and leaves on the button.
    void entryFailuresEndInAnAlert_data()
    {
        QTest::addColumn<QString>("course");
        QTest::addColumn<devservice::Script>("script");
        QTest::addColumn<QString>("title");
        const QString network = u"网络异常, 请检查网络"_s;
        const QString service = u"服务器异常"_s;
        QTest::newRow("transport failure") << u"9201"_s << devservice::Script::resetConnection() << network;
        QTest::newRow("a reply that is not JSON") << u"9202"_s << devservice::Script::badJson() << service;
        QTest::newRow("server error") << u"9203"_s << devservice::Script::serverError() << service;
        QTest::newRow("status 0 without the whiteboard's address") << u"nosocket-9204"_s << devservice::Script{}
                                                                   << service;
    }
    void entryFailuresEndInAnAlert()
    {
        QFETCH(QString, course);
        QFETCH(devservice::Script, script);
        QFETCH(QString, title);
        service->script(devservice::connectInfoPath() + course + u"/connect_info/"_s, script);
        RecordingPresenter shown;
        Lesson l = open(course, shown);
        QVERIFY(l.window->isVisible()); // so that its closing below can be seen
        QTRY_COMPARE(shown.titles(u"modal"_s), QStringList{title});
        QCOMPARE(shown.shown.last().image, u"进入课堂失败"_s);
        QCOMPARE(shown.shown.last().buttons, QStringList{u"确定"_s});
        QVERIFY(!l.window->isVisible());
        QCOMPARE(posted, QStringList{QLatin1String(kZDRClassClosedNotificationName)});
        QVERIFY(!server->timeline().contains(u"open"_s));
    }

    // The link goes quiet or breaks while the lesson runs: the client gives the connection up and
    // opens a new one that runs the whole opening again; a pupil who muted stays muted.
    void lessonComesBackOnANewConnection_data()
    {
        QTest::addColumn<bool>("silence"); // else the server drops the connection
        QTest::addColumn<bool>("muted");
        QTest::newRow("silence with the socket open") << true << false;
        QTest::newRow("silence, pupil muted") << true << true;
        QTest::newRow("dropped connection, pupil muted") << false << true;
    }
    void lessonComesBackOnANewConnection()
    {
        QFETCH(bool, silence);
        QFETCH(bool, muted);
        RecordingPresenter shown;
        Lesson l = open(u"9301"_s, shown);
        QTRY_VERIFY(l.c->isCacheCompleted());
        QTRY_VERIFY(ZDRAgoraManager::defaultManager()->microphoneOpen());
        if (muted)
            l.c->localVideoView()->menuButtonWithTag(1001)->click();
        QCOMPARE(ZDRAgoraManager::defaultManager()->microphoneOpen(), !muted);
        engineCalls.clear();
        if (silence)
            server->silenceCurrentConnection();
        else
            server->dropConnection();
        QTRY_VERIFY_WITH_TIMEOUT(server->timeline().count(u"open"_s) == 2, 20000);
        QTRY_COMPARE(lastConnection(*server).mid(0, 4),
                     (QStringList{u"open"_s, u"tcp:connect"_s, u"tcp:join"_s, u"tcp:ready"_s}));
        QVERIFY(server->timeline().indexOf(u"closed"_s) < server->timeline().lastIndexOf(u"open"_s));
        // The lesson goes on: the history again, the board open for drawing, the toast gone.
        QTRY_VERIFY(l.c->isCacheCompleted());
        QVERIFY(!l.c->wbView()->isReconnecting());
        QVERIFY(!l.c->isShowReconnectTip());
        QCOMPARE(shown.titles(u"toast"_s), QStringList{u"正在重连中..."_s});
        QVERIFY(shown.titles(u"modal"_s).isEmpty());
        QCOMPARE(lastConnection(*server).count(u"tcp:ready"_s), 1);
        QCOMPARE(ZDRAgoraManager::defaultManager()->microphoneOpen(), !muted);
        QCOMPARE(engineCalls.filter(u"mic muted"_s).last(), u"mic muted:%1"_s.arg(int(muted)));
        QVERIFY(engineCalls.filter(u"join:"_s).isEmpty()); // the channel was kept
        l.c->leaveAction();
    }

    // A lesson-ending alert is up and the server falls silent: no reconnect, no second alert.
    void endingAlertOutlastsSilence_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("content");
        QTest::newRow("class over") << u"class_over"_s << u"课程已结束，即将退出上课页面"_s;
        QTest::newRow("notify 5") << u"notify 5"_s << u"连接超时"_s;
        QTest::newRow("notify 7") << u"notify 7"_s << u"您的账号已在别处登录，进入了该课堂！"_s;
    }
    void endingAlertOutlastsSilence()
    {
        QFETCH(QString, ending);
        QFETCH(QString, content);
        RecordingPresenter shown;
        shown.modalAnswer = -1; // the pupil has not answered yet
        Lesson l = open(u"9401"_s, shown);
        QTRY_VERIFY(l.c->isCacheCompleted());
        if (ending == "class_over"_L1)
            server->sendClassOver();
        else
            server->sendNotify(ending.mid(7).toInt());
        QTRY_COMPARE(shown.contents(), QStringList{content});
        server->silenceCurrentConnection();
        // Heartbeats keep going out; ten of them last well past the receive time-out.
        const qsizetype before = server->timeline().count(u"tcp:heartbeat"_s);
        QTRY_VERIFY_WITH_TIMEOUT(server->timeline().count(u"tcp:heartbeat"_s) >= before + 10, 20000);
        QCOMPARE(server->timeline().count(u"open"_s), 1);
        QVERIFY(!lastConnection(*server).contains(u"closed"_s));
        QVERIFY(server->hasClient());
        QCOMPARE(shown.contents(), QStringList{content});
        QVERIFY(shown.titles(u"toast"_s).isEmpty());
        l.c->leaveAction(); // the pupil's answer
        QTRY_VERIFY(server->actions().contains(u"disconnect"_s));
    }

    // Logging out drops the home and with it the lesson window: the lesson still says goodbye,
    // and the next lesson of the run joins its own channel.
    void loggingOutWithALessonOpen()
    {
        ZDRBaseWebViewController::setTutorViewControllerFactory(&ZDRTutorViewController::tutorViewControllerForCourse);
        auto home = std::make_unique<ZDRBaseWebViewController>();
        home->showTutorViewController(QJsonObject{{"course_id"_L1, "9501"_L1}});
        QVERIFY(home->tutorWindowView());
        auto *first = home->tutorWindowView()->findChild<ZDRTutorViewController *>();
        QVERIFY(first);
        QTRY_VERIFY(first->isCacheCompleted());
        QTRY_VERIFY(ZDRAgoraManager::defaultManager()->isJoinedAgora());
        home.reset();
        QTRY_VERIFY(server->actions().contains(u"disconnect"_s));
        QVERIFY(server->actions().indexOf(u"leave"_s) >= 0);
        QVERIFY(server->actions().indexOf(u"leave"_s) < server->actions().indexOf(u"disconnect"_s));
        QVERIFY(!ZDRAgoraManager::defaultManager()->isJoinedAgora());
        QVERIFY(engineCalls.contains(u"leave"_s));
        QCOMPARE(posted, QStringList{QLatin1String(kZDRClassClosedNotificationName)});

        engineCalls.clear();
        server->clearRecords();
        auto again = std::make_unique<ZDRBaseWebViewController>();
        again->showTutorViewController(QJsonObject{{"course_id"_L1, "9502"_L1}});
        auto *second = again->tutorWindowView()->findChild<ZDRTutorViewController *>();
        QTRY_VERIFY(second->isCacheCompleted());
        QCOMPARE(engineCalls.filter(u"join:"_s), QStringList{u"join:"_s + tutorRecordId(u"9502"_s)});
        QCOMPARE(server->actions().count(u"ready"_s), 1);
        second->leaveAction();
        QTRY_VERIFY(server->actions().contains(u"disconnect"_s));
    }

    // The pupil's stroke reaches the teacher where the board would show it: one scale both ways.
    void pupilStrokeLandsWhereItWasDrawn_data()
    {
        QTest::addColumn<double>("backingScale");
        QTest::newRow("1") << 1.0;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("1.25") << 1.25;
        QTest::newRow("2") << 2.0;
    }
    void pupilStrokeLandsWhereItWasDrawn()
    {
        QFETCH(double, backingScale);
        platform::Screen::setBackingScaleFactorForTesting(backingScale);
        RecordingPresenter shown;
        Lesson l = open(u"9601"_s, shown);
        QTRY_VERIFY(l.c->isCacheCompleted());
        const QPoint from(240, 180), to(520, 300);
        drawStroke(l.c->wbView(), from, to);
        QTRY_VERIFY(!pupilLines().isEmpty());
        const QJsonArray points = pupilLines().first().value("line"_L1).toObject().value("points"_L1).toArray();
        QVERIFY(!points.isEmpty());
        // Received, the board shows a wire value at value × scaleValue / s.
        const double back = l.c->scaleValue() / double(l.c->scaleForPix());
        const QJsonObject first = points.first().toObject();
        QCOMPARE(qRound(first.value("x"_L1).toDouble() * back), from.x());
        QCOMPARE(qRound(first.value("y"_L1).toDouble() * back), from.y());
        l.c->leaveAction();
    }

    // Strokes the pupil drew while the history was on its way stay on the board after the replay.
    void strokesDrawnDuringTheHistoryFetchStay()
    {
        const QString history = u"/wb/tutor/whiteboard_cache"_s + tutorRecordId(u"9701"_s) + u"/cache/"_s;
        service->script(history, devservice::Script::delay(1500));
        RecordingPresenter shown;
        Lesson l = open(u"9701"_s, shown);
        QTRY_VERIFY(!service->requestsTo(history).isEmpty());
        QTRY_VERIFY(l.c->wbView() && !l.c->questionImageBackgroundView()->isHidden()); // "ready_ack" came
        QVERIFY(!l.c->isCacheCompleted());
        const QPoint from(300, 260), to(640, 420);
        drawStroke(l.c->wbView(), from, to);
        QTRY_VERIFY(!pupilLines().isEmpty()); // the server has it
        QTRY_VERIFY(l.c->isCacheCompleted());
        const auto paths = l.c->wbView()->pathArray();
        QCOMPARE(paths.size(), 2); // the history's stroke and the pupil's
        QCOMPARE(paths.last().path.first(), QPointF(from));
        QCOMPARE(l.c->wbTextArray().size(), 1);
        l.c->leaveAction();
    }

    // The connection drops while the pupil draws three strokes: the first reaches the server,
    // which takes it no further (neither stored nor acknowledged), the other two are drawn while
    // the service turns every connection away. When it is back each stroke goes out once more
    // at most, the server stores each once, and the pupil's board, replayed from the history,
    // shows each once.
    void strokesOfADroppedConnectionGoOutOnce()
    {
        RecordingPresenter shown;
        Lesson l = open(u"9801"_s, shown);
        QTRY_VERIFY(l.c->isCacheCompleted());
        const qsizetype historyPaths = l.c->wbView()->pathArray().size();
        const double k = l.c->scaleValue();
        auto startsAt = [k](const QJsonObject &element, QPoint start) {
            const QJsonArray points = element.value("line"_L1).toObject().value("points"_L1).toArray();
            return !points.isEmpty() && qRound(points.first().toObject().value("x"_L1).toDouble()) == qRound(start.x() / k)
                   && qRound(points.first().toObject().value("y"_L1).toDouble()) == qRound(start.y() / k);
        };
        auto sent = [&](QPoint start) {
            const QList<QJsonObject> lines = pupilLines();
            return std::count_if(lines.begin(), lines.end(), [&](const QJsonObject &e) { return startsAt(e, start); });
        };
        // Silent from the stroke's frame on (a heartbeat can come before it).
        const auto silence = connect(server, &WhiteboardServer::frameReceived, this, [this](const WhiteboardServer::Frame &f) {
            if (f.action() == "message"_L1)
                server->silenceCurrentConnection();
        });
        const QList<QPoint> starts{{200, 200}, {260, 300}, {320, 400}};
        drawStroke(l.c->wbView(), starts[0], starts[0] + QPoint(240, 30));
        QTRY_VERIFY(!pupilLines().isEmpty());
        disconnect(silence);
        server->setRefuseConnections(true);
        server->dropConnection();
        QTRY_COMPARE(shown.titles(u"toast"_s), QStringList{u"正在重连中..."_s}); // heard at once
        drawStroke(l.c->wbView(), starts[1], starts[1] + QPoint(240, 30));
        drawStroke(l.c->wbView(), starts[2], starts[2] + QPoint(240, 30));
        QCOMPARE(l.c->wbView()->pathArray().size(), historyPaths + 3);
        QCOMPARE(sent(starts[0]), 1);
        QCOMPARE(sent(starts[1]) + sent(starts[2]), 0);

        server->setRefuseConnections(false);
        QTRY_VERIFY(!l.c->isShowReconnectTip());
        QTRY_VERIFY(l.c->isCacheCompleted());
        // The first went out twice: on the connection that took it no further, and once more.
        QTRY_COMPARE(sent(starts[0]), 2);
        QTRY_COMPARE(sent(starts[1]), 1);
        QTRY_COMPARE(sent(starts[2]), 1);
        // The server stores each once: the history the next replay would read.
        for (const QPoint &s : starts) {
            int stored = 0;
            for (const QJsonValue &item : server->lessonHistory(tutorRecordId(u"9801"_s))) {
                const QString text = item.toObject().value("value"_L1).toObject().value("message"_L1).toString();
                stored += startsAt(QJsonDocument::fromJson(text.toUtf8()).object(), s) ? 1 : 0;
            }
            QCOMPARE(stored, 1);
        }
        for (const QPoint &s : starts) {
            const auto paths = l.c->wbView()->pathArray();
            QCOMPARE(std::count_if(paths.begin(), paths.end(),
                                   [&s](const auto &m) { return !m.path.isEmpty() && m.path.first() == QPointF(s); }),
                     1);
        }
        QVERIFY(shown.titles(u"modal"_s).isEmpty());
        l.c->leaveAction();
    }

    // The service goes down and comes back on the same port: within the reconnect time (1.5 times
    // the 40 s the server names) the lesson is back by itself, later it ends with the offline
    // alert. The reconnect time runs on a virtual clock; attempts take real milliseconds.
    void lessonComesBackAfterTheServiceWasDown_data()
    {
        QTest::addColumn<int>("outageSeconds");
        QTest::addColumn<bool>("back");
        QTest::newRow("down for 40 s") << 40 << true;
        QTest::newRow("down for 70 s") << 70 << false;
    }
    void lessonComesBackAfterTheServiceWasDown()
    {
        QFETCH(int, outageSeconds);
        QFETCH(bool, back);
        ZDRWBSocketManager *manager = ZDRWBSocketManager::ZDRWBSocketManagerInstance();
        qint64 virtualMs = 0;
        manager->setClockForTesting([&virtualMs] { return virtualMs; });
        server->options().reconnectMaxDuration = 40;
        const auto restore = qScopeGuard([this, manager] {
            server->options().reconnectMaxDuration = 20;
            server->reopen();
            manager->setClockForTesting({});
        });
        RecordingPresenter shown;
        Lesson l = open(u"9802"_s, shown);
        QTRY_VERIFY(l.c->isCacheCompleted());
        server->close();
        QTRY_COMPARE(shown.titles(u"toast"_s), QStringList{u"正在重连中..."_s});
        for (int s = 0; s < outageSeconds && manager->isReconnectRunning(); s += 5) {
            const int before = manager->reconnectAttemptsForTesting();
            virtualMs += 5000;
            QTRY_VERIFY(manager->reconnectAttemptsForTesting() > before || !manager->isReconnectRunning());
        }
        if (!back) {
            QTRY_COMPARE(shown.contents(), QStringList{u"重连失败，请检查网络！"_s});
            QVERIFY(!l.window->isVisible()); // the alert's button left the lesson
        } else {
            QVERIFY(server->reopen());
            QTRY_VERIFY(!l.c->isShowReconnectTip());
            QTRY_VERIFY(l.c->isCacheCompleted());
            QVERIFY(shown.titles(u"modal"_s).isEmpty());
            QCOMPARE(lastConnection(*server).mid(0, 4),
                     (QStringList{u"open"_s, u"tcp:connect"_s, u"tcp:join"_s, u"tcp:ready"_s}));
            l.c->leaveAction();
        }
    }
};

QTEST_MAIN(TestLessonWindow)
#include "tst_lessonwindow.moc"
