// The development service's endpoints where a client meets them as it would meet the service:
// several pupils sign in, a practice is submitted once whatever the client retries, practice ids
// are never handed out twice, and the forgot-password page is there.

#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/HomeEndpoints.h"
#include "devservice/LoginEndpoints.h"
#include "support/TestNetwork.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Keeps what a finished reply left behind, copied out before the reply is freed, so a test can
// look at status, headers and body once the network object is gone.
struct HttpAnswer
{
    // Zero when the reply carried no HTTP status, as when the wait in request() ran out before any
    // answer came.
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    // Every raw header pair in reply order; signing in reads its token out of the Www-Authenticate
    // pair kept here.
    QList<QPair<QByteArray, QByteArray>> headers;
    // Login answers are JSON arrays and the other routes answer objects, so an array stays an
    // array and anything else becomes an object; a body that is not JSON gives an empty object.
    QJsonValue json() const
    {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    // The "data" member of an object envelope. On an array answer, or one without "data", it is an
    // empty object, so chained value() calls read zero or an empty string rather than failing.
    QJsonObject data() const { return json().toObject().value("data"_L1).toObject(); }
};

// Sends one request through the shared test network manager and blocks until it finishes or five
// seconds pass. It makes a GET by default and a form POST when post is true, and sets the raw
// Authorization header only when one is given.
HttpAnswer request(const QUrl &url, const QList<QPair<QString, QString>> &form = {}, bool post = false,
                   const QByteArray &authorization = QByteArray())
{
    QNetworkAccessManager &nam = testNetwork();
    QNetworkRequest r(url);
    if (!authorization.isEmpty())
        r.setRawHeader("Authorization", authorization);
    QNetworkReply *reply = nullptr;
    if (!post) {
        reply = nam.get(r);
    } else {
        QUrlQuery q;
        // Each value is percent-encoded before it is added, so an '&' or '=' inside a value, such
        // as in the JSON of submitted questions, cannot split it into further form fields.
        for (const auto &[k, v] : form)
            q.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        reply = nam.post(r, q.toString(QUrl::FullyEncoded).toUtf8());
    }
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The wait's result is not checked: after a timeout the reply is read as it stands, and the
    // status stays zero.
    finished.wait(5000);
    HttpAnswer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    a.headers = reply->rawHeaderPairs();
    a.body = reply->readAll();
    // Freed at a later event-loop turn; everything the tests look at has already been copied into
    // the answer.
    reply->deleteLater();
    return a;
}

// Logins send the password as the lowercase hex MD5 of its UTF-8 bytes, so the demo passwords are
// hashed this way before they go out.
QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Builds a service with every endpoint registered and makes it listen, or returns null when listen
// fails, which each test checks with QVERIFY before use. Port 0 is the default, and a port is
// passed only when a second run must come back at the address of an earlier one.
std::unique_ptr<devservice::DevService> startService(const QString &stateDir = QString(), quint16 port = 0)
{
    auto service = std::make_unique<devservice::DevService>();
    service->setStateDirectory(stateDir);
    devservice::registerAllEndpoints(*service);
    if (!service->listen(port))
        return nullptr;
    return service;
}

// Resolves the path against the service's base URL, so a path starting with '/' replaces any base
// path and keeps its scheme, host and port.
QUrl at(const devservice::DevService &service, const QString &path) { return service.baseUrl().resolved(QUrl(path)); }

// Asks, without a token, for a new practice on knowledge point 201 and returns its id, or 0 when
// the answer carries none.
qint64 fetchPractice(const devservice::DevService &service)
{
    return request(at(service, u"/wb/practice/detail"_s), {{u"point_id"_s, u"201"_s}}, true)
        .data()
        .value("practice_id"_L1)
        .toInteger();
}

// Submits the first sample practice of point 201 with its first question answered `answer`.
HttpAnswer submit(const devservice::DevService &service, qint64 practiceId, const QString &answer)
{
    // Status 1 goes with answer "B" and 2 with any other answer, so a retry with "A" differs from
    // a first submission with "B" in both fields. The retry tests rely on that to see which
    // submission the service kept.
    const QJsonArray questions{QJsonObject{{u"question_id"_s, 20101}, {u"status"_s, answer == u"B"_s ? 1 : 2},
                                           {u"submit_answer"_s, answer}}};
    return request(at(service, u"/wb/practice/submit"_s),
                   {{u"practice_id"_s, QString::number(practiceId)},
                    {u"questions"_s, QString::fromUtf8(QJsonDocument(questions).toJson(QJsonDocument::Compact))}},
                   true);
}

// The token a demo pupil's login is answered with.
QByteArray signIn(const devservice::DevService &service, const devservice::DemoPupil &pupil)
{
    // The token is not in the body but in the JSON of the Www-Authenticate header, matched without
    // regard to case as header names are.
    const HttpAnswer ok = request(at(service, u"/api/passport/login"_s),
                                  {{u"telephone_num"_s, pupil.phone}, {u"password"_s, md5Hex(pupil.password)}}, true);
    for (const auto &[k, v] : ok.headers) {
        if (k.compare("Www-Authenticate", Qt::CaseInsensitive) == 0)
            return QJsonDocument::fromJson(v).object().value("token"_L1).toString().toLatin1();
    }
    // An empty token means no such header came back; callers check for it with QVERIFY.
    return QByteArray();
}

// The records of the newest month page that carry that id.
int recordsWithId(const devservice::DevService &service, qint64 submitId)
{
    // Only one page of up to 100 records, grouped by month, is read; a record beyond that page is
    // not counted.
    const HttpAnswer list = request(at(service, u"/wb/practice/record_list?count=100"_s));
    int n = 0;
    for (const QJsonValue &month : list.data().value("month"_L1).toArray()) {
        for (const QJsonValue &s : month.toObject().value("submits"_L1).toArray())
            n += s.toObject().value("id"_L1).toInteger() == submitId ? 1 : 0;
    }
    return n;
}

} // namespace

