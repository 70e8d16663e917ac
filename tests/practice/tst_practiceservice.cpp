// The question fetch and the submission against the development service, through the real client.
#include "practice/ZDRReportPracticeDetailViewModel.h"
#include "practice/ZDRReportPracticeModel.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using devservice::DevService;
using devservice::Script;

namespace {
// Records everything one ZDRSignal delivers: each value in arrival order, the error, and whether
// it completed. `done()` turns true on completion or on an error, and the tests poll it to know
// the signal has finished.
template<typename T>
struct Events
{
    QList<T> values;
    std::optional<ZDRError> error;
    bool completed = false;
    bool done() const { return completed || error.has_value(); }
    // The handlers capture `this`, so an Events must outlive its subscription. The subscription is
    // returned so a caller can dispose of it early, as disposingDropsTheReply does.
    ZDRSubscription follow(const ZDRSignal<T> &signal, QObject *context)
    {
        return signal.subscribe(
            context, [this](const T &v) { values << v; }, [this](const ZDRError &e) { error = e; },
            [this] { completed = true; });
    }
};

// The fetch form for a knowledge point: id_type 0, grade 7 and subject 2, with the point id
// carried as quint64. fetchesAPractice checks that each field reaches the service as text.
// theHistoryHoldsWhatWasSubmitted expects grade 7 and subject 2 on the stored record.
QVariantMap fetchParameters(qint64 pointId)
{
    return {{u"id_type"_s, 0}, {u"point_id"_s, QVariant::fromValue<quint64>(pointId)}, {u"grade"_s, 7},
            {u"subject"_s, 2}};
}
} // namespace

// Each test runs against a fresh development service and a fresh networking manager, both
// installed by init and removed by cleanup.
class TestPracticeService : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    // Receiver context for every subscription in these tests; it lives as long as the test object.
    QObject m_context;

    // Gives back the one value the fetch produced, which is itself optional. The result is nullopt
    // on an error, on any count of values other than one, or when the reply held no usable
    // practice.
    std::optional<ZDRReportPracticeModel> fetch(ZDRReportPracticeDetailViewModel &vm, qint64 pointId)
    {
        Events<std::optional<ZDRReportPracticeModel>> ev;
        ev.follow(vm.fetchPraticeDetail(fetchParameters(pointId)), &m_context);
        // QTRY_VERIFY returns from its enclosing function when it fails, which only compiles in a
        // void function. The immediately called lambda lets it run here; after a timeout the test
        // is already marked failed and the checks below still run.
        [&] { QTRY_VERIFY(ev.done()); }();
        if (ev.error || ev.values.size() != 1)
            return std::nullopt;
        return ev.values.first();
    }

    // The submission's error; `submitId` gets the id the service kept it under.
    std::optional<ZDRError> submit(ZDRReportPracticeCommonViewModel &vm, qint64 *submitId = nullptr)
    {
        Events<QJsonValue> ev;
        // The empty map leaves the form to the view model; submitsAndReadsBack checks that what
        // was sent equals `submissionParameters()`.
        ev.follow(vm.submitPracticeWithParams({}), &m_context);
        [&] { QTRY_VERIFY(ev.done()); }();
        if (submitId) {
            const QJsonObject reply = ev.values.value(0).toObject();
            // The payload may be wrapped under "data" or be the reply itself, and both shapes are
            // read. With no value, `value(0)` is an empty QJsonValue and the id becomes 0.
            const QJsonObject data = reply.contains("data"_L1) ? reply.value("data"_L1).toObject() : reply;
            *submitId = data.value("submit_id"_L1).toInteger();
        }
        // nullopt means success, hence callers write `QVERIFY(!submit(...))`.
        return ev.error;
    }

    // A GET through the client: the reply's payload, or nothing on an error.
    std::optional<QJsonValue> get(const QString &path, const QVariantMap &parameters = {})
    {
        Events<QJsonValue> ev;
        ev.follow(ZDRNetworkingManager::ZDRNetManagerInstance()->signalGET(path, parameters), &m_context);
        [&] { QTRY_VERIFY(ev.done()); }();
        if (ev.error || ev.values.isEmpty())
            return std::nullopt;
        return ev.values.first();
    }

    // The submits of the history's first page, newest first.
    QJsonArray firstRecords()
    {
        QJsonArray submits;
        // Asks for 20 records. A failed GET falls back to an empty QJsonValue, which yields an
        // empty array rather than a failure here.
        const QJsonValue reply = get(zdr::service::practiceRecordListPath(), {{u"count"_s, 20}}).value_or(QJsonValue());
        const QJsonObject object = reply.toObject();
        const QJsonObject data = object.contains("data"_L1) ? object.value("data"_L1).toObject() : object;
        // Records come grouped by month; they are flattened in the order the reply lists them.
        for (const QJsonValue &month : data.value("month"_L1).toArray())
            for (const QJsonValue &submit : month.toObject().value("submits"_L1).toArray())
                submits.append(submit);
        return submits;
    }

