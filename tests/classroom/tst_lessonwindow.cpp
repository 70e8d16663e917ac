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
#include "shell/net/ZDRNetworkingManager.h"
#include "shell/util/ZDRAppUtils.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace Qt::StringLiterals;

class TestLessonWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    platform::FakeReachability *reachability = nullptr;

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
        service = std::make_unique<devservice::DevService>();
        QVERIFY(service->listen());
        devservice::registerAllEndpoints(*service);
        qputenv("ZDR_SERVICE_URL", service->baseUrl().toString().toUtf8());
        auto fake = std::make_unique<platform::FakeReachability>();
        reachability = fake.get();
        ZDRNetworkingManager::setInstanceForTesting(std::make_unique<ZDRNetworkingManager>(std::move(fake)));
        reachability->setStatus(2);
        platform::Screen::setAvailableSizeForTesting({1440, 877});
        platform::RtcEngine::setFactoryForTesting({}); // the local engine
        ZDRWBSocketManager::Timings t;
        t.connectDelayMs = 0;
        ZDRWBSocketManager::ZDRWBSocketManagerInstance()->setTimingsForTesting(t);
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
        const QRect visible = platform::Screen::visibleFrame();

        std::unique_ptr<ZDRBaseWebViewController> host;
        std::unique_ptr<QWidget> opened;
        QPointer<QWidget> window;
        if (fromPageHost) {
            ZDRTutorViewController::registerWithPageHost();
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
        saveShot(window, fromPageHost ? u"lesson-window-host.png"_s : u"lesson-window.png"_s);

        RecordingPresenter shown;
        c->setPresenterForTesting(shown.presenter());
        c->leaveAction();
        QVERIFY(!window->isVisible());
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
        QTRY_VERIFY(c->localBgImageView()->isHidden()); // the own camera's first picture

        // A teacher stroke cut in two, over UDP and TCP, is drawn once.
        const QString element = WhiteboardServer::lineElement(1, {{300, 500}, {700, 650}, {1100, 520}}, u"#E53935"_s);
        const QStringList fragments{element.left(element.size() / 2), element.mid(element.size() / 2)};
        QTRY_VERIFY(server->clientUdpKnown());
        server->sendTeacherMessage(9000, fragments, {0, 1}, true);
        QTRY_COMPARE(c->wbView()->pathArray().size(), 2);
        QTest::qWait(100);
        QCOMPARE(c->wbView()->pathArray().size(), 2);

        // The pupil draws; the stroke reaches the server in canvas units.
        ZDRWBView *board = c->wbView();
        const QPoint from(200, 200), to(500, 320);
        QTest::mousePress(board, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 10; ++i) {
            const QPoint p = from + (to - from) * i / 10;
            QMouseEvent move(QEvent::MouseMove, p, board->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(board, &move);
        }
        QTest::mouseRelease(board, Qt::LeftButton, {}, to);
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
};

QTEST_MAIN(TestLessonWindow)
#include "tst_lessonwindow.moc"
