// The lesson session without a window: its state through the server's and the network's events,
// what it asks the window to show, reconnecting and leaving.

#include "classroom/ZDRLessonSession.h"
#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"
#include "base/net/ZDRNetworkingManager.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;
using State = ZDRLessonSession::State;

namespace {
// One step of a lesson as the server (or the network) plays it.
struct Step
{
    // Names the session handler that play() calls. The known names are "record", "refusal",
    // "join_ack", "ready_ack", "ready", "notify", "class_over" and "timeout"; play() fails the
    // test on any other name.
    QString event;
    // The JSON given to that handler. "record" and "timeout" ignore it, and "refusal" passes it on
    // as a variant map.
    QJsonObject body;
};
using Steps = QList<Step>;
} // namespace
// Lets Steps be a column of QTest data that QFETCH can read in stateFollowsTheLesson.
Q_DECLARE_METATYPE(Steps)

class TestLessonSession : public QObject
{
    Q_OBJECT
    platform::FakeReachability *reach = nullptr;
    // Built fresh in init and reset in cleanup, so no state carries over from one test or data row
    // to the next.
    std::unique_ptr<ZDRLessonSession> session;
    std::shared_ptr<ZDRWBConnectionInfoModel> record;
    // Every state that stateChanged emits, in order. The whole list is compared, so a repeated or
    // missing transition fails the row.
    QList<State> states;
    QStringList notices;
    QStringList alerts;   // their contents
    int alertAnswer = 0;  // the button the pupil presses; -1 leaves the alert up
    // Names of the two observed notifications, in the order they are posted. The observers are
    // added once for the whole run, which is why init clears this list.
    QStringList posted;

    static QJsonObject ok() { return {{"code"_L1, 0}}; }
    // A successful answer from the teacher's role, with user id "7", which matches
    // record->teacherId set in init.
    static QJsonObject teacher(const char *action)
    {
        return {{"code"_L1, 0}, {"action"_L1, QLatin1String(action)}, {"role"_L1, u"TEACHER"_s}, {"from_user_id"_L1, u"7"_s}};
    }

    // Calls the handlers one after another and synchronously, so every signal a step causes has
    // been recorded before the next step runs.
    void play(const Steps &steps)
    {
        for (const Step &s : steps) {
            if (s.event == "record"_L1)
                session->onWBPrepareInfoSuccess(record);
            else if (s.event == "refusal"_L1)
                session->onWBPrepareInfoError(s.body.toVariantMap());
            else if (s.event == "join_ack"_L1)
                session->onWBSocketDidJoinAck(s.body);
            else if (s.event == "ready_ack"_L1)
                session->onWBSocketDidReadyAck(s.body);
            else if (s.event == "ready"_L1)
                session->onWBSocketDidReady(s.body);
            else if (s.event == "notify"_L1)
                session->onWBSocketDidNotify(s.body);
            else if (s.event == "class_over"_L1)
                session->onWBSocketDidClassEnd(s.body);
            else if (s.event == "timeout"_L1)
                session->onWBConnectTimeout();
            else
                QFAIL(qPrintable(s.event));
        }
    }

private slots:
    void initTestCase()
    {
        // Replaces the secret store with one held in memory before any session is created.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
        auto fake = std::make_unique<platform::FakeReachability>();
        // Keeps a raw pointer so the tests can change the status. The networking manager owns the
        // fake, so the pointer is valid while that instance lives.
        reach = fake.get();
        ZDRNetworkingManager::setInstanceForTesting(std::make_unique<ZDRNetworkingManager>(std::move(fake)));
        // Registers the observers once for all tests; each one records its notification's name in
        // posted.
        for (const char *name : {kZDRTutorClassEndNotificationName, kZDRClassClosedNotificationName})
            platform::NotificationCenter::defaultCenter().addObserver(
                QLatin1String(name), this, [this, name](const QVariant &) { posted << QLatin1String(name); });
    }

