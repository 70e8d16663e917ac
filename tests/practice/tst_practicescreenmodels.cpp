// The data side of the practice screens: knowledge lists, the history's months and pages, the
// resume position of stored practices and the read-back of a submitted practice.
#include "practice/ZDRPracticeHistoryViewModel.h"
#include "practice/ZDRPracticeHomeViewModel.h"
#include "practice/ZDRReportPracticeResultViewModel.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRStringHelper.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using devservice::DevService;
using devservice::Script;

namespace {
// Returns the reply's top-level object; a text that is not valid JSON yields an empty object,
// since a null QJsonDocument gives an empty object.
QJsonValue parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Builds one stored answer row the way the history reads it: the row and its item carry the same
// practice id, question id and answer, and the fixed grade, subject and knowledge give the
// expected title "数学-一元一次方程". An empty answer stands for an unanswered question.
ZDRPracticeHistoryModel storedRow(quint64 practiceId, quint64 questionId, const QString &answer)
{
    ZDRReportPracticeItemModel item;
    item.setQuestionId(questionId);
    item.setPractice_id(practiceId);
    item.setSubmit_answer(answer);
    ZDRPracticeHistoryModel row;
    row.setPractice_id(practiceId);
    row.setQuestion_id(questionId);
    row.setQuestion(item);
    row.setUser_answer(answer);
    row.setGrade(u"初中"_s);
    row.setSubject(u"数学"_s);
    row.setKnowledge(u"一元一次方程"_s);
    return row;
}

// Builds a history month called name whose subtitle is name plus "小结", with one row per id in the
// order given. Merging can then be checked by names and by the order of ids.
ZDRPracticeHistorySection month(const QString &name, QList<quint64> ids)
{
    ZDRPracticeHistorySection s;
    s.name = name;
    s.subTitle = name + u"小结"_s;
    for (quint64 id : ids) {
        ZDRPracticeHistoryItemModel item;
        item.setKnowledge_id(id);
        s.rows.append(item);
    }
    return s;
}
} // namespace