private slots:
    void initTestCase()
    {
        // Installed once for the whole run, before any test creates a networking manager.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    }
    void init()
    {
        // The service must be listening before `baseUrl()` has a port to export below.
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->listen());
        devservice::registerPracticeEndpoints(*m_service);
        devservice::registerPracticeHistoryEndpoints(*m_service);
        // Exported before the manager is installed, so the manager built right after sees this
        // test's service address.
        qputenv("ZDR_SERVICE_URL", m_service->baseUrl().toString().toUtf8());
        ZDRNetworkingManager::setInstanceForTesting(
            std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>()));
    }
    void cleanup()
    {
        // Undoes init in reverse: the manager goes first, then the service, then the variable.
        ZDRNetworkingManager::setInstanceForTesting(nullptr);
        m_service.reset();
        qunsetenv("ZDR_SERVICE_URL");
    }

    void fetchesAPractice()
    {
        ZDRReportPracticeDetailViewModel vm;
        const auto practice = fetch(vm, 101);
        QVERIFY(practice);
        QVERIFY(practice->practice_id() != 0);
        QCOMPARE(practice->knowledge(), u"一元一次方程"_s);
        // Point 101 carries three questions; the third is of type 2 with the right answer "AC".
        QCOMPARE(practice->items().size(), 3);
        QCOMPARE(practice->items()[0].questionId(), 10101u);
        QVERIFY(practice->items()[0].question_html().contains(u"解方程"_s));
        QCOMPARE(practice->items()[2].question_type(), 2u);
        QCOMPARE(practice->items()[2].answer_option(), u"AC"_s);

        // The fetch goes out as one POST, and every field of the form arrives as its text form.
        const auto sent = m_service->requestsTo(zdr::service::practiceDetailPath());
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].method, QByteArray("POST"));
        for (const auto &[key, value] : fetchParameters(101).asKeyValueRange())
            QCOMPARE(sent[0].param(key), std::optional<QString>(value.toString()));

        // A knowledge point without questions still gives a practice, with an empty list.
        const auto empty = fetch(vm, 999);
        QVERIFY(empty);
        QVERIFY(empty->items().isEmpty());
    }

    void fetchFailures_data()
    {
        QTest::addColumn<int>("kind"); // 0 status, 1 server error, 2 data not an object
        QTest::newRow("status 1") << 0;
        QTest::newRow("server error") << 1;
        QTest::newRow("data not an object") << 2;
    }
    // Status 1 gives an API error with code 1. A server error gives an error that is not an API
    // error. A reply whose data is not an object gives no error at all, just one empty value.
    void fetchFailures()
    {
        QFETCH(int, kind);
        const QString path = zdr::service::practiceDetailPath();
        if (kind == 0)
            m_service->script(path, Script::objectStatus(1));
        else if (kind == 1)
            m_service->script(path, Script::serverError());
        else
            m_service->route("POST", path, [](const auto &) { return devservice::objectEnvelope(0, u"x"_s); });

        ZDRReportPracticeDetailViewModel vm;
        Events<std::optional<ZDRReportPracticeModel>> ev;
        ev.follow(vm.fetchPraticeDetail(fetchParameters(101)), &m_context);
        QTRY_VERIFY(ev.done());
        // An unusable payload is a successful fetch that yields an empty optional, not a failure.
        if (kind == 2) {
            QVERIFY(!ev.error);
            QCOMPARE(ev.values.size(), 1);
            QVERIFY(!ev.values.first());
            return;
        }
        QVERIFY(ev.values.isEmpty());
        QVERIFY(ev.error);
        QCOMPARE(ev.error->isApiError(), kind == 0);
        if (kind == 0)
            QCOMPARE(ev.error->code, 1);
    }

    void disposingDropsTheReply()
    {
        // Every answer on this path waits 200 ms, so the first reply is still in flight when it is
        // disposed below.
        m_service->script(zdr::service::practiceDetailPath(), Script::delay(200));
        ZDRReportPracticeDetailViewModel vm;
        Events<std::optional<ZDRReportPracticeModel>> dropped;
        ZDRSubscription sub = dropped.follow(vm.fetchPraticeDetail(fetchParameters(101)), &m_context);
        // Waits until the service holds the request, so the disposal drops a pending reply rather
        // than an unsent call.
        QTRY_COMPARE(m_service->requestCount(), 1);
        sub.dispose();
        // A later fetch on the same delay answers after the dropped one would have.
        QVERIFY(fetch(vm, 201));
        // The dropped subscription got no value, no error and no completion.
        QVERIFY(dropped.values.isEmpty());
        QVERIFY(!dropped.done());
    }

    // What the service receives is exactly the form the view model built, also on a second try
    // after a failure, and the service hands the answers back with the submitted practice.
    void submitsAndReadsBack()
    {
        ZDRReportPracticeDetailViewModel vm;
        const auto practice = fetch(vm, 101);
        QVERIFY(practice);
        ZDRPracticeInfo info;
        ZDRPracticeInfoEntry::setQuestions(info, practice->items());
        ZDRPracticeInfoEntry::setAnswers(info, {{u"10101"_s, u"B"_s}, {u"10103"_s, u"A+C &=答"_s}});
        ZDRPracticeInfoEntry::setPracticeId(info, practice->practice_id());
        vm.setPracticeInfo(info);
        // Of the three questions, 10101 with "B" matches, 10103 does not, and 10102 is unanswered:
        // one right and one wrong.
        QCOMPARE(vm.rightCount(), 1);
        QCOMPARE(vm.wrongCount(), 1);
        const QVariantMap form = vm.submissionParameters();

        const QString path = zdr::service::practiceSubmitPath();
        // The first try is scripted to answer status 213, which surfaces as an API error with that
        // code.
        m_service->script(path, Script::objectStatus(213));
        const auto failed = submit(vm);
        QVERIFY(failed);
        QVERIFY(failed->isApiError());
        QCOMPARE(failed->code, 213);

        // With the script cleared, the endpoint's own handler answers and hands back a positive
        // submit id.
        m_service->clearScript(path);
        qint64 submitId = 0;
        QVERIFY(!submit(vm, &submitId));
        QVERIFY(submitId > 0);

        const auto sent = m_service->requestsTo(path);
        QCOMPARE(sent.size(), 2);
        // Both tries carry the same questions text, and practice_id arrives as its decimal text.
        for (const auto &request : sent) {
            QCOMPARE(request.param(u"questions"_s), std::optional<QString>(form.value(u"questions"_s).toString()));
            QCOMPARE(request.param(u"practice_id"_s), std::optional<QString>(QString::number(practice->practice_id())));
        }
        const QJsonArray questions =
            QJsonDocument::fromJson(sent[1].param(u"questions"_s)->toUtf8()).array();
        QCOMPARE(questions.size(), 3);
        // The unanswered 10102 is sent with status 0. The answer to 10103 travels unchanged, with
        // '+', '&', '=' and non-ASCII text intact.
        QCOMPARE(questions[1].toObject().value("status"_L1).toInt(), 0);
        QCOMPARE(questions[2].toObject().value("submit_answer"_L1).toString(), u"A+C &=答"_s);

        // The submitted practice as the service keeps it.
        Events<QJsonValue> result;
        result.follow(ZDRNetworkingManager::ZDRNetManagerInstance()->signalGET(
                          zdr::service::practiceResultPath() + u'/' + QString::number(submitId)),
                      &m_context);
        QTRY_VERIFY(result.done());
        QVERIFY(!result.error);
        const auto back = ZDRReportPracticeModel::fromJson(result.values.value(0).toObject());
        QCOMPARE(back.items().size(), 3);
        QCOMPARE(back.items()[0].submit_answer(), u"B"_s);
        // The stored statuses agree with the form: 1 for the right answer and 2 for the wrong one.
        QCOMPARE(back.items()[0].status(), 1);
        QCOMPARE(back.items()[2].submit_answer(), u"A+C &=答"_s);
        QCOMPARE(back.items()[2].status(), 2);
    }

    // The history and the practices share one store: every record opens, and a submitted
    // practice is the newest record, opens with its answers and goes with its deletion.
    void theHistoryHoldsWhatWasSubmitted()
    {
        const QJsonArray before = firstRecords();
        QVERIFY(!before.isEmpty());
        // Opens only the newest and the oldest record of the first page; each must open, and its
        // item count must equal its total_count.
        for (const QJsonValue &record : {before.first(), before.last()}) {
            const qint64 id = record.toObject().value("id"_L1).toInteger();
            const auto opened = get(zdr::service::practiceResultPath() + u'/' + QString::number(id));
            QVERIFY2(opened, qPrintable(QString::number(id)));
            const auto practice = ZDRReportPracticeModel::fromJson(opened->toObject());
            QCOMPARE(qint64(practice.items().size()), record.toObject().value("total_count"_L1).toInteger());
        }

        ZDRReportPracticeDetailViewModel vm;
        const auto practice = fetch(vm, 101);
        QVERIFY(practice);
        ZDRPracticeInfo info;
        ZDRPracticeInfoEntry::setQuestions(info, practice->items());
        // Of these two answers, exactly one matches, which gives a right_count of 1 out of 3.
        ZDRPracticeInfoEntry::setAnswers(info, {{u"10101"_s, u"B"_s}, {u"10102"_s, u"A"_s}});
        ZDRPracticeInfoEntry::setPracticeId(info, practice->practice_id());
        vm.setPracticeInfo(info);
        qint64 submitId = 0;
        QVERIFY(!submit(vm, &submitId));

        const QJsonArray after = firstRecords();
        QVERIFY(!after.isEmpty());
        const QJsonObject newest = after.first().toObject();
        // The new submission is now the newest record, filed under the knowledge, grade and
        // subject of the fetch.
        QCOMPARE(newest.value("id"_L1).toInteger(), submitId);
        QCOMPARE(newest.value("point"_L1).toString(), u"一元一次方程"_s);
        QCOMPARE(newest.value("total_count"_L1).toInteger(), 3);
        QCOMPARE(newest.value("right_count"_L1).toInteger(), 1);
        QCOMPARE(newest.value("grade"_L1).toInteger(), 7); // as the fetch named them
        QCOMPARE(newest.value("subject"_L1).toInteger(), 2);
        const auto opened = get(zdr::service::practiceResultPath() + u'/' + QString::number(submitId));
        QVERIFY(opened);
        QCOMPARE(ZDRReportPracticeModel::fromJson(opened->toObject()).items().value(1).submit_answer(), u"A"_s);

        Events<QJsonValue> deleted;
        deleted.follow(ZDRNetworkingManager::ZDRNetManagerInstance()->signalPOST(
                           zdr::service::practiceRecordDeletePath(), {{u"id"_s, submitId}}),
                       &m_context);
        QTRY_VERIFY(deleted.done());
        QVERIFY(!deleted.error);
        // After the delete, the newest record is the one that led before the submission, and the
        // submission's result can no longer be fetched.
        QCOMPARE(firstRecords().first().toObject().value("id"_L1).toInteger(),
                 before.first().toObject().value("id"_L1).toInteger());
        QVERIFY(!get(zdr::service::practiceResultPath() + u'/' + QString::number(submitId)));
    }

    void serviceRefusesAForeignQuestion()
    {
        ZDRReportPracticeDetailViewModel vm;
        const auto practice = fetch(vm, 201);
        QVERIFY(practice);
        Events<QJsonValue> ev;
        // Point 201's practice is sent with question 10101, which fetchesAPractice shows belongs
        // to point 101. The service refuses this with code 2.
        ev.follow(vm.submitSignal({{u"practice_id"_s, QVariant::fromValue(practice->practice_id())},
                                   {u"questions"_s, u"[{\"question_id\":10101,\"status\":1,\"submit_answer\":\"B\"}]"_s}}),
                  &m_context);
        QTRY_VERIFY(ev.done());
        QVERIFY(ev.error);
        QCOMPARE(ev.error->code, 2);
    }
};

// Runs without a QGuiApplication; these tests only need an event loop.
QTEST_GUILESS_MAIN(TestPracticeService)
#include "tst_practiceservice.moc"
