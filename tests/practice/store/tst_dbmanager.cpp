#include "practice/store/ZDRDBManager.h"

#include "platform/AppPaths.h"
#include "shell/util/ZDRAppUtils.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

ZDRReportPracticeItemModel question(quint64 practiceId, quint64 questionId, const QString &right = u"A"_s)
{
    ZDRReportPracticeItemModel q;
    q.setPractice_id(practiceId);
    q.setQuestionId(questionId);
    q.setAnswer_option(right);
    q.setQuestion_html(u"<p>第%1题</p>"_s.arg(questionId));
    q.setGrade(u"初中"_s);
    q.setSubject(u"数学"_s);
    q.setPoint(u"一元一次方程"_s);
    return q;
}

ZDRPracticeItems practice(quint64 practiceId, QList<quint64> questionIds = {1, 2})
{
    ZDRPracticeItems items;
    for (quint64 id : questionIds)
        items.append(question(practiceId, id));
    return items;
}

// A second connection to the same file, as another tool (or an older version) would see it.
class RawDb
{
public:
    explicit RawDb(const QString &file) { sqlite3_open(file.toUtf8().constData(), &m_db); }
    ~RawDb() { sqlite3_close(m_db); }
    bool exec(const QString &sql) { return sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    QStringList column(const QString &sql)
    {
        QStringList out;
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace

class TestDBManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_docs;
    std::unique_ptr<ZDRDBManager> m_store;
    qint64 m_userId = 7;

    ZDRDBManager::Practices fetch(bool *called = nullptr)
    {
        ZDRDBManager::Practices out;
        bool seen = false;
        m_store->fetchLocalPracticeRecord([&](const ZDRDBManager::Practices &p) {
            QVERIFY(!seen);
            seen = true;
            out = p;
        });
        if (called)
            *called = seen;
        else
            [&] { QVERIFY(seen); }();
        return out;
    }
    QList<quint64> fetchedIds()
    {
        QList<quint64> ids;
        for (const auto &rows : fetch())
            ids << rows.first().practice_id();
        return ids;
    }
    QString dbFile() const { return m_docs->filePath(u"ZDR_DB/ZDR.DB"_s); }

private slots:
    void init()
    {
        m_docs = std::make_unique<QTemporaryDir>();
        platform::AppPaths::setDocumentsDirForTesting(m_docs->path());
        m_userId = 7;
        ZDRAppUtils::setCurrentUserIdProvider([this] { return m_userId; });
        m_store = std::make_unique<ZDRDBManager>();
    }
    void cleanup()
    {
        m_store.reset();
        ZDRAppUtils::setCurrentUserIdProvider({});
        platform::AppPaths::setDocumentsDirForTesting({});
    }

    void firstFetchCreatesTheTable()
    {
        QVERIFY(!m_store->isExitPracticeWithPracticeID(1)); // no table yet: a failing count is NO
        QVERIFY(!m_store->deletePracticeWithPracticeID(1));
        bool called = false;
        QVERIFY(fetch(&called).isEmpty());
        QVERIFY(called);
        RawDb raw(dbFile());
        QCOMPARE(raw.column(u"select name || ' ' || type from pragma_table_info('Practice_7')"_s),
                 QStringList({u"question_id INTEGER"_s, u"practice_id INTEGER"_s, u"grade INTEGER"_s,
                              u"subject INTEGER"_s, u"knowledge TEXT"_s, u"question TEXT"_s,
                              u"user_answer TEXT"_s, u"extend TEXT"_s}));
    }

    void keepsTheFiveHighestPractices()
    {
        for (quint64 id : {3, 1, 5, 2, 4})
            QVERIFY(m_store->insertPractice(practice(id), {}));
        QCOMPARE(fetchedIds(), QList<quint64>({5, 4, 3, 2, 1}));

        QVERIFY(m_store->insertPractice(practice(6), {}));
        QCOMPARE(fetchedIds(), QList<quint64>({6, 5, 4, 3, 2}));
        QVERIFY(!m_store->isExitPracticeWithPracticeID(1));

        // Lower than all five kept: stored and trimmed away row by row.
        QVERIFY(m_store->insertPractice(practice(1), {}));
        QCOMPARE(fetchedIds(), QList<quint64>({6, 5, 4, 3, 2}));
        QCOMPARE(fetch().first().size(), 2);
    }

    void idsAreOrderedNumerically()
    {
        for (quint64 id : {9, 100, 10})
            QVERIFY(m_store->insertPractice(practice(id), {}));
        QCOMPARE(fetchedIds(), QList<quint64>({100, 10, 9}));
    }

    void rowsComeBackAsStoredAndWhole()
    {
        ZDRPracticeItems items = practice(42, {30, 10, 20});
        items[1].setOption_html(u"<ol><li>\"甲\"</li><li>'乙'</li></ol>"_s);
        items[1].setJieda(u"<p>解：x = 2</p>"_s);
        items[1].setQuestion_type(2);
        items[1].setQuestion_type_id(5);
        items[2].setPoint(QString());
        const QString tricky = u"B'); DROP TABLE Practice_7; -- \"x\" \\ 答"_s;
        QVERIFY(m_store->insertPractice(items, {{u"10"_s, tricky}, {u"30"_s, u"C"_s}, {u"99"_s, u"D"_s}}));

        // A second store on the same file: what a new launch reads back.
        m_store = std::make_unique<ZDRDBManager>();
        const auto practices = fetch();
        QCOMPARE(practices.size(), 1);
        const auto &rows = practices.first();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].question_id(), 30u);
        QCOMPARE(rows[1].question_id(), 10u);
        QCOMPARE(rows[2].question_id(), 20u);
        QCOMPARE(rows[0].user_answer(), u"C"_s);
        QCOMPARE(rows[1].user_answer(), tricky);
        QCOMPARE(rows[2].user_answer(), QString());
        QCOMPARE(rows[1].grade(), u"初中"_s);
        QCOMPARE(rows[1].subject(), u"数学"_s);
        QCOMPARE(rows[1].knowledge(), u"一元一次方程"_s);
        QCOMPARE(rows[2].knowledge(), QString());
        const ZDRReportPracticeItemModel &q = rows[1].question();
        QCOMPARE(q.questionId(), 10u);
        QCOMPARE(q.practice_id(), 42u);
        QCOMPARE(q.option_html(), items[1].option_html());
        QCOMPARE(q.jieda(), items[1].jieda());
        QCOMPARE(q.question_html(), items[1].question_html());
        QCOMPARE(q.answer_option(), u"A"_s);
        QCOMPARE(q.question_type(), 2u);
        QCOMPARE(q.question_type_id(), 5u);
        QCOMPARE(q.submit_answer(), tricky);
        QCOMPARE(q.selectedAnswer(), tricky);
    }