// Each slot starts a service of its own, so no test sees another's pupils, practices, tokens or
// sockets. A slot ending in _data feeds rows to the slot of the same name without it.
class TestDevServiceEndpoints : public QObject
{
    Q_OBJECT

private slots:
    // Each demo pupil signs in with their own password and is that pupil, also in a lesson's
    // connect information; another pupil's password is refused.
    void everyDemoPupilSignsIn()
    {
        auto service = startService();
        QVERIFY(service);
        const QList<devservice::DemoPupil> pupils = devservice::demoPupils();
        QVERIFY(pupils.size() >= 2);
        QSet<qint64> ids;
        for (qsizetype i = 0; i < pupils.size(); ++i) {
            const devservice::DemoPupil &p = pupils.at(i);
            ids.insert(p.userId);
            const HttpAnswer wrong = request(at(*service, u"/api/passport/login"_s),
                                             {{u"telephone_num"_s, p.phone},
                                              {u"password"_s, md5Hex(pupils.at((i + 1) % pupils.size()).password)}},
                                             true);
            // A refused login answers an array whose first element carries status 2.
            QCOMPARE(wrong.json().toArray().at(0).toObject().value("status"_L1).toInt(), 2);

            const HttpAnswer ok = request(at(*service, u"/api/passport/login"_s),
                                          {{u"telephone_num"_s, p.phone}, {u"password"_s, md5Hex(p.password)}}, true);
            const QJsonArray reply = ok.json().toArray();
            QCOMPARE(reply.at(0).toObject().value("status"_L1).toInt(), 0);
            // On success the first element carries status 0 and the second the pupil's user
            // record.
            QCOMPARE(reply.at(1).toObject().value("user_id"_L1).toInteger(), p.userId);
            QCOMPARE(reply.at(1).toObject().value("user_name"_L1).toString(), p.name);
            QByteArray authenticate;
            for (const auto &[k, v] : ok.headers) {
                if (k.compare("Www-Authenticate", Qt::CaseInsensitive) == 0)
                    authenticate = v;
            }
            const QByteArray token = QJsonDocument::fromJson(authenticate).object().value("token"_L1).toString().toLatin1();
            QVERIFY(!token.isEmpty());
            // The token goes as the bare Authorization value with no scheme before it, and lesson
            // 9001's connect info must name this pupil.
            const HttpAnswer lesson = request(at(*service, u"/wb/tutor/9001/connect_info/"_s), {}, false, token);
            QCOMPARE(lesson.data().value("student_info"_L1).toObject().value("user_id"_L1).toInteger(), p.userId);
        }
        // The set drops duplicates, so equal sizes mean no two demo pupils share a user id.
        QCOMPARE(ids.size(), pupils.size());
        // The start-up notes name every pupil.
        const QString notes = devservice::loginStartupNotes().join(u'\n');
        for (const devservice::DemoPupil &p : pupils)
            QVERIFY(notes.contains(p.phone) && notes.contains(p.password));
    }