    void init()
    {
        // Status 2, the value the aLostConnection rows use for a network that is up, is set again
        // before each test.
        reach->setStatus(2);
        // A record whose server is not there: the socket manager's connection goes nowhere.
        QTcpServer closed;
        // Listening on port 0 takes a free port. Closing it at once leaves a known port that
        // nothing listens on.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        record = std::make_shared<ZDRWBConnectionInfoModel>();
        record->host = u"127.0.0.1"_s;
        record->port = closed.serverPort();
        closed.close();
        record->ownId = 42;
        record->teacherId = 7;
        record->tutorRecordId = 555;
        states.clear();
        notices.clear();
        alerts.clear();
        posted.clear();
        alertAnswer = 0;
        session = std::make_unique<ZDRLessonSession>();
        session->setSecondMsForTesting(1);
        // These connections are made right after construction, so even the first state change is
        // recorded.
        connect(session.get(), &ZDRLessonSession::stateChanged, this, [this](State s) { states << s; });
        connect(session.get(), &ZDRLessonSession::noticeRequested, this,
                [this](const QString &title, const QString &, double) { notices << title; });
        // Answers the alert inside the signal itself, so an ending alert is resolved before play()
        // returns. That is why stateFollowsTheLesson can expect no alert to be showing.
        connect(session.get(), &ZDRLessonSession::alertRequested, this, [this](const ZDRLessonSession::Alert &a) {
            alerts << a.content;
            if (alertAnswer >= 0)
                a.answer(alertAnswer);
        });
    }

    void cleanup()
    {
        // Disconnects only when this session is still the shared socket manager's delegate. After
        // leaveAction the delegate is already null, as leavingIsFinal checks.
        if (ZDRWBSocketManager::ZDRWBSocketManagerInstance()->delegate() == session.get())
            ZDRWBSocketManager::ZDRWBSocketManagerInstance()->LogicDisconnectTeacher();
        session.reset();
    }

    void stateFollowsTheLesson_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QList<State>>("expected");
        QTest::addColumn<QStringList>("expectedNotices");
        QTest::addColumn<QStringList>("expectedAlerts");
        QTest::addColumn<QStringList>("expectedPosts");
        const QString closed = QLatin1String(kZDRClassClosedNotificationName);
        const QString over = QLatin1String(kZDRTutorClassEndNotificationName);
        QJsonObject absent = ok();
        // Starts from a successful answer and swaps in the absent code. In the second row, that
        // "ready_ack" leads to WaitingForTeacher instead of TeacherPresent.
        absent.insert("code"_L1, ZDRLessonSession::kTeacherAbsentCode);