// Each test gets a new development service and networking manager from init(). The requests a test
// finds recorded on m_service are therefore only its own.
class TestPracticeScreenModels : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;

    // A submitted practice at `when`, added through the service's development route.
    void addRecord(qint64 id, const QDateTime &when)
    {
        // Posts to the service's development route and waits on the event loop until the reply
        // finishes. The time goes as seconds since the epoch of the local QDateTime. A meta.status
        // of 0 is the only reply taken as success.
        QNetworkAccessManager nam;
        QNetworkRequest request(m_service->baseUrl().resolved(QUrl(u"/dev/practice/records"_s)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded"_ba);
        QUrlQuery form;
        form.addQueryItem(u"id"_s, QString::number(id));
        form.addQueryItem(u"time"_s, QString::number(when.toSecsSinceEpoch()));
        QNetworkReply *reply = nam.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value("meta"_L1).toObject().value("status"_L1),
                 QJsonValue(0));
        delete reply;
    }

private slots:
    void initTestCase()
    {
        // One in-memory secret store serves the whole case, so no test touches a real one.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    }
    void init()
    {
        // The service is started again for every test and its URL is exported, so the code under
        // test sends each request to this instance. The fake reachability keeps the networking
        // manager from depending on the machine's network.
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->listen());
        devservice::registerAllEndpoints(*m_service);
        qputenv("ZDR_SERVICE_URL", m_service->baseUrl().toString().toUtf8());
        ZDRNetworkingManager::setInstanceForTesting(
            std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>()));
    }
    void cleanup()
    {
        // The manager that talks to the service goes first, then the service, and the URL variable
        // is cleared so no later test reaches a stopped service.
        ZDRNetworkingManager::setInstanceForTesting(nullptr);
        m_service.reset();
        qunsetenv("ZDR_SERVICE_URL");
    }

    // ---- Knowledge lists

    void v2SectionsHaveGroupTitlesOnlyForTwoOrMoreGroups()
    {
        QString error;
        // One group, so no tag rows are expected: there is one section per child. The id "7"
        // arrives as a string and is still read as 7. The bare 5 among the points is skipped, and
        // {"id":8}, which has no name or children, gives a section with an empty name and no rows.
        const auto one = ZDRPracticeHomeViewModel::sectionsFromV2Reply(
            parse(R"({"meta":{"status":0},"data":{"items":[{"name":"G","children":[
                {"id":"7","name":"C1","children":[{"id":71,"name":"P1"},5]},{"id":8}]}]}})"),
            &error);
        QVERIFY(one);
        QCOMPARE(one->size(), 2);
        QVERIFY(!one->at(0).tag);
        QCOMPARE(one->at(0).name, u"C1"_s);
        QCOMPARE(one->at(0).model->knowledge_id(), 7u);
        // The element that is no object is skipped.
        QCOMPARE(one->at(0).rows.size(), 1);
        QCOMPARE(one->at(0).rows.at(0).knowledge_id(), 71u);
        QCOMPARE(one->at(1).name, QString());
        QVERIFY(one->at(1).rows.isEmpty());

        // Two groups, so each group gives a tag section with no model, followed by one section per
        // child: 2 × (1 + 1) = 4. The second group has no name, so its tag has an empty name.
        const auto two = ZDRPracticeHomeViewModel::sectionsFromV2Reply(
            parse(R"({"meta":{"status":0},"data":{"items":[{"name":"上","children":[{"id":1,"name":"a"}]},
                {"children":[{"id":2,"name":"b"}]}]}})"),
            &error);
        QVERIFY(two);
        QCOMPARE(two->size(), 4);
        QVERIFY(two->at(0).tag);
        QCOMPARE(two->at(0).name, u"上"_s);
        QVERIFY(!two->at(0).model);
        QVERIFY(two->at(2).tag);
        QCOMPARE(two->at(2).name, QString());
        QCOMPARE(two->at(3).model->name(), u"b"_s);
    }

    void refusalsCarryTheServiceMessage_data()
    {
        // A nonzero status refuses the reply. With no text of its own, the error falls back to the
        // status table, and the status "5" given as a string counts the same as the number. A
        // reply with no meta or no status gets the generic "请求失败". A status of 0 with no items
        // still gives a list and leaves the error empty.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("hasList");
        QTest::addColumn<QString>("error");
        QTest::newRow("status with msg") << QByteArray(R"({"meta":{"status":5,"msg":"没有权限"}})") << false << u"没有权限"_s;
        // Without a message a refusal still says what went wrong: the status table's text.
        QTest::newRow("status without msg") << QByteArray(R"({"meta":{"status":5}})") << false << u"已经存在"_s;
        QTest::newRow("status with empty msg") << QByteArray(R"({"meta":{"status":"5","msg":""}})") << false
                                               << u"已经存在"_s;
        QTest::newRow("no meta") << QByteArray(R"({"data":{"items":[]}})") << false << u"请求失败"_s;
        QTest::newRow("meta without status") << QByteArray(R"({"meta":{},"data":{"items":[]}})") << false
                                             << u"请求失败"_s;
        QTest::newRow("no items") << QByteArray(R"({"meta":{"status":0},"data":{}})") << true << QString();
    }
    void refusalsCarryTheServiceMessage()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, hasList);
        QFETCH(QString, error);
        QString got;
        // got starts empty and must stay empty on success, as the last row checks.
        const auto flat = ZDRPracticeHomeViewModel::sectionsFromFlatReply(parse(reply.constData()), &got);
        QCOMPARE(flat.has_value(), hasList);
        QCOMPARE(got, error);
        if (flat) {
            // The flat list always has its one section, even without points.
            QCOMPARE(flat->size(), 1);
            QVERIFY(flat->first().rows.isEmpty());
        }
    }

    void fetchesBothListsFromTheService()
    {
        // numberOfPracticeGrade turns the grade and subject text into the subject parameter. The
        // test checks the value the service recorded, not the value of the helper.
        ZDRPracticeHomeViewModel vm;
        std::optional<ZDRPracticeKnowledgeSections> got;
        QString error = u"unset"_s;
        bool called = false;
        auto done = [&](const std::optional<ZDRPracticeKnowledgeSections> &s, const QString &e) {
            got = s;
            error = e;
            called = true;
        };
        vm.fetchKnowledge({{u"subject"_s, ZDRAppUtils::numberOfPracticeGrade(u"初中数学"_s)}}, done);
        QTRY_VERIFY(called);
        QVERIFY(got);
        QCOMPARE(got->first().rows.first().name(), u"一元一次方程"_s);
        QCOMPARE(m_service->requestsTo(u"/wb/practice/knowledge_list"_s).first().param(u"subject"_s), u"2"_s);

        // The grades go as one JSON-array string and must reach the service unchanged. A tag as
        // the first section means the service's v2 data has two or more groups.
        called = false;
        const QString grades = u"[1008,1009]"_s;
        vm.fetchKnowledgeV2({{u"subject"_s, ZDRAppUtils::numberOfPracticeGrade(u"三年级数学"_s)}, {u"grades"_s, grades}},
                            done);
        QTRY_VERIFY(called);
        QVERIFY(got);
        QVERIFY(got->first().tag);
        QCOMPARE(m_service->requestsTo(u"/wb/practice/knowledge_list_v2"_s).first().param(u"grades"_s), grades);

        // A reset connection must still call done, with no sections and the generic failure text.
        // The text set to "unset" above shows that the error was really written.
        called = false;
        m_service->script(u"/wb/practice/knowledge_list"_s, Script::resetConnection());
        vm.fetchKnowledge({{u"subject"_s, 2}}, done);
        QTRY_VERIFY(called);
        QVERIFY(!got);
        QCOMPARE(error, u"请求失败"_s);
    }

    // ---- History

    void resumesAfterTheLastAnsweredQuestion_data()
    {
        // location counts from 1 and points after the last answered question, without going past
        // the end. Answers at indices 0 and 2 of 5 give 2 + 2 = 4. An answer at index 2 of 3 would
        // give 4 but stays at 3. No answers give 1.
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<qint64>("location");
        QTest::newRow("1 and 3 of 5") << QStringList{u"A"_s, u""_s, u"C"_s, u""_s, u""_s} << qint64(4);
        QTest::newRow("last answered") << QStringList{u""_s, u""_s, u"B"_s} << qint64(3);
        QTest::newRow("none") << QStringList{u""_s, u""_s} << qint64(1);
    }
    void resumesAfterTheLastAnsweredQuestion()
    {
        QFETCH(QStringList, answers);
        QFETCH(qint64, location);
        // All rows share practice 77 and take question ids 100, 101, … in order, so only the
        // answers differ between rows.
        QList<ZDRPracticeHistoryModel> rows;
        for (qsizetype i = 0; i < answers.size(); ++i)
            rows.append(storedRow(77, 100 + i, answers.at(i)));
        const ZDRReportPracticeModel m = ZDRPracticeHistoryViewModel::undonePracticeFromRows(rows);
        QCOMPARE(m.location(), location);
        // The subtitle repeats the location, and the title joins subject and knowledge from the
        // rows.
        QCOMPARE(m.subTitle(), u"做到第%1题"_s.arg(location));
        QCOMPARE(m.title(), u"数学-一元一次方程"_s);
        QCOMPARE(m.practice_id(), 77u);
        QCOMPARE(m.items().size(), answers.size());
    }

    void monthsWithoutNameOrSubmitsAreLeftOut()
    {
        // Only the first month is kept. The second has no name, the third has no submits, and the
        // fourth has an empty submits list. The subtitle mixes a count given as the string "12"
        // with a rate given as the number 75.
        const auto sections = ZDRPracticeHistoryViewModel::sectionsFromData(QJsonDocument::fromJson(R"({"month":[
            {"name":"2020年2月","total_count_monthly":"12","right_rate_monthly":75,
             "submits":[{"id":5,"point":"分数","grade":2001,"subject":2,"total_count":3,"right_count":2}]},
            {"submits":[{"id":4}]},
            {"name":"2020年1月"},
            {"name":"2019年12月","submits":[]}]})")
                                                                              .object());
        QCOMPARE(sections.size(), 1);
        QCOMPARE(sections.first().subTitle, u"本月共答12道题目，正确率75%"_s);
        const ZDRPracticeHistoryItemModel &item = sections.first().rows.first();
        QCOMPARE(item.knowledge_id(), 5u);
        // Without a title the row takes the knowledge point's name.
        QCOMPARE(item.title(), u"分数"_s);
    }

    void aPageContinuesTheLastMonthOnlyWhenTheNamesMatch()
    {
        // The page's "3月" continues the list's last month: 9, 8 and 7 give 3 rows, and "2月" is
        // appended as a new month. "1月" does not match "2月", so it is a third month.
        ZDRPracticeHistorySections list{month(u"3月"_s, {9, 8})};
        ZDRPracticeHistoryViewModel::addNewDatas(list, {month(u"3月"_s, {7}), month(u"2月"_s, {6})});
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).rows.size(), 3);
        QCOMPARE(list.at(0).subTitle, u"3月小结"_s);
        ZDRPracticeHistoryViewModel::addNewDatas(list, {month(u"1月"_s, {5})});
        QCOMPARE(list.size(), 3);
        ZDRPracticeHistorySections empty;
        // Starting from an empty list, the two "1月" months of the same page stay separate, so
        // merging is not expected within one page.
        ZDRPracticeHistoryViewModel::addNewDatas(empty, {month(u"1月"_s, {5}), month(u"1月"_s, {4})});
        QCOMPARE(empty.size(), 2);
    }

    // The range covers the whole month in the calendar, and the service lists what lies on its
    // edges: the first second, 23:30 on the last day; the seconds around it stay out.
    void monthRangesCoverTheWholeLastDay_data()
    {
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("month");
        QTest::addColumn<int>("lastDay");
        QTest::newRow("February of a leap year") << u"2020"_s << u"2"_s << 29;
        QTest::newRow("February of a common year") << u"2021"_s << u"2"_s << 28;
        QTest::newRow("April") << u"2020"_s << u"4"_s << 30;
        QTest::newRow("December") << u"2020"_s << u"12"_s << 31;
    }
    void monthRangesCoverTheWholeLastDay()
    {
        // Both ends are local times: 00:00:00 on the first day and 23:59:59 on the last. The rows
        // cover a leap and a common February, a 30-day month and December, where the next month
        // falls in the next year.
        QFETCH(QString, year);
        QFETCH(QString, month);
        QFETCH(int, lastDay);
        const auto [start, end] = ZDRPracticeHistoryViewModel::monthRange(year, month);
        const QDate first(year.toInt(), month.toInt(), 1);
        const QDate last(year.toInt(), month.toInt(), lastDay);
        QCOMPARE(start, quint64(QDateTime(first, QTime(0, 0)).toSecsSinceEpoch()));
        QCOMPARE(end, quint64(QDateTime(last, QTime(23, 59, 59)).toSecsSinceEpoch()));

        // Ids fall as times fall, as the service's cursor expects.
        addRecord(4, QDateTime(last.addDays(1), QTime(0, 0)));
        addRecord(3, QDateTime(last, QTime(23, 30)));
        addRecord(2, QDateTime(first, QTime(0, 0)));
        addRecord(1, QDateTime(first.addDays(-1), QTime(23, 59, 59)));

        ZDRPracticeHistoryViewModel vm;
        std::optional<ZDRPracticeHistorySections> got;
        // First page with no cursor, limited to the month's range. Only ids 3 and 2 may come back,
        // in falling order.
        vm.fetchPracticeRecord(false, 0, start, end, [&](const auto &sections, const auto &) { got = sections; });
        QTRY_VERIFY(got);
        QList<quint64> ids;
        for (const auto &section : std::as_const(*got))
            for (const auto &row : section.rows)
                ids.append(row.knowledge_id());
        QCOMPARE(ids, (QList<quint64>{3, 2}));
        QCOMPARE(got->size(), 1);
        // The month is not padded, as in "2020年2月", and both records fall in this one section.
        QCOMPARE(got->first().name, u"%1年%2月"_s.arg(year, month));
    }

    void recordRequestsNameTheCursorAndTheMonth()
    {
        // A first page with a range of 0 to 0 sends only count=100. No cursor and no start time
        // are sent.
        ZDRPracticeHistoryViewModel vm;
        bool called = false;
        std::optional<ZDRPracticeHistorySections> got;
        auto done = [&](const std::optional<ZDRPracticeHistorySections> &s, const std::optional<ZDRError> &) {
            got = s;
            called = true;
        };
        vm.fetchPracticeRecord(false, 0, 0, 0, done);
        QTRY_VERIFY(called);
        QVERIFY(got && !got->isEmpty());
        auto request = m_service->requestsTo(u"/wb/practice/record_list"_s).last();
        QCOMPARE(request.param(u"count"_s), u"100"_s);
        QVERIFY(!request.param(u"submit_id"_s));
        QVERIFY(!request.param(u"start_time"_s));

        called = false;
        // The last row of the last section is the cursor for the next page. The paging request
        // must send it as submit_id, with both ends of the range as decimal strings.
        const quint64 last = got->last().rows.last().knowledge_id();
        vm.fetchPracticeRecord(true, last, 1580486400, 1582819200, done);
        QTRY_VERIFY(called);
        request = m_service->requestsTo(u"/wb/practice/record_list"_s).last();
        QCOMPARE(request.param(u"submit_id"_s), QString::number(last));
        QCOMPARE(request.param(u"start_time"_s), u"1580486400"_s);
        QCOMPARE(request.param(u"end_time"_s), u"1582819200"_s);

        called = false;
        // A nonzero status in the reply object must reach the callback as an API error carrying
        // that code, with no sections.
        m_service->script(u"/wb/practice/record_list"_s, Script::objectStatus(4));
        std::optional<ZDRError> error;
        vm.fetchPracticeRecord(false, 0, 0, 0, [&](const auto &s, const auto &e) {
            got = s;
            error = e;
            called = true;
        });
        QTRY_VERIFY(called);
        QVERIFY(!got);
        QVERIFY(error && error->isApiError());
        QCOMPARE(error->code, 4);
    }

    // ---- Submitted practice

    void aSubmittedPracticeReadsBackWithItsAnswers()
    {
        // The ids come as the number 1 and the string "3" and both count, while "junk" is dropped,
        // so there are 3 questions. Answers are kept only where submit_answer exists: the
        // answer_option of item 2 is not an answer. The case is kept as given, so "c" stays "c",
        // and answers are keyed by the id as a string.
        const ZDRPracticeInfo info = ZDRReportPracticeResultViewModel::practiceInfoFromData(QJsonDocument::fromJson(
            R"({"items":[{"id":1,"answer_option":"A","submit_answer":"A"},{"id":2,"answer_option":"B"},
                         {"id":"3","submit_answer":"c"},"junk"]})").object());
        const auto questions = ZDRPracticeInfoEntry::questions(info);
        const auto answers = ZDRPracticeInfoEntry::answers(info);
        QVERIFY(questions && answers);
        QCOMPARE(questions->size(), 3);
        QCOMPARE(*answers, (ZDRPracticeAnswers{{u"1"_s, u"A"_s}, {u"3"_s, u"c"_s}}));
    }

    void submitIdZeroSendsNothing()
    {
        // A submit id of 0 must neither send a request nor call back. The second request for 12
        // works as a barrier: once it is answered, any request for 0 would already have been
        // recorded.
        ZDRReportPracticeResultViewModel vm;
        bool zeroCalled = false;
        vm.fetchPracticeDetail(0, [&](const auto &, const auto &) { zeroCalled = true; });
        // A request sent after it is answered; by then a request for 0 would have arrived too.
        std::optional<ZDRError> error;
        bool called = false;
        vm.fetchPracticeDetail(12, [&](const auto &, const auto &e) {
            error = e;
            called = true;
        });
        QTRY_VERIFY(called);
        QVERIFY(error); // nothing was submitted on this service
        QVERIFY(!zeroCalled);
        // Exactly one request, the one for 12, proves that 0 reached the service neither as a path
        // nor in any other form.
        const auto requests = m_service->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, u"/api/practice/result/12"_s);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication. These tests need only its event loop for the
// network and timer waits, and no widgets.
QTEST_GUILESS_MAIN(TestPracticeScreenModels)
#include "tst_practicescreenmodels.moc"
