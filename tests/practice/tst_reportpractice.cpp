/*
 * Unit tests for the practice models and the common view model, run without a network or a
 * service. Item and practice replies are parsed from JSON whose fields may come as numbers, text
 * or wrong types. The remaining tests cover the rule that freezes `selectedAnswer`, scoring
 * against the right answers, the exact submission form and the cached right-answer map. The
 * helpers `questions` and `answers` turn compact spec strings into the question lists and answer
 * maps these tests feed to the view model.
 */
#include "practice/ZDRReportPracticeCommonViewModel.h"
#include "practice/ZDRReportPracticeModel.h"

#include "base/util/ZDRJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
QJsonObject obj(const char *json)
{
    // Input that does not parse gives an empty object.
    return QJsonDocument::fromJson(json).object();
}

// "1:A;2:;3:B" -> questions with those ids and right answers.
ZDRPracticeItems questions(const QString &spec)
{
    // The id is the text before the first ':' and the right answer everything after it. "2:" gives
    // an empty right answer, and an id that does not parse becomes 0.
    ZDRPracticeItems out;
    for (const QString &part : spec.split(u';', Qt::SkipEmptyParts)) {
        ZDRReportPracticeItemModel q;
        q.setQuestionId(part.section(u':', 0, 0).toULongLong());
        q.setAnswer_option(part.section(u':', 1));
        out.append(q);
    }
    return out;
}
// "1=A;3=b" -> answer map.
ZDRPracticeAnswers answers(const QString &spec)
{
    // The answer is everything after the first '=', later '=' signs included, and "1=" gives an
    // empty answer. A repeated id replaces the earlier entry.
    ZDRPracticeAnswers out;
    for (const QString &part : spec.split(u';', Qt::SkipEmptyParts))
        out.insert(part.section(u'=', 0, 0), part.section(u'=', 1));
    return out;
}
} // namespace

class TestReportPractice : public QObject
{
    Q_OBJECT
private slots:
    // Numbers may come as text, even with a leading blank as in " 7", and a numeric answer_option
    // becomes text ("3"). Ids are read exactly up to the largest quint64, beyond double precision
    // too, and only the "id" key is read. Wrong types, negative unsigned values, fractions such as
    // 1.5 and nulls fall to 0, empty or false, but 2.0 still reads as 2.
    void itemFromReply_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<quint64>("questionId");
        QTest::addColumn<quint64>("practiceId");
        QTest::addColumn<quint64>("questionType");
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("showAnswer");