    void pupilsAreKeptApart_data()
    {
        QTest::addColumn<qint64>("other");
        QTest::newRow("another pupil") << qint64(8);
        QTest::newRow("nobody signed in") << qint64(0);
        QTest::newRow("negative id") << qint64(-3);
    }
    void pupilsAreKeptApart()
    {
        QFETCH(qint64, other);
        QVERIFY(m_store->insertPractice(practice(11), {{u"1"_s, u"A"_s}}));
        m_userId = other;
        QVERIFY(!m_store->isExitPracticeWithPracticeID(11));
        QVERIFY(fetch().isEmpty());
        QVERIFY(m_store->insertPractice(practice(12), {}));
        QVERIFY(m_store->isExitPracticeWithPracticeID(12));
        QVERIFY(!m_store->deletePracticeWithPracticeID(0));
        QVERIFY(m_store->deletePracticeWithPracticeID(11)); // runs on this pupil's table only
        m_userId = 7;
        QCOMPARE(fetchedIds(), QList<quint64>({11}));
        QCOMPARE(fetch().first().first().user_answer(), u"A"_s);
    }

    void updateTouchesOnlyThatQuestionOfThatPractice()
    {
        QVERIFY(m_store->insertPractice(practice(1, {41, 42}), {{u"42"_s, u"A"_s}}));
        QVERIFY(m_store->insertPractice(practice(2, {42}), {{u"42"_s, u"C"_s}}));
        QVERIFY(m_store->updatePracticeItemSelectedAnswerWithQuestionID(1, 42, u"B"_s));
        QVERIFY(!m_store->updatePracticeItemSelectedAnswerWithQuestionID(1, 41, std::nullopt));
        QVERIFY(m_store->updatePracticeItemSelectedAnswerWithQuestionID(1, 41, QString()));

        const auto practices = fetch();
        QCOMPARE(practices.size(), 2);
        const auto &second = practices[0]; // highest id first
        const auto &first = practices[1];
        QCOMPARE(second.first().user_answer(), u"C"_s);
        QCOMPARE(first[0].user_answer(), QString());
        QCOMPARE(first[1].user_answer(), u"B"_s);
        QCOMPARE(first[1].question().submit_answer(), u"B"_s);
    }