        // The greeting appears only when the teacher is already there at "ready_ack"; no alert is
        // shown and nothing is posted.
        QTest::newRow("the teacher is there")
            << Steps{{u"record"_s, {}}, {u"join_ack"_s, ok()}, {u"ready_ack"_s, ok()}}
            << QList<State>{State::Connecting, State::Entering, State::TeacherPresent}
            << QStringList{u"学生你好！欢迎来到Zandoro课堂，你的老师正在等你～"_s} << QStringList() << QStringList();
        // The second "ready" adds neither a state nor a notice, so TeacherPresent and its notice
        // each appear once.
        QTest::newRow("the teacher comes later, once")
            << Steps{{u"record"_s, {}}, {u"join_ack"_s, ok()}, {u"ready_ack"_s, absent},
                     {u"ready"_s, teacher("ready")}, {u"ready"_s, teacher("ready")}}
            << QList<State>{State::Connecting, State::Entering, State::WaitingForTeacher, State::TeacherPresent}
            << QStringList{u"老师已进入课堂"_s} << QStringList() << QStringList();
        // A "join_ack" with a nonzero code (5) goes from Connecting straight to Ended and then
        // Left, with an alert and the class-closed post.
        QTest::newRow("join refused")
            << Steps{{u"record"_s, {}}, {u"join_ack"_s, {{"code"_L1, 5}}}}
            << QList<State>{State::Connecting, State::Ended, State::Left} << QStringList()
            << QStringList{u"请检查网络，刷新后再进入！"_s} << QStringList{closed};
        // After "class_over", a failing "notify" and a timeout change nothing. The posts are the
        // class-end one first, then class-closed once the alert is answered.
        QTest::newRow("the class is over; later events do nothing")
            << Steps{{u"record"_s, {}}, {u"join_ack"_s, ok()}, {u"ready_ack"_s, ok()}, {u"class_over"_s, {}},
                     {u"notify"_s, {{"code"_L1, 5}}}, {u"timeout"_s, {}}}
            << QList<State>{State::Connecting, State::Entering, State::TeacherPresent, State::Ended, State::Left}
            << QStringList{u"学生你好！欢迎来到Zandoro课堂，你的老师正在等你～"_s}
            << QStringList{u"课程已结束，即将退出上课页面"_s} << QStringList{over, closed};
        // A refusal of the entry comes without any record, so the states are Refused and Left, and
        // Connecting never appears.
        QTest::newRow("the entry is refused")
            << Steps{{u"refusal"_s, {{"code"_L1, 202}}}} << QList<State>{State::Refused, State::Left} << QStringList()
            << QStringList{u"请充值后再来辅导"_s} << QStringList{closed};
        // A "notify" with code 7 ends the lesson before "ready_ack" ever arrives.
        QTest::newRow("signed in elsewhere")
            << Steps{{u"record"_s, {}}, {u"join_ack"_s, ok()}, {u"notify"_s, {{"code"_L1, 7}}}}
            << QList<State>{State::Connecting, State::Entering, State::Ended, State::Left} << QStringList()
            << QStringList{u"您的账号已在别处登录，进入了该课堂！"_s} << QStringList{closed};
    }
    void stateFollowsTheLesson()
    {
        QFETCH(Steps, steps);
        QFETCH(QList<State>, expected);
        QFETCH(QStringList, expectedNotices);
        QFETCH(QStringList, expectedAlerts);
        QFETCH(QStringList, expectedPosts);
        play(steps);
        QCOMPARE(states, expected);
        // Every row expects at least one state, so last() is defined here.
        QCOMPARE(session->state(), expected.last());
        QCOMPARE(notices, expectedNotices);
        QCOMPARE(alerts, expectedAlerts);
        QCOMPARE(posted, expectedPosts);
        QVERIFY(!session->isAlertShow());
    }

    // An alert that ends the lesson stops everything that could put another one over it.
    void anEndingAlertHoldsTheLesson()
    {
        // No answer is given, so the ending alert stays up for the rest of this test.
        alertAnswer = -1;
        play({{u"record"_s, {}}, {u"join_ack"_s, ok()}, {u"ready_ack"_s, ok()}});
        // Status 0 (offline) queues the offline alert as a delayed call.
        session->resolveNetStatus(0); // the offline alert is pending
        QVERIFY(session->hasPendingDelayedCalls());
        // The class end cancels that pending call.
        session->onWBSocketDidClassEnd({});
        QCOMPARE(session->state(), State::Ended);
        QVERIFY(!session->hasPendingDelayedCalls());
        // A data timeout, the network coming back and a request to close each arrive while the
        // alert is up. None of them adds an alert or changes Ended, and class-closed is not posted
        // while the alert stays unanswered.
        session->onCheckReceiveDataTimeout();
        session->resolveNetStatus(2);
        session->closeApplication();
        QCOMPARE(alerts, QStringList{u"课程已结束，即将退出上课页面"_s});
        QCOMPARE(session->state(), State::Ended);
        QVERIFY(posted.contains(QLatin1String(kZDRTutorClassEndNotificationName)));
        QVERIFY(!posted.contains(QLatin1String(kZDRClassClosedNotificationName)));
    }

    void aLostConnection_data()
    {
        QTest::addColumn<int>("reachable");
        QTest::addColumn<int>("thenReachable"); // -2: nothing changes
        QTest::addColumn<State>("state");
        QTest::addColumn<QStringList>("expectedAlerts");
        // In each row, the first value is the status when the connection is lost and the second is
        // a later status.
        QTest::newRow("network up: a full reconnect") << 2 << -2 << State::Reconnecting << QStringList();
        QTest::newRow("network down: the offline alert, late")
            << 0 << -2 << State::Left << QStringList{u"重连失败，请检查网络！"_s};
        // Status 1 arrives before the delayed offline alert fires, which cancels the alert and
        // moves the session to Reconnecting.
        QTest::newRow("network down, back before the alert")
            << 0 << 1 << State::Reconnecting << QStringList();
    }
    void aLostConnection()
    {
        QFETCH(int, reachable);
        QFETCH(int, thenReachable);
        QFETCH(State, state);
        QFETCH(QStringList, expectedAlerts);
        play({{u"record"_s, {}}, {u"join_ack"_s, ok()}, {u"ready_ack"_s, ok()}});
        // Set to true here so the test can see the reconnect clear it.
        session->setCacheCompleted(true);
        // The spies are made after play(), so they count only what follows the loss.
        QSignalSpy toasts(session.get(), &ZDRLessonSession::toastRequested);
        QSignalSpy clockStops(session.get(), &ZDRLessonSession::clockStopped);
        session->resolveNetStatus(reachable);
        // Exactly one toast appears for the loss, whatever the status is.
        QCOMPARE(toasts.size(), 1);
        QVERIFY(session->isShowReconnectTip());
        if (reachable == 0) {
            QCOMPARE(session->state(), State::Offline);
            QVERIFY(session->hasPendingDelayedCalls());
        }
        if (thenReachable != -2)
            session->resolveNetStatus(thenReachable);
        if (!expectedAlerts.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(alerts, expectedAlerts, 30000);
        QCOMPARE(session->state(), state);
        if (state == State::Reconnecting) {
            // A new connection: its history is replayed again, the clock waits for its "join_ack".
            QVERIFY(!session->isCacheCompleted());
            QCOMPARE(clockStops.size(), 1);
            QVERIFY(!session->hasPendingDelayedCalls());
            QVERIFY(ZDRWBSocketManager::ZDRWBSocketManagerInstance()->isReconnectRunning());
            // The new connection's answers lead to Entering and then TeacherPresent, the same as
            // the first connection's did.
            session->onWBSocketDidJoinAck(ok());
            QCOMPARE(session->state(), State::Entering);
            session->onWBSocketDidReadyAck(ok());
            QCOMPARE(session->state(), State::TeacherPresent);
            QCOMPARE(notices.size(), 1); // the greeting is not repeated
        }
    }

    void leavingIsFinal()
    {
        play({{u"record"_s, {}}, {u"join_ack"_s, ok()}});
        QSignalSpy leaving(session.get(), &ZDRLessonSession::leaving);
        // The second call must do nothing: one leaving signal and one post in total.
        session->leaveAction();
        session->leaveAction();
        QCOMPARE(session->state(), State::Left);
        QCOMPARE(leaving.size(), 1);
        // The only leaving signal carries false.
        QCOMPARE(leaving.first().first().toBool(), false);
        QCOMPARE(posted, QStringList{QLatin1String(kZDRClassClosedNotificationName)});
        // Both delegates are cleared, so later events from either manager no longer reach the
        // session.
        QVERIFY(ZDRWBSocketManager::ZDRWBSocketManagerInstance()->delegate() == nullptr);
        QVERIFY(ZDRNetworkingManager::ZDRNetManagerInstance()->delegate() == nullptr);
        // After leaving, a class end and a request to close show no alert.
        session->onWBSocketDidClassEnd({});
        session->closeApplication();
        QVERIFY(alerts.isEmpty());
    }
};

// Runs with a QCoreApplication and no window. Its event loop drives the delayed calls that
// QTRY_COMPARE_WITH_TIMEOUT waits on.
QTEST_GUILESS_MAIN(TestLessonSession)
#include "tst_lessonsession.moc"