        QTest::newRow("numbers") << QByteArray(R"({"id":12345,"practice_id":7,"question_type":1,)"
                                               R"("question_type_id":2,"status":3,"answer_option":"A","showAnswer":true})")
                                 << quint64(12345) << quint64(7) << quint64(1) << qint64(3) << u"A"_s << true;
        QTest::newRow("texts") << QByteArray(R"({"id":"12345","practice_id":" 7","question_type":"1",)"
                                             R"("status":"-1","answer_option":3,"showAnswer":"1"})")
                               << quint64(12345) << quint64(7) << quint64(1) << qint64(-1) << u"3"_s << true;
        QTest::newRow("largest id as text") << QByteArray(R"({"id":"18446744073709551615"})")
                                            << quint64(18446744073709551615ull) << quint64(0) << quint64(0)
                                            << qint64(0) << QString() << false;
        QTest::newRow("id beyond double precision") << QByteArray(R"({"id":9007199254740993})")
                                                    << quint64(9007199254740993ull) << quint64(0) << quint64(0)
                                                    << qint64(0) << QString() << false;
        QTest::newRow("questionId key is not read") << QByteArray(R"({"questionId":99})") << quint64(0)
                                                    << quint64(0) << quint64(0) << qint64(0) << QString() << false;
        QTest::newRow("wrong types") << QByteArray(R"({"id":true,"practice_id":[1],"question_type":-4,)"
                                                   R"("status":"x","answer_option":{"a":1},"showAnswer":"yes"})")
                                     << quint64(0) << quint64(0) << quint64(0) << qint64(0) << QString() << false;
        QTest::newRow("fractions and nulls") << QByteArray(R"({"id":1.5,"practice_id":null,"status":2.0})")
                                             << quint64(0) << quint64(0) << quint64(0) << qint64(2) << QString()
                                             << false;
    }
    void itemFromReply()
    {
        QFETCH(QByteArray, json);
        const auto item = ZDRReportPracticeItemModel::fromJson(QJsonDocument::fromJson(json).object());
        QTEST(item.questionId(), "questionId");
        QTEST(item.practice_id(), "practiceId");
        QTEST(item.question_type(), "questionType");
        QTEST(item.status(), "status");
        QTEST(item.answer_option(), "answer");
        QTEST(item.showAnswer(), "showAnswer");

        // What the store writes reads back the same.
        const auto again = ZDRReportPracticeItemModel::fromJson(item.toJson());
        QCOMPARE(again.questionId(), item.questionId());
        QCOMPARE(again.answer_option(), item.answer_option());
        QCOMPARE(again.status(), item.status());
    }

    void selectedAnswerSeedsOnceFromSubmitAnswer()
    {
        // The first read of `selectedAnswer` freezes it, so a submit_answer set afterwards never
        // shows. If submit_answer is set before that first read, it seeds the value once. After
        // that, only `setSelectedAnswer` changes it.
        auto fresh = ZDRReportPracticeItemModel::fromJson(obj(R"({"id":1})"));
        QCOMPARE(fresh.selectedAnswer(), QString());
        fresh.setSubmit_answer(u"B"_s); // too late: the first read has frozen it
        QCOMPARE(fresh.selectedAnswer(), QString());

        auto stored = ZDRReportPracticeItemModel::fromJson(obj(R"({"id":1})"));
        stored.setSubmit_answer(u"C"_s);
        QCOMPARE(stored.selectedAnswer(), u"C"_s);
        stored.setSubmit_answer(u"D"_s);
        QCOMPARE(stored.selectedAnswer(), u"C"_s);
        stored.setSelectedAnswer(u"A"_s);
        QCOMPARE(stored.selectedAnswer(), u"A"_s);
    }

    void practiceFromReply()
    {
        // A practice_id given as text "88" is read as 88.
        const auto empty = ZDRReportPracticeModel::fromJson(obj(R"({"practice_id":"88","items":[]})"));
        QCOMPARE(empty.practice_id(), 88u);
        QVERIFY(empty.items().isEmpty());

        // Item entries that are not objects, such as "junk", are dropped. Both an id given as text
        // and a location given as text ("2") are accepted.
        const auto p = ZDRReportPracticeModel::fromJson(obj(
            R"({"practice_id":5,"knowledge":"分数的加减","items":[{"id":3,"question_html":"<p>1/2+1/3=?</p>"},)"
            R"("junk",{"id":"4"}],"location":"2"})"));
        QCOMPARE(p.knowledge(), u"分数的加减"_s);
        QCOMPARE(p.location(), 2);
        QCOMPARE(p.items().size(), 2);
        QCOMPARE(p.items()[0].questionId(), 3u);
        QCOMPARE(p.items()[0].question_html(), u"<p>1/2+1/3=?</p>"_s);
        QCOMPARE(p.items()[1].questionId(), 4u);

        // An items value that is not an array gives no items, and a negative practice_id reads as
        // 0.
        const auto none = ZDRReportPracticeModel::fromJson(obj(R"({"items":{"id":1},"practice_id":-2})"));
        QCOMPARE(none.practice_id(), 0u);
        QVERIFY(none.items().isEmpty());
    }

    // Each digit in statuses is one question's status in order: 1 right, 2 wrong, 0 unanswered.
    // Matching is exact, so case, blanks and partial multiple-choice answers all count as wrong.
    // Answers for ids missing from the questions ("0=", "77=B") are ignored. An empty right answer
    // never matches, so "A" against it is wrong.
    void scoring_data()
    {
        QTest::addColumn<QString>("questions");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<qint64>("right");
        QTest::addColumn<qint64>("wrong");
        QTest::addColumn<QString>("statuses");

        QTest::newRow("right wrong none") << u"1:A;2:B;3:C"_s << u"1=A;2=D"_s << qint64(1) << qint64(1) << u"120"_s;
        QTest::newRow("case differs") << u"1:A"_s << u"1=a"_s << qint64(0) << qint64(1) << u"2"_s;
        QTest::newRow("blank differs") << u"1:AB"_s << u"1=A B"_s << qint64(0) << qint64(1) << u"2"_s;
        QTest::newRow("empty right answer") << u"1:;2:B"_s << u"1=A;2=B"_s << qint64(1) << qint64(1) << u"21"_s;
        QTest::newRow("empty answer entry") << u"1:A"_s << u"1="_s << qint64(0) << qint64(1) << u"2"_s;
        QTest::newRow("unknown entry") << u"1:A;2:B"_s << u"1=A;0=;77=B"_s << qint64(1) << qint64(0) << u"10"_s;
        QTest::newRow("no questions") << QString() << u"5=A"_s << qint64(0) << qint64(0) << QString();
        QTest::newRow("multiple choice") << u"1:ACD;2:BD"_s << u"1=ACD;2=B"_s << qint64(1) << qint64(1) << u"12"_s;
    }
    void scoring()
    {
        QFETCH(QString, questions);
        QFETCH(QString, answers);
        ZDRReportPracticeCommonViewModel vm;
        vm.setDatas(::questions(questions));
        vm.setUserAnswers(::answers(answers));
        // The sum is the question count, whatever was answered.
        QCOMPARE(vm.sum(), vm.datas().size());
        QTEST(vm.rightCount(), "right");
        QTEST(vm.wrongCount(), "wrong");

        QString statuses;
        // Statuses are read back from the submitted JSON, so they follow the order of the
        // questions.
        const auto list = QJsonDocument::fromJson(vm.submissionParameters().value(u"questions"_s).toString().toUtf8());
        QVERIFY(list.isArray());
        for (const auto &v : list.array())
            statuses += QString::number(v.toObject().value("status"_L1).toInt());
        QTEST(statuses, "statuses");
    }

    void submissionForm()
    {
        ZDRPracticeInfo info;
        auto items = questions(u"11:A;12:B;13:C"_s);
        ZDRPracticeInfoEntry::setQuestions(info, items);
        // Question 12's answer is a quoted "D": it is wrong, and its quotes come out escaped in
        // the JSON below.
        ZDRPracticeInfoEntry::setAnswers(info, answers(u"11=A;12=\"D\""_s));
        ZDRPracticeInfoEntry::setPracticeId(info, 9001);
        ZDRPracticeInfoEntry::setTitle(info, u"一元一次方程"_s);

        ZDRReportPracticeCommonViewModel vm;
        vm.setPracticeInfo(info);
        QCOMPARE(vm.practice_id(), 9001u);
        QCOMPARE(vm.sum(), 3);

        const QVariantMap params = vm.submissionParameters();
        // The form has exactly two fields. practice_id is kept as quint64, and questions is one
        // compact JSON string with the keys question_id, status and submit_answer in each entry.
        QCOMPARE(params.keys(), QStringList({u"practice_id"_s, u"questions"_s}));
        QCOMPARE(params.value(u"practice_id"_s).metaType(), QMetaType::fromType<quint64>());
        QCOMPARE(params.value(u"practice_id"_s).toULongLong(), 9001u);
        QCOMPARE(params.value(u"questions"_s).metaType(), QMetaType::fromType<QString>());
        QCOMPARE(params.value(u"questions"_s).toString(),
                 u"[{\"question_id\":11,\"status\":1,\"submit_answer\":\"A\"},"
                 "{\"question_id\":12,\"status\":2,\"submit_answer\":\"\\\"D\\\"\"},"
                 "{\"question_id\":13,\"status\":0,\"submit_answer\":\"\"}]"_s);
        // Building the form again gives the same map.
        QCOMPARE(vm.submissionParameters(), params);

        ZDRReportPracticeCommonViewModel none;
        // A view model with nothing set still gives a well-formed form: "[]" and practice_id 0.
        QCOMPARE(none.submissionParameters().value(u"questions"_s).toString(), u"[]"_s);
        QCOMPARE(none.submissionParameters().value(u"practice_id"_s).toULongLong(), 0u);
        QCOMPARE(none.rightCount() + none.wrongCount() + none.sum(), 0);
    }

    // The right-answer map is built lazily. If every right answer is empty, nothing is kept and
    // the next call tries again. Id 0 is skipped, and for a repeated id the later answer wins:
    // "1:A;0:B;1:C" gives {1: C}.
    void rightAnswersStayOnceBuilt()
    {
        ZDRReportPracticeCommonViewModel vm;
        QVERIFY(vm.rightAnswers().isEmpty());
        vm.setDatas(questions(u"1:;2:"_s));
        QVERIFY(vm.rightAnswers().isEmpty()); // nothing to build from: tried again next time
        vm.setDatas(questions(u"1:A;0:B;1:C"_s));
        QCOMPARE(vm.rightAnswers(), answers(u"1=C"_s)); // id 0 skipped, later duplicate wins
        // Once built, the map keeps "C" for id 1 even after the question's right answer is edited
        // through `datas()`.
        vm.datas()[0].setAnswer_option(u"Z"_s);
        QCOMPARE(vm.rightAnswers(), answers(u"1=C"_s));
    }
};

// Runs without a QGuiApplication; these tests only need an event loop.
QTEST_GUILESS_MAIN(TestReportPractice)
#include "tst_reportpractice.moc"