    // Each pupil's practice history is their own: what one submits, the other neither lists, nor
    // opens, nor deletes; the sample records are in both.
    void eachPupilHasAHistoryOfTheirOwn()
    {
        auto service = startService();
        QVERIFY(service);
        const QList<devservice::DemoPupil> pupils = devservice::demoPupils();
        QVERIFY(pupils.size() >= 2);
        const QByteArray first = signIn(*service, pupils.at(0));
        const QByteArray second = signIn(*service, pupils.at(1));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        // The practice is fetched with the second pupil's token, so the submission below belongs
        // to her.
        const qint64 practice = request(at(*service, u"/wb/practice/detail"_s), {{u"point_id"_s, u"201"_s}}, true, second)
                                    .data().value("practice_id"_L1).toInteger();
        const QJsonArray questions{QJsonObject{{u"question_id"_s, 20101}, {u"status"_s, 1}, {u"submit_answer"_s, u"B"_s}}};
        const qint64 submitted = request(at(*service, u"/wb/practice/submit"_s),
                                         {{u"practice_id"_s, QString::number(practice)},
                                          {u"questions"_s, QString::fromUtf8(QJsonDocument(questions).toJson(QJsonDocument::Compact))}},
                                         true, second)
                                     .data().value("submit_id"_L1).toInteger();
        QVERIFY(submitted > 0);
        // Gathers the record ids of the first page, newest first, as the pupil with that token
        // sees them.
        const auto listed = [&](const QByteArray &token) {
            QList<qint64> ids;
            const HttpAnswer list = request(at(*service, u"/wb/practice/record_list?count=100"_s), {}, false, token);
            for (const QJsonValue &month : list.data().value("month"_L1).toArray())
                for (const QJsonValue &r : month.toObject().value("submits"_L1).toArray())
                    ids << r.toObject().value("id"_L1).toInteger();
            return ids;
        };
        const QList<qint64> hers = listed(second);
        const QList<qint64> his = listed(first);
        // Her newest record heads her list, so her submission comes first.
        QCOMPARE(hers.first(), submitted);
        QVERIFY(!his.contains(submitted));
        // With count=100 her own record pushes one sample off her page, so her list after its
        // first entry is compared with only as many of his as that leaves.
        QCOMPARE(hers.mid(1), his.mid(0, hers.size() - 1)); // the samples, in both (a page of them)
        const auto statusOf = [](const HttpAnswer &a) { return a.json().toObject().value("meta"_L1).toObject().value("status"_L1).toInt(); };
        const QUrl result = at(*service, u"/api/practice/result/"_s + QString::number(submitted));
        // The result of her submission answers meta status 4 to the other pupil and 0 to her.
        QCOMPARE(statusOf(request(result, {}, false, first)), 4);
        QCOMPARE(statusOf(request(result, {}, false, second)), 0);
        // Deleting it with the other pupil's token is refused with status 4, and the record is
        // still in her list afterwards.
        QCOMPARE(statusOf(request(at(*service, u"/wb/practice/record_delete"_s), {{u"id"_s, QString::number(submitted)}},
                                  true, first)), 4);
        QVERIFY(listed(second).contains(submitted));
    }

