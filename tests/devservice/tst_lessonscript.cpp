// The development whiteboard server's teacher: script files as a developer writes them, the
// built-in lesson, and a script played to a client over the wire.

#include "WireClient.h"

#include "devservice/LessonScript.h"
#include "devservice/WhiteboardServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;
using devservice::LessonEvent;
using devservice::LessonScript;

namespace {
// Parses the element text that an event carries into an object; text that is not a JSON object
// gives an empty object, so the lookups after it see default values and the comparison fails
// rather than crashing.
QJsonObject elementOf(const LessonEvent &e) { return QJsonDocument::fromJson(e.element.toUtf8()).object(); }

} // namespace

// Each slot builds its own script and, where needed, its own WhiteboardServer on a system-chosen
// port, so no state passes from one slot to the next.
class TestLessonScript : public QObject
{
    Q_OBJECT
private slots:
    // Each row pairs a script text with a fragment of the error it must give. The "every event"
    // row has ten entries, one per kind, at 0 to 9 seconds, which the test below checks as 10
    // events lasting 9 seconds.
    void scriptEntries_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: the script is read
        QTest::newRow("every event")
            << QByteArray(R"([{"at":0,"event":"class_begin"},{"at":1,"event":"ready"},{"at":2,"event":"leave"},)"
                R"({"at":3,"event":"notice","code":4},{"at":4,"event":"stroke","points":[[1,2],[3,4]]},)"
                R"({"at":5,"event":"text","text":"例题"},{"at":6,"event":"image","url":"http://127.0.0.1/p.png"},)"
                R"({"at":7,"event":"clear"},{"at":8,"event":"drop"},{"at":9,"event":"class_over"}])")
            << QString();
        QTest::newRow("not JSON") << QByteArray("[{") << u"not JSON"_s;
        QTest::newRow("not an array") << QByteArray(R"({"at":0})") << u"JSON array"_s;
        QTest::newRow("unknown event") << QByteArray(R"([{"at":0,"event":"wave"}])") << u"entry 1: unknown event \"wave\""_s;
        // "at" must be a number of at least zero; the next row shows that a string holding a
        // number is refused rather than converted.
        QTest::newRow("negative time") << QByteArray(R"([{"at":-1,"event":"ready"}])") << u"entry 1: \"at\""_s;
        QTest::newRow("time as text") << QByteArray(R"([{"at":"3","event":"ready"}])") << u"entry 1: \"at\""_s;
        // Errors name an entry by its 1-based place in the file, so the one-point stroke, the
        // second entry, is reported as "entry 2".
        QTest::newRow("stroke of one point") << QByteArray(R"([{"at":0,"event":"ready"},{"at":1,"event":"stroke","points":[[1,2]]}])")
                                             << u"entry 2: a stroke needs"_s;
        // Every point must be a pair; one short point anywhere in the list refuses the whole
        // script.
        QTest::newRow("point not a pair") << QByteArray(R"([{"at":1,"event":"stroke","points":[[1,2],[3]]}])") << u"[x, y]"_s;
        QTest::newRow("empty text") << QByteArray(R"([{"at":1,"event":"text","text":""}])") << u"non-empty"_s;
        // A width given as 0 is refused as not positive, although a text with no "w" at all is
        // read, as in the "every event" row.
        QTest::newRow("text of no width") << QByteArray(R"([{"at":1,"event":"text","text":"a","w":0}])") << u"positive"_s;
        QTest::newRow("image without url") << QByteArray(R"([{"at":1,"event":"image"}])") << u"\"url\""_s;
        QTest::newRow("notice without code") << QByteArray(R"([{"at":1,"event":"notice"}])") << u"\"code\""_s;
        // A canvas must be a whole number, so 1.5 is refused rather than rounded.
        QTest::newRow("fractional canvas") << QByteArray(R"([{"at":1,"event":"clear","canvas":1.5}])") << u"\"canvas\""_s;
        // The bytes are only spaces, which would fail as JSON; the expected "larger than" message
        // shows that the size limit is reported instead of the parse failure.
        QTest::newRow("too large") << QByteArray(LessonScript::kMaxFileBytes + 1, ' ') << u"larger than"_s;
        // The object form of a script must hold "events"; the rows after this one check its other
        // keys: "teacher_present", "online" and "board".
        QTest::newRow("object without events") << QByteArray(R"({"board":[]})") << u"\"events\""_s;
        QTest::newRow("presence not a boolean") << QByteArray(R"({"teacher_present":"no","events":[]})")
                                                << u"\"teacher_present\""_s;
        QTest::newRow("online without role") << QByteArray(R"({"online":[{"user":"8"}],"events":[]})") << u"\"role\""_s;
        // Board entries are numbered on their own as "board entry N". A board holds only what is
        // drawn, so an event such as "drop" is refused there.
        QTest::newRow("event on the board") << QByteArray(R"({"board":[{"event":"drop"}],"events":[]})")
                                            << u"board entry 1"_s;
        // A role may be left out, but one given as an empty string is refused.
        QTest::newRow("ready of an empty role") << QByteArray(R"([{"at":1,"event":"ready","role":""}])") << u"\"role\""_s;
        QTest::newRow("model change without model") << QByteArray(R"([{"at":1,"event":"model_change"}])")
                                                    << u"\"model\""_s;
        QTest::newRow("camera without on") << QByteArray(R"([{"at":1,"event":"camera"}])") << u"\"on\""_s;
        QTest::newRow("microphone on as text") << QByteArray(R"([{"at":1,"event":"microphone","on":"no"}])")
                                               << u"\"on\""_s;
    }
    // Success is a filled optional with the reason left unread; failure is an empty optional with
    // the reason in `why`. The check is `contains`, so a message may carry more than the expected
    // fragment.
    void scriptEntries()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QString why;
        const auto script = LessonScript::fromJson(json, &why);
        if (error.isEmpty()) {
            QVERIFY2(script, qPrintable(why));
            QCOMPARE(script->events.size(), 10);
            // The duration is the time of the last entry: class_over at 9 gives 9.0.
            QCOMPARE(script->durationSeconds(), 9.0);
        } else {
            QVERIFY(!script);
            QVERIFY2(why.contains(error), qPrintable(why));
        }
    }

    // Elements in the wire form the board reads, on canvas 1 unless the entry names another;
    // entries play in time order whatever the file order.
    void scriptElementsAndOrder()
    {
        // The entries are written out of time order, with two entries both at 1 s: the stroke
        // first, then the text.
        const auto script = LessonScript::fromJson(R"([)"
            R"({"at":5,"event":"clear","canvas":2},)"
            R"({"at":1,"event":"stroke","points":[[10,20],[30,40]],"color":"#00AA00","width":3},)"
            R"({"at":1,"event":"text","text":"例题","x":5,"y":6,"w":70,"h":80,"fontsize":30},)"
            R"({"at":3,"event":"image","url":"http://127.0.0.1/p.png","w":400,"h":300},)"
            R"({"at":4,"event":"notice","code":1,"role":"TEACHER","message":"7"}])");
        QVERIFY(script);
        QList<double> times;
        for (const LessonEvent &e : script->events)
            times << e.atSeconds;
        // File times 5, 1, 1, 3, 4 come out as 1, 1, 3, 4, 5. The stroke stays before the text at
        // the tied 1 s (events 0 and 1 below), so ties keep their file order.
        QCOMPARE(times, (QList<double>{1, 1, 3, 4, 5}));

        // The stroke names no canvas, so it lands on canvas 1. Each [x, y] pair becomes an object
        // with x and y, so the second point [30,40] has y 40.
        const QJsonObject line = elementOf(script->events.at(0));
        QCOMPARE(line.value("type"_L1).toString(), u"line"_s);
        QCOMPARE(line.value("canvas_id"_L1).toInt(), 1);
        const QJsonObject l = line.value("line"_L1).toObject();
        QCOMPARE(l.value("color"_L1).toString(), u"#00AA00"_s);
        QCOMPARE(l.value("width"_L1).toDouble(), 3.0);
        QCOMPARE(l.value("points"_L1).toArray().at(1).toObject().value("y"_L1).toDouble(), 40.0);

        // A text entry becomes an element under "txt", with "w" and "h" from the entry placed in
        // its "rect".
        const QJsonObject txt = elementOf(script->events.at(1)).value("txt"_L1).toObject();
        QCOMPARE(txt.value("text"_L1).toString(), u"例题"_s);
        QCOMPARE(txt.value("fontsize"_L1).toDouble(), 30.0);
        QCOMPARE(txt.value("rect"_L1).toObject().value("w"_L1).toDouble(), 70.0);

        const QJsonObject image = elementOf(script->events.at(2)).value("image"_L1).toObject();
        QCOMPARE(image.value("url"_L1).toString(), u"http://127.0.0.1/p.png"_s);
        QCOMPARE(image.value("rect"_L1).toObject().value("h"_L1).toDouble(), 300.0);

        // A notice carries no board element: its code and role are kept in the event's own fields.
        QCOMPARE(script->events.at(3).kind, LessonEvent::Kind::Notice);
        QCOMPARE(script->events.at(3).noticeCode, qint64(1));
        QCOMPARE(script->events.at(3).role, u"TEACHER"_s);

        // "clear" becomes an "operation" element with operation 1 on the canvas the entry names,
        // here 2.
        const QJsonObject clear = elementOf(script->events.at(4));
        QCOMPARE(clear.value("type"_L1).toString(), u"operation"_s);
        QCOMPARE(clear.value("operation"_L1).toInt(), 1);
        QCOMPARE(clear.value("canvas_id"_L1).toInt(), 2);
    }

    // A few minutes of a teacher writing and drawing on the canvas the history draws on (1).
    void builtInLessonIsLongAndOnOneCanvas()
    {
        // The built-in lesson is at least 180 s long, begins with ClassBegin and ends with
        // ClassOver. Every element event in it must be on canvas 1.
        const LessonScript lesson = LessonScript::defaultLesson();
        QVERIFY(lesson.durationSeconds() >= 180);
        QCOMPARE(lesson.events.first().kind, LessonEvent::Kind::ClassBegin);
        QCOMPARE(lesson.events.last().kind, LessonEvent::Kind::ClassOver);
        // firstStroke starts at -1 to mean "none seen yet". lastStroke and lastText start at 0, so
        // a lesson with no strokes or no texts fails the late-work checks below.
        double lastStroke = 0, firstStroke = -1, lastText = 0;
        for (const LessonEvent &e : lesson.events) {
            if (e.kind != LessonEvent::Kind::Element)
                continue;
            const QJsonObject element = elementOf(e);
            QCOMPARE(element.value("canvas_id"_L1).toInt(), 1);
            const QString type = element.value("type"_L1).toString();
            if (type == "line"_L1) {
                if (firstStroke < 0)
                    firstStroke = e.atSeconds;
                lastStroke = e.atSeconds;
            } else if (type == "txt"_L1) {
                lastText = e.atSeconds;
            }
        }
        // The teacher keeps working through the lesson, not only at its start.
        QVERIFY(firstStroke >= 0 && firstStroke < 30);
        // For a 180 s lesson this needs a stroke after 135 s.
        QVERIFY(lastStroke > lesson.durationSeconds() * 0.75);
        QVERIFY(lastText > lesson.durationSeconds() * 0.75);
    }

    // The server plays the script after the pupil's "ready", whose acknowledgement names the canvas
    // size; a "drop" closes the pupil's connection.
    void serverPlaysTheScript()
    {
        // A script second of 1 ms plays the whole seven-second script in a few milliseconds. Its
        // "drop" at 6 s closes the socket before class_over at 7 s, so class_over is never
        // received.
        WhiteboardServer server;
        QVERIFY(server.listen());
        server.options().autoLesson = true;
        server.options().lessonSecondMs = 1;
        const auto script = LessonScript::fromJson(R"([)"
            R"({"at":0,"event":"class_begin"},)"
            R"({"at":1,"event":"text","text":"例题"},)"
            R"({"at":2,"event":"stroke","points":[[10,20],[30,40]]},)"
            R"({"at":3,"event":"leave"},{"at":4,"event":"ready"},)"
            R"({"at":5,"event":"notice","code":4},)"
            R"({"at":6,"event":"drop"},)"
            R"({"at":7,"event":"class_over"}])");
        QVERIFY(script);
        server.setLessonScript(*script);

        WireClient client;
        client.socket.connectToHost(server.host(), server.tcpPort());
        QVERIFY(client.socket.waitForConnected(5000));
        // The client sends "ready" by hand rather than through enter(); the script starts only
        // after this message.
        client.send({{"action"_L1, "ready"_L1}, {"from_user_id"_L1, "42"_L1}, {"message_id"_L1, 1}});
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);

        // The first reply is ready_ack, naming the default canvas of 1600 by 900.
        QCOMPARE(client.received.first().value("action"_L1).toString(), u"ready_ack"_s);
        QCOMPARE(client.received.first().value("canvas_width"_L1).toDouble(), 1600.0);
        QCOMPARE(client.received.first().value("canvas_height"_L1).toDouble(), 900.0);
        // The text and stroke arrive as two "message" actions and the notice as "notify"; nothing
        // comes after it, because the drop follows.
        QStringList actions = client.actions();
        actions.removeAll(u"ready_ack"_s);
        QCOMPARE(actions, (QStringList{u"ready"_s, u"class_begin"_s, u"message"_s, u"message"_s, u"leave"_s,
                                       u"ready"_s, u"notify"_s}));
        const QList<QJsonObject> elements = client.elements();
        QCOMPARE(elements.at(0).value("txt"_L1).toObject().value("text"_L1).toString(), u"例题"_s);
        QCOMPARE(elements.at(1).value("type"_L1).toString(), u"line"_s);
        // The "leave" entry names no role, and it reaches the pupil as the TEACHER's.
        const QJsonObject leave = client.received.at(client.actions().indexOf(u"leave"_s));
        QCOMPARE(leave.value("role"_L1).toString(), u"TEACHER"_s);
        // The last thing received is the notify, with the script's code 4.
        QCOMPARE(client.received.last().value("code"_L1).toInt(), 4);
    }

    // A script sets who is in the lesson at entry and what is on the board; the people coming and
    // going in it are who a pupil coming back finds.
    void scriptSetsThePeopleAndTheBoard()
    {
        QString why;
        // Object form: a teacher absent at entry, a model, two people online (the second without a
        // user), one board text, and events that change who is present.
        const auto script = LessonScript::fromJson(R"({"teacher_present":false,"model":"free",)"
            R"("online":[{"role":"PARENTS","user":"8"},{"role":"PLANNER"}],)"
            R"("board":[{"event":"text","text":"预习"}],)"
            R"("events":[{"at":1,"event":"ready"},{"at":2,"event":"leave","role":"PARENTS","user":"8"},)"
            R"({"at":3,"event":"model_change","model":"busy"},{"at":4,"event":"ready","role":"MANAGER"},)"
            R"({"at":5,"event":"drop"},{"at":600,"event":"class_over"}]})", &why);
        QVERIFY2(script, qPrintable(why));
        QCOMPARE(script->board.size(), 1);
        QCOMPARE(script->online.size(), 2);
        QCOMPARE(script->online.at(1).userId, LessonScript::standInUserId(u"PLANNER"_s));

        WhiteboardServer server;
        QVERIFY(server.listen());
        server.options().autoLesson = true;
        server.options().lessonSecondMs = 1;
        server.setLessonScript(*script);
        // Board entries are held as element JSON text; the text entry became a "txt" element.
        QCOMPARE(QJsonDocument::fromJson(script->board.first().toUtf8()).object().value("type"_L1).toString(), u"txt"_s);

        WireClient first;
        QVERIFY(first.enter(server.host(), server.tcpPort(), u"77"_s));
        QCOMPARE(first.first(u"join_ack"_s).value("model"_L1).toString(), u"free"_s);
        // The pupil's own id 42 comes first, then the online users in script order. The teacher is
        // absent at entry, so the three roles begin with STUDENT.
        const QJsonObject ack = first.first(u"ready_ack"_s);
        QCOMPARE(ack.value("user_id_list"_L1).toArray(),
                 (QJsonArray{u"42"_s, u"8"_s, LessonScript::standInUserId(u"PLANNER"_s)}));
        QStringList roles;
        for (const QJsonValue &r : ack.value("roles"_L1).toArray())
            roles << r.toObject().value("role"_L1).toString();
        QCOMPARE(roles, (QStringList{u"STUDENT"_s, u"PARENTS"_s, u"PLANNER"_s}));
        // The script's "drop" closes the connection after the comings and goings.
        QTRY_COMPARE(first.socket.state(), QAbstractSocket::UnconnectedState);
        QStringList events = first.actions();
        events.removeAll(u"ready_ack"_s);
        events.removeAll(u"join_ack"_s);
        events.removeAll(u"connect_ack"_s);
        // The changes arrive in time order. The first "ready" names no role and comes as
        // TEACHER's; the one at 4 s names MANAGER.
        QCOMPARE(events, (QStringList{u"ready"_s, u"leave"_s, u"model_change"_s, u"ready"_s}));
        QCOMPARE(first.received.at(first.actions().indexOf(u"ready"_s)).value("role"_L1).toString(), u"TEACHER"_s);
        QCOMPARE(first.received.at(first.actions().lastIndexOf(u"ready"_s)).value("role"_L1).toString(), u"MANAGER"_s);

        WireClient second;
        QVERIFY(second.enter(server.host(), server.tcpPort(), u"77"_s));
        QCOMPARE(second.first(u"join_ack"_s).value("model"_L1).toString(), u"busy"_s);
        QCOMPARE(second.first(u"ready_ack"_s).value("user_id_list"_L1).toArray(),
                 (QJsonArray{u"42"_s, u"7"_s, LessonScript::standInUserId(u"PLANNER"_s),
                             LessonScript::standInUserId(u"MANAGER"_s)}));
        // The board: the teacher's preparation first.
        const QJsonArray history = server.lessonHistory(u"77"_s);
        QCOMPARE(history.first().toObject().value("value"_L1).toObject().value("action"_L1).toString(), u"ready"_s);
        const QString text = history.at(1).toObject().value("value"_L1).toObject().value("message"_L1).toString();
        QVERIFY(text.contains(u"预习"_s));
    }

    // The teacher's presence, camera and microphone as the script switches them, told through
    // teacherChanged (which the lesson's audio and video follow) and kept for a pupil who comes back.
    void scriptSwitchesTheTeachersMedia()
    {
        QString why;
        const auto script = LessonScript::fromJson(R"([{"at":1,"event":"camera","on":false},)"
            R"({"at":2,"event":"microphone","on":false},{"at":3,"event":"leave"},{"at":3,"event":"text","text":"a"},)"
            R"({"at":4,"event":"ready"},{"at":5,"event":"camera","on":true},{"at":6,"event":"drop"},)"
            R"({"at":600,"event":"class_over"}])", &why);
        QVERIFY2(script, qPrintable(why));
        // Entry 0 is the camera switched off at 1 s; its "on" flag is read as false.
        QCOMPARE(script->events.at(0).kind, LessonEvent::Kind::Camera);
        QCOMPARE(script->events.at(0).on, false);

        // The state goes to a file in a temporary folder, so that a second server can read what
        // this one kept.
        QTemporaryDir dir;
        const QString file = dir.filePath(u"whiteboard.json"_s);
        WhiteboardServer server;
        server.setStateFile(file);
        QVERIFY(server.listen());
        server.options().autoLesson = true;
        server.options().lessonSecondMs = 1;
        server.setLessonScript(*script);
        using State = WhiteboardServer::TeacherState;
        // The three flags are presence, camera and microphone, all on at the start. The sequence
        // below traces this: camera off gives {true,false,true}, microphone off
        // {true,false,false}, leave {false,false,false}; "ready" at 4 s brings back presence only,
        // and camera on ends at {true,true,false}.
        QCOMPARE(server.teacherState(u"77"_s), (State{true, true, true}));
        QList<State> seen;
        QObject::connect(&server, &WhiteboardServer::teacherChanged, &server, [&](const QString &lesson) {
            QCOMPARE(lesson, u"77"_s);
            seen.append(server.teacherState(lesson));
        });
        WireClient pupil;
        QVERIFY(pupil.enter(server.host(), server.tcpPort(), u"77"_s));
        QTRY_COMPARE(pupil.socket.state(), QAbstractSocket::UnconnectedState);
        // The element at 3 s changes nothing of the teacher's: no call of its own.
        QCOMPARE(seen, (QList<State>{{true, false, true}, {true, false, false}, {false, false, false},
                                     {true, false, false}, {true, true, false}}));

        // Any pending state is written out before the second server reads the file. That server
        // never listens: setting its state file is enough to get the last teacher state back.
        server.flushState();
        WhiteboardServer again;
        again.setStateFile(file);
        QCOMPARE(again.teacherState(u"77"_s), (State{true, true, false}));
    }

    void canvasSizeCanBeLeftOut()
    {
        WhiteboardServer server;
        QVERIFY(server.listen());
        // Only the width is set to 0, yet the checks below expect ready_ack to leave out both the
        // width and the height.
        server.options().canvasWidth = 0;
        WireClient client;
        client.socket.connectToHost(server.host(), server.tcpPort());
        QVERIFY(client.socket.waitForConnected(5000));
        client.send({{"action"_L1, "ready"_L1}, {"from_user_id"_L1, "42"_L1}, {"message_id"_L1, 1}});
        QTRY_VERIFY(!client.received.isEmpty());
        QCOMPARE(client.received.first().value("action"_L1).toString(), u"ready_ack"_s);
        QVERIFY(!client.received.first().contains("canvas_width"_L1));
        QVERIFY(!client.received.first().contains("canvas_height"_L1));
    }
};

// QTEST_GUILESS_MAIN gives the tests a QCoreApplication and its event loop, which the sockets and
// QTRY waits need, with no GUI.
QTEST_GUILESS_MAIN(TestLessonScript)
#include "tst_lessonscript.moc"
