// The development service as a service that goes down and comes back: its state folder, its
// ports, and a lesson that a pupil leaves by a lost connection and finds again where it was.

#include "WireClient.h"

#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LessonScript.h"
#include "devservice/WhiteboardServer.h"
#include "support/TestNetwork.h"

#include <QHttpMultiPart>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct HttpAnswer
{
    int status = 0; // 0: no answer (refused, dropped)
    QJsonValue json;
};

HttpAnswer request(const QUrl &url, const QByteArray &form = QByteArray())
{
    QNetworkAccessManager &nam = testNetwork();
    QNetworkRequest r(url);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = nullptr;
    if (form.isNull()) {
        reply = nam.get(r);
    } else {
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        reply = nam.post(r, form);
    }
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(5000);
    HttpAnswer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    a.json = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    reply->deleteLater();
    return a;
}

// A service with every endpoint, keeping its state in `dir`, on `port` (0: system-chosen).
std::unique_ptr<devservice::DevService> startService(const QString &dir, quint16 port = 0)
{
    auto service = std::make_unique<devservice::DevService>();
    service->setStateDirectory(dir);
    devservice::registerAllEndpoints(*service);
    if (!service->listen(port))
        return nullptr;
    return service;
}

// The elements of a history reply, in order.
QList<QJsonObject> historyElements(const QJsonValue &reply)
{
    QList<QJsonObject> out;
    for (const QJsonValue &item : reply.toObject().value("data"_L1).toObject().value("items"_L1).toArray()) {
        const QJsonObject value = item.toObject().value("value"_L1).toObject();
        if (value.value("action"_L1).toString() == "message"_L1)
            out << QJsonDocument::fromJson(value.value("message"_L1).toString().toUtf8()).object();
    }
    return out;
}

QString textOf(const QJsonObject &element) { return element.value("txt"_L1).toObject().value("text"_L1).toString(); }

bool refusesConnections(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(u"127.0.0.1"_s, port);
    return !probe.waitForConnected(2000);
}

} // namespace

class TestDevServiceState : public QObject
{
    Q_OBJECT

    // Milliseconds per second of the script. Until the pupil loses the lesson its clock goes slowly,
    // so that the loss comes before the teacher's next entry (at 40 s) however loaded the machine
    // is: entering and drawing take a few hundred milliseconds there. Afterwards it goes fast, so
    // that the test need not wait long for that entry.
    static constexpr int kSlowLessonSecondMs = 50;
    static constexpr int kFastLessonSecondMs = 2;

    static void playLesson(devservice::DevService &service, int lessonSecondMs = kSlowLessonSecondMs)
    {
        const auto script = devservice::LessonScript::fromJson(R"([)"
            R"({"at":0,"event":"class_begin"},)"
            R"({"at":1,"event":"text","text":"一"},)"
            R"({"at":2,"event":"stroke","points":[[10,20],[30,40]]},)"
            R"({"at":3,"event":"notice","code":4},)"
            R"({"at":40,"event":"text","text":"二"},)"
            R"({"at":400,"event":"class_over"}])");
        QVERIFY(script);
        WhiteboardServer *wb = devservice::classroomWhiteboardServer(service);
        wb->setLessonScript(*script);
        wb->options().lessonSecondMs = lessonSecondMs;
    }

private slots:
    // Stopped and started again, in the same object or a new one on the same state folder, the
    // service answers on its port and its whiteboard server on its own two ports.
    void comesBackOnItsPorts()
    {
        QTemporaryDir dir;
        auto service = startService(dir.path());
        QVERIFY(service);
        const quint16 port = service->port();
        WhiteboardServer *wb = devservice::classroomWhiteboardServer(*service);
        const quint16 tcp = wb->tcpPort(), udp = wb->udpPort();
        QVERIFY(tcp != 0 && udp != 0);
        const QUrl history = service->baseUrl().resolved(QUrl(u"/wb/tutor/whiteboard_cache1/cache/"_s));
        QCOMPARE(request(history).status, 200);

        service->stop();
        QVERIFY(!service->isListening());
        QCOMPARE(request(history).status, 0);
        QVERIFY(refusesConnections(tcp));

        QVERIFY(service->listen(service->port()));
        QCOMPARE(service->port(), port);
        QCOMPARE(request(history).status, 200);
        QCOMPARE(wb->tcpPort(), tcp);
        QCOMPARE(wb->udpPort(), udp);
        QVERIFY(service->restart());
        QCOMPARE(wb->tcpPort(), tcp);
        // Going down in the middle of an answer: the asker gets none.
        service->route("GET", u"/t/down"_s, [&service](const devservice::RecordedRequest &) {
            service->stop();
            return devservice::Reply::empty();
        });
        QCOMPARE(request(service->baseUrl().resolved(QUrl(u"/t/down"_s))).status, 0);
        QVERIFY(!service->isListening());
        QVERIFY(service->listen(port));

        service.reset();
        service = startService(dir.path(), port);
        QVERIFY(service);
        wb = devservice::classroomWhiteboardServer(*service);
        QCOMPARE(wb->tcpPort(), tcp);
        QCOMPARE(wb->udpPort(), udp);
        QCOMPARE(request(history).status, 200);
    }