    // Each pupil's lesson is their own (tutor record, and so board, history and audio/video room;
    // session), but for the one lesson the lessons page offers to all, which they share.
    void eachPupilHasALessonOfTheirOwn()
    {
        auto service = startService();
        QVERIFY(service);
        const QList<devservice::DemoPupil> pupils = devservice::demoPupils();
        QVERIFY(pupils.size() >= 2);
        // Opens the lesson of that preorder as the pupil, signing in afresh on each call, and
        // returns its tutor record id together with the pupil's session id.
        const auto lessonOf = [&](const QString &preorder, const devservice::DemoPupil &pupil) {
            const HttpAnswer a = request(at(*service, devservice::connectInfoPath() + preorder + u"/connect_info/"_s), {},
                                         false, signIn(*service, pupil));
            return std::pair(a.data().value("tutor_info"_L1).toObject().value("tutor_record_id"_L1).toInteger(),
                             a.data().value("student_info"_L1).toObject().value("session_id"_L1).toString());
        };
        QSet<qint64> opened;
        // Every request the service receives is looked at; each one that opens a lesson's connect
        // info adds that lesson's id, so the rooms opened can be compared with the lessons
        // answered.
        connect(service.get(), &devservice::DevService::requestReceived, this,
                [&](const devservice::RecordedRequest &r) {
                    if (const std::optional<qint64> l = devservice::lessonOfConnectInfo(*service, r))
                        opened.insert(*l);
                });
        QSet<qint64> lessons;
        QSet<QString> sessions;
        for (const devservice::DemoPupil &p : pupils) {
            const auto [lesson, session] = lessonOf(u"1001"_s, p);
            QVERIFY(lesson > 0 && !session.isEmpty());
            // The second call signs in again and gets a new token, yet lands in the same lesson.
            QCOMPARE(lessonOf(u"1001"_s, p).first, lesson); // the same lesson when the pupil comes back
            lessons.insert(lesson);
            sessions.insert(session);
        }
        // Equal set sizes mean each pupil got a lesson and a session no other pupil got.
        QCOMPARE(lessons.size(), pupils.size());
        QCOMPARE(sessions.size(), pupils.size());
        const QString shared = devservice::sharedLessonPreorder();
        QCOMPARE(lessonOf(shared, pupils.at(1)).first, lessonOf(shared, pupils.at(0)).first);
        QVERIFY(lessonOf(shared, pupils.at(1)).second != lessonOf(shared, pupils.at(0)).second);
        // The audio/video rooms opened for the requests are the lessons answered.
        QCOMPARE(opened, lessons + QSet<qint64>{lessonOf(shared, pupils.at(0)).first});
        // The lessons page offers the shared lesson.
        const QString page = QString::fromUtf8(request(at(*service, devservice::homePagePrefix() + u"courses"_s)).body);
        // The shared preorder appears as a data-course attribute on the page.
        QVERIFY(page.contains(u"data-course=\"%1\""_s.arg(shared)));
    }