    void deleteRemovesThePractice()
    {
        QVERIFY(m_store->insertPractice(practice(5), {}));
        QVERIFY(m_store->insertPractice(practice(6), {}));
        QVERIFY(m_store->isExitPracticeWithPracticeID(5));
        QVERIFY(m_store->deletePracticeWithPracticeID(5));
        QVERIFY(!m_store->isExitPracticeWithPracticeID(5));
        QCOMPARE(fetchedIds(), QList<quint64>({6}));
    }

    // A statement that fails half way (here a trigger refuses question 3) must leave neither the
    // rows before it nor the trim of an older practice behind.
    void failedInsertLeavesNothing()
    {
        for (quint64 id : {1, 2, 3, 4, 5})
            QVERIFY(m_store->insertPractice(practice(id), {}));
        {
            RawDb raw(dbFile());
            QVERIFY(raw.exec(u"CREATE TRIGGER refuse BEFORE INSERT ON Practice_7 WHEN NEW.question_id = 3 "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s));
        }
        QVERIFY(!m_store->insertPractice(practice(9, {1, 2, 3}), {}));
        QVERIFY(!m_store->isExitPracticeWithPracticeID(9));
        QCOMPARE(fetchedIds(), QList<quint64>({5, 4, 3, 2, 1}));
        // The store is still usable after the rollback.
        QVERIFY(m_store->insertPractice(practice(10, {1, 2}), {}));
        QCOMPARE(fetchedIds(), QList<quint64>({10, 5, 4, 3, 2}));
    }

    void completionMayUseTheStore()
    {
        QVERIFY(m_store->insertPractice(practice(3), {}));
        bool nested = false;
        m_store->fetchLocalPracticeRecord([&](const ZDRDBManager::Practices &p) {
            nested = m_store->isExitPracticeWithPracticeID(p.first().first().practice_id());
        });
        QVERIFY(nested);
    }

    // A file written by an earlier version: the unquoted CREATE TABLE and a row it inserted.
    // The question column holds only the item's properties that have a value: no zero ids, and
    // "status" and "showAnswer" only when the item carries them (a 0 and a false included).
    void storedQuestionLeavesOutWhatHasNoValue_data()
    {
        QTest::addColumn<bool>("carried");
        QTest::newRow("not carried") << false;
        QTest::newRow("carried as 0 and false") << true;
    }
    void storedQuestionLeavesOutWhatHasNoValue()
    {
        QFETCH(bool, carried);
        ZDRReportPracticeItemModel q = question(42, 9);
        if (carried) {
            q.setStatus(0);
            q.setShowAnswer(false);
        }
        QVERIFY(m_store->insertPractice({q}, {}));
        const QStringList texts = RawDb(dbFile()).column(u"select question from Practice_7"_s);
        QCOMPARE(texts.size(), 1);
        const QJsonObject stored = QJsonDocument::fromJson(texts.first().toUtf8()).object();
        QCOMPARE(stored.value("id"_L1).toInteger(), 9);
        QCOMPARE(stored.value("practice_id"_L1).toInteger(), 42);
        QVERIFY(!stored.contains("question_type"_L1));
        QVERIFY(!stored.contains("question_type_id"_L1));
        QVERIFY(!stored.contains("jieda"_L1));
        QCOMPARE(stored.contains("status"_L1), carried);
        QCOMPARE(stored.contains("showAnswer"_L1), carried);

        const ZDRReportPracticeItemModel back = fetch().value(0).value(0).question();
        QCOMPARE(back.questionId(), 9u);
        QCOMPARE(back.question_type(), 0u);
        QCOMPARE(back.hasStatus(), carried);
        QCOMPARE(back.hasShowAnswer(), carried);
    }