    // However the pupil lost the lesson, coming back finds its clock going on from where it was,
    // its board as drawn (the teacher's and the pupil's) and the teacher going on with the script.
    void droppedLessonGoesOnWithItsClockAndBoard_data()
    {
        QTest::addColumn<QString>("loss");
        QTest::newRow("connection dropped") << u"drop"_s;
        QTest::newRow("service restarted") << u"restart"_s;
        QTest::newRow("service replaced") << u"replace"_s;
    }
    void droppedLessonGoesOnWithItsClockAndBoard()
    {
        QFETCH(QString, loss);
        QTemporaryDir dir;
        auto service = startService(dir.path());
        QVERIFY(service);
        playLesson(*service);
        WhiteboardServer *wb = devservice::classroomWhiteboardServer(*service);
        const quint16 tcp = wb->tcpPort();

        auto first = std::make_unique<WireClient>();
        QVERIFY(first->enter(wb->host(), tcp, u"90001"_s));
        QCOMPARE(first->first(u"join_ack"_s).value("begin_time"_L1).toDouble(), 0.0); // not begun yet
        QTRY_VERIFY(first->actions().contains(u"notify"_s));
        const QString pupilLine = WhiteboardServer::lineElement(1, {{5, 6}, {7, 8}}, u"#00AA00"_s);
        first->send({{"action"_L1, "message"_L1}, {"message_id"_L1, 77},
                     {"message"_L1, QJsonArray{QJsonObject{{"begin_id"_L1, 3}, {"end_id"_L1, 3}, {"packet_id"_L1, 3},
                                                           {"sender_id"_L1, "42"_L1}, {"message"_L1, pupilLine}}}}});
        QTRY_VERIFY(first->actions().contains(u"message_ack"_s));
        QTRY_VERIFY(wb->lessonPosition(u"90001"_s) >= 3);
        const int receivedBefore = first->elements().size();

        if (loss == "drop"_L1) {
            wb->dropConnection();
        } else if (loss == "restart"_L1) {
            QVERIFY(service->restart());
        } else {
            const quint16 port = service->port();
            service.reset();
            service = startService(dir.path(), port);
            QVERIFY(service);
            playLesson(*service);
            wb = devservice::classroomWhiteboardServer(*service);
        }
        wb->options().lessonSecondMs = kFastLessonSecondMs;
        const double at = wb->lessonPosition(u"90001"_s);
        QVERIFY2(at >= 3 && at < 40, qPrintable(QString::number(at)));
        first.reset();

        WireClient second;
        QVERIFY(second.enter(wb->host(), tcp, u"90001"_s));
        const QJsonObject joinAck = second.first(u"join_ack"_s);
        const double begin = joinAck.value("begin_time"_L1).toDouble();
        const double elapsedMs = joinAck.value("current_time"_L1).toDouble() - begin;
        QVERIFY(begin > 0);
        QVERIFY2(elapsedMs >= 3000 && elapsedMs < 40000, qPrintable(QString::number(elapsedMs)));

        // The teacher goes on with the next entry of the script, not from its start.
        QTRY_VERIFY(!second.elements().isEmpty());
        QCOMPARE(textOf(second.elements().first()), u"二"_s);
        QVERIFY(!second.actions().contains(u"class_begin"_s));
        QVERIFY(receivedBefore == 2);

        const QUrl history = service->baseUrl().resolved(QUrl(u"/wb/tutor/whiteboard_cache90001/cache/"_s));
        const HttpAnswer reply = request(history);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.toObject().value("data_protocol"_L1).toString(), u"tcp"_s);
        const QList<QJsonObject> board = historyElements(reply.json);
        QCOMPARE(board.size(), 4);
        QCOMPARE(textOf(board.at(0)), u"一"_s);
        QCOMPARE(board.at(1).value("type"_L1).toString(), u"line"_s);
        QCOMPARE(board.at(2).value("line"_L1).toObject().value("color"_L1).toString(), u"#00AA00"_s); // the pupil's
        QCOMPARE(textOf(board.at(3)), u"二"_s);
    }

    // The time the service was down while the pupil was in a lesson under way is lesson time: the
    // pupil's clock, coming back, counts it (the script waits, so the teacher's next entry still
    // comes next).
    void lessonClockCountsTheServiceDown_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("stopped and started again") << false;
        QTest::newRow("replaced by a new service") << true;
    }
    void lessonClockCountsTheServiceDown()
    {
        QFETCH(bool, replaced);
        constexpr int kDownMs = 1500;
        constexpr int kFrozenLessonSecondMs = 10'000'000; // the script's clock stands still
        QTemporaryDir dir;
        auto service = startService(dir.path());
        QVERIFY(service);
        playLesson(*service, kFrozenLessonSecondMs);
        WhiteboardServer *wb = devservice::classroomWhiteboardServer(*service);
        const quint16 tcp = wb->tcpPort();
        auto first = std::make_unique<WireClient>();
        QVERIFY(first->enter(wb->host(), tcp, u"90001"_s));
        QTRY_VERIFY(first->actions().contains(u"class_begin"_s));

        QElapsedTimer down;
        down.start();
        if (replaced) {
            const quint16 port = service->port();
            service.reset();
            QTest::qWait(kDownMs);
            service = startService(dir.path(), port);
            QVERIFY(service);
            playLesson(*service, kFrozenLessonSecondMs);
            wb = devservice::classroomWhiteboardServer(*service);
        } else {
            const quint16 port = service->port();
            service->stop();
            QTest::qWait(kDownMs);
            QVERIFY(service->listen(port));
        }
        first.reset();
        WireClient second;
        QVERIFY(second.enter(wb->host(), tcp, u"90001"_s));
        const qint64 away = down.elapsed();
        const QJsonObject joinAck = second.first(u"join_ack"_s);
        const double elapsedMs = joinAck.value("current_time"_L1).toDouble() - joinAck.value("begin_time"_L1).toDouble();
        QVERIFY2(elapsedMs >= kDownMs && elapsedMs <= away + 1000, qPrintable(QString::number(elapsedMs)));
    }

    // A picture the pupil placed (canvas -1) comes back to the pupil on the canvas the lesson is
    // on, stays on the board, and its bytes outlive a restart.
    void placedPictureComesBackOnTheBoard()
    {
        QTemporaryDir dir;
        auto service = startService(dir.path());
        QVERIFY(service);
        devservice::classroomWhiteboardServer(*service)->options().autoLesson = false;

        QHttpMultiPart form(QHttpMultiPart::FormDataType);
        QHttpPart pic;
        pic.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray(R"(form-data; name="pic"; filename="pic")"));
        pic.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("image/jpeg"));
        const QByteArray bytes("\x89PNG picture bytes");
        pic.setBody(bytes);
        form.append(pic);
        QNetworkAccessManager nam;
        QNetworkReply *upload = nam.post(QNetworkRequest(service->baseUrl().resolved(QUrl(u"/wb/tutor/image_upload"_s))), &form);
        QSignalSpy uploaded(upload, &QNetworkReply::finished);
        QVERIFY(uploaded.wait(5000));
        const QString url = QJsonDocument::fromJson(upload->readAll()).array().at(1).toObject().value("image_url"_L1).toString();
        delete upload;
        QVERIFY(url.startsWith(service->baseUrl().toString()));

        WhiteboardServer *wb = devservice::classroomWhiteboardServer(*service);
        WireClient pupil;
        QVERIFY(pupil.enter(wb->host(), wb->tcpPort(), u"90002"_s));
        // The teacher turns to canvas 2.
        wb->sendTeacherMessage(9000, {WhiteboardServer::lineElement(2, {{1, 1}, {2, 2}})}, {}, true);
        QTRY_COMPARE(pupil.elements().size(), 1);
        const QString image = QString::fromUtf8(QJsonDocument(QJsonObject{
            {"type"_L1, "image"_L1}, {"canvas_id"_L1, -1}, {"sender_id"_L1, "42"_L1},
            {"image"_L1, QJsonObject{{"image_id"_L1, "1700000000"_L1}, {"url"_L1, url}, {"rotation"_L1, 0},
                                     {"rect"_L1, QJsonObject{{"x"_L1, 0}, {"y"_L1, 0}, {"w"_L1, 800}, {"h"_L1, 450}}}}}})
                                                  .toJson(QJsonDocument::Compact));
        pupil.send({{"action"_L1, "message"_L1}, {"message_id"_L1, "9"_L1},
                    {"message"_L1, QJsonArray{QJsonObject{{"begin_id"_L1, 50}, {"end_id"_L1, 50}, {"packet_id"_L1, 50},
                                                          {"sender_id"_L1, "42"_L1}, {"message"_L1, image}}}}});
        QTRY_COMPARE(pupil.elements().size(), 2);
        const QJsonObject back = pupil.elements().at(1);
        QCOMPARE(back.value("type"_L1).toString(), u"image"_s);
        QCOMPARE(back.value("canvas_id"_L1).toInt(), 2);
        QCOMPARE(back.value("image"_L1).toObject().value("url"_L1).toString(), url);

        const quint16 port = service->port();
        service.reset();
        service = startService(dir.path(), port);
        QVERIFY(service);
        const QList<QJsonObject> board =
            historyElements(request(service->baseUrl().resolved(QUrl(u"/wb/tutor/whiteboard_cache90002/cache/"_s))).json);
        QCOMPARE(board.last().value("canvas_id"_L1).toInt(), 2);
        QCOMPARE(board.last().value("image"_L1).toObject().value("url"_L1).toString(), url);
        QNetworkReply *again = nam.get(QNetworkRequest(QUrl(url)));
        QSignalSpy fetched(again, &QNetworkReply::finished);
        QVERIFY(fetched.wait(5000));
        QCOMPARE(again->readAll(), bytes);
        delete again;
    }

    // A lesson nobody has entered has the script's opening board: the built-in lesson's example.
    void newLessonHasTheOpeningBoard()
    {
        auto service = startService(QString());
        QVERIFY(service);
        const HttpAnswer reply = request(service->baseUrl().resolved(QUrl(u"/wb/tutor/whiteboard_cache123/cache/"_s)));
        const QJsonArray items = reply.json.toObject().value("data"_L1).toObject().value("items"_L1).toArray();
        QCOMPARE(items.first().toObject().value("value"_L1).toObject().value("action"_L1).toString(), u"ready"_s);
        const QList<QJsonObject> board = historyElements(reply.json);
        QCOMPARE(board.size(), 2);
        QCOMPARE(textOf(board.at(0)), u"例题：3 + 5 = ?"_s);
        QCOMPARE(board.at(1).value("type"_L1).toString(), u"line"_s);
    }
};

QTEST_GUILESS_MAIN(TestDevServiceState)
#include "tst_devservicestate.moc"