    // With sign-in required (as zdr-devservice runs), the routes the real service guards answer
    // status 1 "需要登录" in their envelope to a request without a signed-in pupil's token, and go on
    // with one, also after a restart with the state folder; the others answer without a token.
    void guardedRoutesAskForTheToken_data()
    {
        // Each row says whether the route is posted, where it is, and whether it must ask for a
        // sign-in.
        QTest::addColumn<bool>("post");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("guarded");
        QTest::newRow("practice") << true << u"/wb/practice/detail"_s << true;
        QTest::newRow("submit") << true << u"/wb/practice/submit"_s << true;
        // Result 1 need not exist: the row looks only at whether the sign-in answer comes back.
        QTest::newRow("result") << false << u"/api/practice/result/1"_s << true;
        QTest::newRow("knowledge points") << false << u"/wb/practice/knowledge_list_v2"_s << true;
        QTest::newRow("records") << false << u"/wb/practice/record_list"_s << true;
        QTest::newRow("record delete") << true << u"/wb/practice/record_delete"_s << true;
        QTest::newRow("lesson") << false << u"/wb/tutor/1001/connect_info/"_s << true;
        QTest::newRow("board history") << false << u"/wb/tutor/whiteboard_cache90001/cache/"_s << true;
        QTest::newRow("picture upload (array)") << true << u"/wb/tutor/image_upload"_s << true;
        // Tabs and the update check answer without a token, so asksToSignIn must be false for them
        // in every case.
        QTest::newRow("tabs") << false << devservice::homeTabsPath() << false;
        QTest::newRow("update check") << false << devservice::updateCheckPrefix() + u"mac/2.0.0/2.0.0/update/"_s << false;
    }
    void guardedRoutesAskForTheToken()
    {
        QFETCH(bool, post);
        QFETCH(QString, path);
        QFETCH(bool, guarded);
        // Array answers carry the status in their first element, object answers in "meta"; both
        // must say status 1 with that message.
        const auto asksToSignIn = [](const HttpAnswer &a) {
            const QJsonValue v = a.json();
            const QJsonObject status = v.isArray() ? v.toArray().at(0).toObject() : v.toObject().value("meta"_L1).toObject();
            return status.value("status"_L1).toInt() == 1 && status.value("msg"_L1).toString() == u"需要登录"_s;
        };
        // One state folder is shared by both runs, so the second can find what the first wrote.
        QTemporaryDir state;
        QVERIFY(state.isValid());
        QByteArray token;
        {
            // The first run lives only in this block and is destroyed at its end, before the
            // second run starts.
            auto service = startService(state.path());
            QVERIFY(service);
            devservice::setSignInRequired(*service, true);
            QCOMPARE(asksToSignIn(request(at(*service, path), {}, post)), guarded);
            // A made-up token is treated like no token at all.
            QCOMPARE(asksToSignIn(request(at(*service, path), {}, post, "dev-0123")), guarded);
            // The second demo pupil's real token, kept for the run after the restart.
            token = signIn(*service, devservice::demoPupils().at(1));
            QVERIFY(!token.isEmpty());
            QVERIFY(!asksToSignIn(request(at(*service, path), {}, post, token)));
        }
        // The restarted service still lets the old token through, so the sign-in is carried over
        // in the state folder.
        auto again = startService(state.path());
        QVERIFY(again);
        devservice::setSignInRequired(*again, true);
        QVERIFY(!asksToSignIn(request(at(*again, path), {}, post, token)));
        // The guard still holds after the restart: no token still gets asked to sign in.
        QCOMPARE(asksToSignIn(request(at(*again, path), {}, post)), guarded);
    }

    // A submission retried (its answer lost on the way) answers the first submission and leaves
    // one record, also when the retry carries other answers.
    void retriedSubmissionGivesOneRecord()
    {
        auto service = startService();
        QVERIFY(service);
        const qint64 practice = fetchPractice(*service);
        QVERIFY(practice > 0);
        // The first submission, answered "B", must get a positive id.
        const qint64 first = submit(*service, practice, u"B"_s).data().value("submit_id"_L1).toInteger();
        QVERIFY(first > 0);
        // The retry carries answer "A" for the same practice id yet still answers status 0.
        const HttpAnswer again = submit(*service, practice, u"A"_s);
        QCOMPARE(again.json().toObject().value("meta"_L1).toObject().value("status"_L1).toInt(), 0);
        // The retry answers the id of the first submission rather than a new one.
        QCOMPARE(again.data().value("submit_id"_L1).toInteger(), first);
        QCOMPARE(recordsWithId(*service, first), 1);
        const HttpAnswer result = request(at(*service, u"/api/practice/result/"_s + QString::number(first)));
        const QJsonObject item = result.data().value("items"_L1).toArray().first().toObject();
        // The stored result keeps the first submission's answer, not the retry's.
        QCOMPARE(item.value("submit_answer"_L1).toString(), u"B"_s);
    }