    // Rows written with every property, zero ids and all, read back as before.
    void questionWrittenWithEveryPropertyReadsBack()
    {
        QVERIFY(m_store->insertPractice(practice(77, {5}), {}));
        RawDb raw(dbFile());
        QVERIFY(raw.exec(u"UPDATE Practice_7 SET question = '{\"practice_id\":77,\"id\":5,\"question_type\":0,"
                         "\"question_type_id\":0,\"answer_option\":\"D\",\"status\":3,\"showAnswer\":true}'"_s));
        const ZDRReportPracticeItemModel q = fetch().value(0).value(0).question();
        QCOMPARE(q.questionId(), 5u);
        QCOMPARE(q.question_type(), 0u);
        QCOMPARE(q.answer_option(), u"D"_s);
        QCOMPARE(q.status(), 3);
        QVERIFY(q.showAnswer());
    }

    void earlierDatabaseOpensUnchanged()
    {
        QVERIFY(QDir().mkpath(m_docs->filePath(u"ZDR_DB"_s)));
        {
            RawDb raw(dbFile());
            QVERIFY(raw.exec(u"CREATE TABLE Practice_7(                     question_id INTEGER NOT NULL,"
                             "                     practice_id INTEGER NOT NULL,                     grade "
                             "INTEGER ,                     subject INTEGER ,                     knowledge "
                             "TEXT,                     question TEXT,                     user_answer TEXT,"
                             "                     extend TEXT)"_s));
            QVERIFY(raw.exec(u"INSERT INTO Practice_7 (question_id,practice_id,grade,subject,knowledge,"
                             "question,user_answer) VALUES (5,77,'初中','数学','勾股定理',"
                             "'{\"id\":\"5\",\"practice_id\":77,\"answer_option\":\"D\",\"showAnswer\":0}','D')"_s));
        }
        QVERIFY(m_store->isExitPracticeWithPracticeID(77));
        const auto practices = fetch();
        QCOMPARE(practices.size(), 1);
        QCOMPARE(practices[0][0].question().questionId(), 5u);
        QCOMPARE(practices[0][0].question().submit_answer(), u"D"_s);
        QCOMPARE(practices[0][0].knowledge(), u"勾股定理"_s);
    }

    void unopenableDatabaseFailsCleanly()
    {
        // A plain file where the folder belongs: neither the folder nor the database can be made.
        QFile blocker(m_docs->filePath(u"ZDR_DB"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QVERIFY(!m_store->insertPractice(practice(1), {}));
        QVERIFY(!m_store->isExitPracticeWithPracticeID(1));
        QVERIFY(!m_store->deletePracticeWithPracticeID(1));
        QVERIFY(!m_store->updatePracticeItemSelectedAnswerWithQuestionID(1, 1, u"A"_s));
        bool called = true;
        fetch(&called);
        QVERIFY(!called);

        // Each operation tries again.
        QVERIFY(blocker.remove());
        QVERIFY(m_store->insertPractice(practice(1), {}));
        QVERIFY(m_store->isExitPracticeWithPracticeID(1));
    }
};

QTEST_GUILESS_MAIN(TestDBManager)
#include "tst_dbmanager.moc"