    // With a state folder a new run of the service goes on with the ids and the submissions of
    // the last one: a new practice never takes the id of one handed out before.
    void practicesOutliveARestart()
    {
        QTemporaryDir dir;
        auto service = startService(dir.path());
        QVERIFY(service);
        const qint64 a = fetchPractice(*service);
        const qint64 b = fetchPractice(*service);
        QVERIFY(b > a);
        const qint64 submitted = submit(*service, a, u"B"_s).data().value("submit_id"_L1).toInteger();
        // The port is kept so the second run listens at the same address as the first.
        const quint16 port = service->port();

        // Destroying the first run before the second one listens lets it take the same port.
        service.reset();
        service = startService(dir.path(), port);
        QVERIFY(service);
        // A new practice id is above every id handed out before the restart.
        QVERIFY(fetchPractice(*service) > b);
        QCOMPARE(submit(*service, a, u"A"_s).data().value("submit_id"_L1).toInteger(), submitted);
        QCOMPARE(recordsWithId(*service, submitted), 1);
        // The practice handed out before the restart can still be submitted.
        QVERIFY(submit(*service, b, u"B"_s).data().value("submit_id"_L1).toInteger() > submitted);
    }

    // A question with several right answers says so in its options, for the service's page.
    void severalRightAnswersAreMarked()
    {
        auto service = startService();
        QVERIFY(service);
        // Knowledge point 101 holds exactly three questions.
        const HttpAnswer detail = request(at(*service, u"/wb/practice/detail"_s), {{u"point_id"_s, u"101"_s}}, true);
        const QJsonArray items = detail.data().value("items"_L1).toArray();
        QCOMPARE(items.size(), 3);
        for (const QJsonValue &v : items) {
            const QJsonObject q = v.toObject();
            // Question type 2 is the one with several right answers: its options must carry
            // data-multiple="1" and its answer must be longer than one character.
            const bool multiple = q.value("question_type"_L1).toInt() == 2;
            QCOMPARE(q.value("option_html"_L1).toString().contains(u"data-multiple=\"1\""_s), multiple);
            QCOMPARE(q.value("answer_option"_L1).toString().size() > 1, multiple);
        }
    }

    // "忘记密码？" opens the page under the service's address.
    // The report tab's icon link names the host the client reached the service on, any loopback
    // one (scripts/run serves on 127.0.0.2), and never another host a request claims.
    void tabIconLinksNameTheLoopbackHostAsked_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("origin");
        QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1:4000") << u"http://127.0.0.1:4000"_s;
        QTest::newRow("127.0.0.2") << QByteArray("127.0.0.2:4000") << u"http://127.0.0.2:4000"_s;
        QTest::newRow("localhost") << QByteArray("localhost:4000") << u"http://localhost:4000"_s;
        QTest::newRow("another host") << QByteArray("example.com:4000") << QString();
        // 256 is out of range for an address part, so this host is not a loopback address and gets
        // no origin.
        QTest::newRow("no loopback address") << QByteArray("127.0.0.256:4000") << QString();
    }
    void tabIconLinksNameTheLoopbackHostAsked()
    {
        QFETCH(QByteArray, host);
        QFETCH(QString, origin);
        // A bare service with only the home endpoints, since the tabs route is all this test
        // needs.
        devservice::DevService service;
        devservice::registerHomeEndpoints(service);
        QVERIFY(service.listen());
        // One network manager of its own, kept across all the rows of this test.
        static QNetworkAccessManager nam;
        QNetworkRequest r(at(service, devservice::homeTabsPath()));
        // The Host header is set by hand, so the service sees the host from the row rather than
        // the address it was reached on.
        r.setRawHeader("Host", host);
        QNetworkReply *reply = nam.get(r);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
        const QJsonArray tabs = QJsonDocument::fromJson(reply->readAll()).object().value("data"_L1).toObject()
                                    .value("items"_L1).toArray();
        reply->deleteLater();
        QCOMPARE(tabs.size(), 3);
        // For a refused host the origin is empty, so the icon URL must start with the icon prefix
        // alone.
        QCOMPARE(tabs.at(2).toObject().value("icon_url"_L1).toString(),
                 origin + devservice::homeIconPrefix() + u"report@2x.png"_s);
    }

    // The lessons page gives times from the service's clock: the first lesson is the one on now.
    void lessonTimesFollowTheClock_data()
    {
        QTest::addColumn<QTime>("now");
        QTest::addColumn<QString>("today");
        // The first lesson starts at the last full or half hour and lasts one hour: 09:17 gives
        // 09:00-10:00, 14:45 gives 14:30-15:30, and 23:59 runs past midnight to 00:30.
        QTest::newRow("first half hour") << QTime(9, 17) << u"今天 09:00-10:00"_s;
        QTest::newRow("second half hour") << QTime(14, 45) << u"今天 14:30-15:30"_s;
        QTest::newRow("late evening") << QTime(23, 59) << u"今天 23:30-00:30"_s;
    }
    void lessonTimesFollowTheClock()
    {
        QFETCH(QTime, now);
        QFETCH(QString, today);
        // Every row expects the second lesson at tomorrow 18:30-19:30, whatever the hour now.
        QCOMPARE(devservice::lessonTimeTexts(QDateTime(QDate(2026, 12, 18), now)),
                 (QStringList{today, u"明天 18:30-19:30"_s}));

        auto service = startService();
        QVERIFY(service);
        // The texts are taken before and after the request, so the page matches one of them even
        // if a half hour turns over while it is served.
        const QString before = devservice::lessonTimeTexts(QDateTime::currentDateTime()).first();
        const QString page = QString::fromUtf8(request(at(*service, devservice::homePagePrefix() + u"courses"_s)).body);
        const QString after = devservice::lessonTimeTexts(QDateTime::currentDateTime()).first();
        QVERIFY2(page.contains(before) || page.contains(after), qPrintable(before));
    }

    void forgotPasswordPageIsThere()
    {
        auto service = startService();
        QVERIFY(service);
        // The forgot-password page must answer 200 with HTML that holds the page's title.
        const HttpAnswer page = request(at(*service, devservice::passwordResetPath()));
        QCOMPARE(page.status, 200);
        QVERIFY(page.contentType.startsWith("text/html"));
        QVERIFY(QString::fromUtf8(page.body).contains(u"找回密码"_s));
    }

    // A WebSocket route may turn a client away at once, as the audio/video relay does while Janus
    // is down: the client hears why, and Qt reads no handshake of a closed socket.
    void aWebSocketRouteMayCloseAtOnce()
    {
        // Any Qt warning matching "device not open" makes this test fail.
        QTest::failOnWarning(QRegularExpression(u"device not open"_s));
        devservice::DevService service;
        service.webSocketRoute(u"/ws"_s, [](std::unique_ptr<QWebSocket> socket) {
            socket->close(QWebSocketProtocol::CloseCodeGoingAway, u"not now"_s);
            // The socket is taken out of the unique_ptr and freed at a later event-loop turn,
            // after close() has started.
            socket.release()->deleteLater();
        });
        QVERIFY(service.listen());
        QUrl url = service.baseUrl();
        url.setScheme(u"ws"_s);
        url.setPath(u"/ws"_s);
        QWebSocket client;
        // The client must hear the close code and reason the route gave, within five seconds.
        QSignalSpy closed(&client, &QWebSocket::disconnected);
        client.open(url);
        QVERIFY(closed.wait(5000));
        QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        QCOMPARE(client.closeReason(), u"not now"_s);
    }

    // Clients come and go one after another, as a lesson's engines do, the route letting each
    // one's socket go as it leaves: every new one is answered, whatever address its socket gets.
    void everyWebSocketClientIsAnsweredAfterOthersWent()
    {
        devservice::DevService service;
        // The route frees each socket only once it has disconnected.
        service.webSocketRoute(u"/ws"_s, [](std::unique_ptr<QWebSocket> socket) {
            QWebSocket *s = socket.release();
            QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
        });
        QVERIFY(service.listen());
        QUrl url = service.baseUrl();
        url.setScheme(u"ws"_s);
        url.setPath(u"/ws"_s);
        // Twenty clients in turn, each one opened only after the one before has gone.
        for (int i = 0; i < 20; ++i) {
            QWebSocket client;
            QSignalSpy connected(&client, &QWebSocket::connected);
            client.open(url);
            QVERIFY2(connected.wait(30000), qPrintable(u"client %1 not answered"_s.arg(i)));
            // abort() drops the connection at once, without a closing handshake.
            client.abort();
            QTest::qWait(20); // the service's side of it goes
        }
    }

    // The handshake's answer names the subprotocol the client asked for, as Janus's does: a
    // browser (and the Janus JavaScript library) closes a connection whose answer names none.
    void aWebSocketUpgradeGetsTheSubprotocolItAskedFor_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("asked");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("answered");
        QTest::newRow("janus-protocol") << u"/ws"_s << QByteArray("janus-protocol") << QByteArray("101")
                                        << QByteArray("janus-protocol");
        QTest::newRow("the known one of two") << u"/ws"_s << QByteArray("chat, janus-protocol") << QByteArray("101")
                                              << QByteArray("janus-protocol");
        QTest::newRow("an unknown one") << u"/ws"_s << QByteArray("chat") << QByteArray("101") << QByteArray();
        QTest::newRow("none") << u"/ws"_s << QByteArray() << QByteArray("101") << QByteArray();
        QTest::newRow("no such route") << u"/other"_s << QByteArray("janus-protocol") << QByteArray("404")
                                       << QByteArray();
    }
    void aWebSocketUpgradeGetsTheSubprotocolItAskedFor()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, asked);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, answered);
        devservice::DevService service;
        int accepted = 0;
        // The route offers only janus-protocol, so "chat" alone gets no subprotocol header back.
        service.webSocketRoute(
            u"/ws"_s,
            [&accepted](std::unique_ptr<QWebSocket> socket) {
                ++accepted;
                socket.release()->deleteLater();
            },
            {u"janus-protocol"_s});
        QVERIFY(service.listen());
        // A raw TCP socket shows the handshake answer's status line and headers just as the
        // service wrote them.
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, service.port());
        QVERIFY(raw.waitForConnected(5000));
        // The test reads only the status line and the protocol header, so a fixed key is enough.
        QByteArray handshake = "GET " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n";
        if (!asked.isEmpty())
            handshake += "Sec-WebSocket-Protocol: " + asked + "\r\n";
        raw.write(handshake + "\r\n");
        QByteArray answer;
        // Collects bytes until the blank line that ends the headers, for up to five seconds.
        QVERIFY(QTest::qWaitFor([&] {
            answer += raw.readAll();
            return answer.contains("\r\n\r\n");
        }, 5000));
        // Splitting on '\n' leaves a '\r' at each line's end; startsWith ignores it on the status
        // line, and trimmed() strips it from the protocol value.
        const QList<QByteArray> lines = answer.left(answer.indexOf("\r\n\r\n")).split('\n');
        QVERIFY2(lines.first().startsWith("HTTP/1.1 " + status), answer.constData());
        QByteArray protocol;
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("sec-websocket-protocol:"))
                protocol = line.mid(line.indexOf(':') + 1).trimmed();
        }
        QCOMPARE(protocol, answered);
        // Only an upgraded connection reaches the route, so "accepted" is checked only for 101.
        if (status == "101")
            QTRY_COMPARE_WITH_TIMEOUT(accepted, 1, 5000);
        // Every row, 404 included, must leave exactly one recorded request to its path.
        QCOMPARE(service.requestsTo(path).size(), 1);
    }
};

// Runs the slots with a non-GUI application object, which still has the event loop that the signal
// spies wait on.
QTEST_GUILESS_MAIN(TestDevServiceEndpoints)
#include "tst_devserviceendpoints.moc"
