/*
 * Tests the practice store ZDRDBManager against a throwaway documents folder. Each case points
 * AppPaths at a fresh temporary directory and the current-user provider at m_userId, then builds a
 * store, so the file ZDR_DB/ZDR.DB and its per-user table Practice_<id> start empty. The helpers
 * build practices from question models, and RawDb opens a second SQLite connection to inspect or
 * tamper with the same file. The countingvfs layer, once installed as SQLite's default file system
 * layer, counts syncs and busy-handler sleeps and notes writes made on one watched thread. Queued
 * store calls are drained with waitForQueue, or by destroying the store, before anything is read
 * back.
 */
#include "practice/store/ZDRDBManager.h"

#include "platform/AppPaths.h"
#include "base/util/ZDRAppUtils.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Builds one item with fixed grade, subject and point texts and question HTML numbered by
// questionId; right becomes answer_option, "A" unless given.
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

// One item per id, in the order given; the default is questions 1 and 2. Rows come back in this
// order, so practice(42, {30, 10, 20}) reads back as 30, 10, 20.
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
    // Default open flags create the file if it is missing, which earlierDatabaseOpensUnchanged
    // relies on after making only the folder. The destructor's close releases any lock this
    // connection still holds, which is why the tampering blocks are scoped.
    explicit RawDb(const QString &file) { sqlite3_open(file.toUtf8().constData(), &m_db); }
    ~RawDb() { sqlite3_close(m_db); }
    // True only for SQLITE_OK; rows a statement returns are not collected.
    bool exec(const QString &sql) { return sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Returns the first column of every row as text. If prepare fails, st stays null, the loop
    // never runs and the list is empty; finalizing a null statement does nothing. A NULL value
    // comes back as an empty string, which is what the checks for an unset answer compare against.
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

// A file system layer over SQLite's own that counts the syncs and notes on which threads the
// store wrote, so that a test can see what an answer costs the disk and who pays for it.
namespace countingvfs {

// Counts xSync calls on every file that any connection opened through the layer; tests reset it
// before the part they measure.
std::atomic<int> g_syncs{0};
std::atomic<int> g_sleeps{0}; // SQLite's busy handler sleeps through the layer while it waits
// Counts writes and syncs made on g_watchedThread. A default-constructed id matches no thread, so
// nothing is counted unless a test sets it.
std::atomic<int> g_writesOnWatchedThread{0};
std::atomic<std::thread::id> g_watchedThread{};
// The layer underneath, found by install; null until then, and every method forwards to it.
sqlite3_vfs *g_base = nullptr;

// SQLite allocates szOsFile bytes, sizeof(File), for each open file. base must stay the first
// member so that the sqlite3_file pointer SQLite passes can be cast to File. real is the
// underlying layer's file, allocated separately at that layer's size.
struct File
{
    sqlite3_file base;
    sqlite3_file *real;
};
sqlite3_file *real(sqlite3_file *f)
{
    return reinterpret_cast<File *>(f)->real;
}
// Called from both xWrite and xSync, so any write or sync on the watched thread is counted.
void noteWrite()
{
    if (std::this_thread::get_id() == g_watchedThread.load())
        ++g_writesOnWatchedThread;
}

// SQLite calls xClose only for files whose pMethods is non-null, so this frees the block xOpen
// allocated; xOpen's failure paths free it themselves.
int xClose(sqlite3_file *f)
{
    sqlite3_file *r = real(f);
    const int rc = r->pMethods->xClose(r);
    sqlite3_free(r);
    return rc;
}
// This and the other one-line methods forward unchanged to the underlying file.
int xRead(sqlite3_file *f, void *buf, int n, sqlite3_int64 off) { return real(f)->pMethods->xRead(real(f), buf, n, off); }
int xWrite(sqlite3_file *f, const void *buf, int n, sqlite3_int64 off)
{
    noteWrite();
    return real(f)->pMethods->xWrite(real(f), buf, n, off);
}
int xTruncate(sqlite3_file *f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
// Each sync is counted before it is forwarded, so a failing sync still counts.
int xSync(sqlite3_file *f, int flags)
{
    ++g_syncs;
    noteWrite();
    return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file *f, sqlite3_int64 *size) { return real(f)->pMethods->xFileSize(real(f), size); }
int xLock(sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int xUnlock(sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int xCheckReservedLock(sqlite3_file *f, int *out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int xFileControl(sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int xSectorSize(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int xShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **out)
{
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int xShmLock(sqlite3_file *f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
void xShmBarrier(sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); }
int xShmUnmap(sqlite3_file *f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
int xFetch(sqlite3_file *f, sqlite3_int64 off, int n, void **out) { return real(f)->pMethods->xFetch(real(f), off, n, out); }
int xUnfetch(sqlite3_file *f, sqlite3_int64 off, void *p) { return real(f)->pMethods->xUnfetch(real(f), off, p); }

// Version 3 offers the shared-memory methods that WAL mode needs, plus the fetch methods; the
// order is the field order of sqlite3_io_methods.
const sqlite3_io_methods kMethods = {3, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock,
                                     xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
                                     xShmMap, xShmLock, xShmBarrier, xShmUnmap, xFetch, xUnfetch};

// pMethods is cleared first, so if this returns an error SQLite will not call xClose on the
// wrapper. The underlying file gets a zeroed block of its own size. If the base layer leaves
// pMethods null, its open failed: the block is freed and its code returned, or SQLITE_CANTOPEN if
// it still said OK. The wrapper's methods are set only after both checks pass, and the base
// layer's code is returned.
int xOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
{
    auto *file = reinterpret_cast<File *>(f);
    file->base.pMethods = nullptr;
    file->real = static_cast<sqlite3_file *>(sqlite3_malloc(g_base->szOsFile));
    if (!file->real)
        return SQLITE_NOMEM;
    std::memset(file->real, 0, size_t(g_base->szOsFile));
    const int rc = g_base->xOpen(g_base, name, file->real, flags, outFlags);
    if (!file->real->pMethods) {
        sqlite3_free(file->real);
        file->real = nullptr;
        return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    }
    // The unix layer's files have every method of version 3; no other layer is under this one.
    if (file->real->pMethods->iVersion < 3) {
        file->real->pMethods->xClose(file->real);
        sqlite3_free(file->real);
        file->real = nullptr;
        return SQLITE_CANTOPEN;
    }
    file->base.pMethods = &kMethods;
    return rc;
}
// Layer-level calls ignore this layer's own pointer and go to g_base.
int xDelete(sqlite3_vfs *, const char *name, int syncDir) { return g_base->xDelete(g_base, name, syncDir); }
int xAccess(sqlite3_vfs *, const char *name, int flags, int *out) { return g_base->xAccess(g_base, name, flags, out); }
int xFullPathname(sqlite3_vfs *, const char *name, int n, char *out) { return g_base->xFullPathname(g_base, name, n, out); }
int xRandomness(sqlite3_vfs *, int n, char *out) { return g_base->xRandomness(g_base, n, out); }
// Each call is one wait of SQLite's busy handler, counted before it sleeps.
int xSleep(sqlite3_vfs *, int us)
{
    ++g_sleeps;
    return g_base->xSleep(g_base, us);
}
int xCurrentTime(sqlite3_vfs *, double *out) { return g_base->xCurrentTime(g_base, out); }
int xGetLastError(sqlite3_vfs *, int n, char *out) { return g_base->xGetLastError(g_base, n, out); }
int xCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out) { return g_base->xCurrentTimeInt64(g_base, out); }

// Puts the counting layer in place as the default for every connection opened from now on.
bool install()
{
    // Static because SQLite keeps the pointer after registration. Zero-initialised, so every field
    // not set below stays null.
    static sqlite3_vfs vfs{};
    // A second call returns true without registering again. Both tests that install therefore
    // share one layer and its counters, which they reset themselves.
    if (g_base)
        return true;
    // A null name finds the current default, which becomes the layer underneath.
    g_base = sqlite3_vfs_find(nullptr);
    if (!g_base)
        return false;
    vfs.iVersion = 2;
    vfs.szOsFile = int(sizeof(File));
    vfs.mxPathname = g_base->mxPathname;
    vfs.zName = "zdr-counting";
    vfs.xOpen = xOpen;
    vfs.xDelete = xDelete;
    vfs.xAccess = xAccess;
    vfs.xFullPathname = xFullPathname;
    vfs.xRandomness = xRandomness;
    vfs.xSleep = xSleep;
    vfs.xCurrentTime = xCurrentTime;
    vfs.xGetLastError = xGetLastError;
    vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    // makeDflt = 1 applies only to connections opened afterwards; a store opened earlier keeps its
    // old layer, so the tests build a new store after installing.
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
}

} // namespace countingvfs

} // namespace

class TestDBManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_docs;
    std::unique_ptr<ZDRDBManager> m_store;
    // What the user-id provider returns. Changing it mid-test makes the store use another pupil's
    // table, as pupilsAreKeptApart does.
    qint64 m_userId = 7;

    // The completion must run exactly once and before fetchLocalPracticeRecord returns: a second
    // call fails the QVERIFY inside it, and seen is checked right after the call. Without called,
    // a missing call fails the test. The lambda is needed because QVERIFY returns from the
    // function it is in, and fetch returns a value. With called, the caller decides, as
    // unopenableDatabaseFailsCleanly does when it expects no call.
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
    // The practice id of each practice's first row, in the store's order, which the tests expect
    // to be highest id first.
    QList<quint64> fetchedIds()
    {
        QList<quint64> ids;
        for (const auto &rows : fetch())
            ids << rows.first().practice_id();
        return ids;
    }
    QString dbFile() const { return m_docs->filePath(u"ZDR_DB/ZDR.DB"_s); }

private slots:
    // The documents folder and the user provider are set before the store is built. m_userId is
    // reset because pupilsAreKeptApart changes it.
    void init()
    {
        m_docs = std::make_unique<QTemporaryDir>();
        platform::AppPaths::setDocumentsDirForTesting(m_docs->path());
        m_userId = 7;
        ZDRAppUtils::setCurrentUserIdProvider([this] { return m_userId; });
        m_store = std::make_unique<ZDRDBManager>();
    }
    // The store goes first, so its queue finishes while the paths and the provider still point at
    // this case's folder.
    void cleanup()
    {
        m_store.reset();
        ZDRAppUtils::setCurrentUserIdProvider({});
        platform::AppPaths::setDocumentsDirForTesting({});
    }

    void firstFetchCreatesTheTable()
    {
        // Asking and removing before the table exists is no fault of the database.
        QTest::failOnWarning(QRegularExpression(u"prepare failed|no such table"_s));
        QVERIFY(!m_store->isExitPracticeWithPracticeID(1)); // no table yet: a failing count is NO
        QVERIFY(!m_store->deletePracticeWithPracticeID(1));
        QVERIFY(!m_store->updatePracticeItemSelectedAnswerWithQuestionID(1, 1, u"A"_s));
        m_store->removePracticeWithPracticeID(1);
        // Lets the queued removal run, so its warnings, if any, fall under failOnWarning.
        m_store->waitForQueue();
        bool called = false;
        QVERIFY(fetch(&called).isEmpty());
        QVERIFY(called);
        // The pupil's practices are the user's alone.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Checks the folder that holds the database: no group or other permission bits may be set.
        QCOMPARE(QFileInfo(QFileInfo(dbFile()).absolutePath()).permissions() & others, QFileDevice::Permissions());
        RawDb raw(dbFile());
        // Columns and declared types of the table, in order, as SQLite reports them.
        QCOMPARE(raw.column(u"select name || ' ' || type from pragma_table_info('Practice_7')"_s),
                 QStringList({u"question_id INTEGER"_s, u"practice_id INTEGER"_s, u"grade INTEGER"_s,
                              u"subject INTEGER"_s, u"knowledge TEXT"_s, u"question TEXT"_s,
                              u"user_answer TEXT"_s, u"extend TEXT"_s}));
    }

    void keepsTheFiveHighestPractices()
    {
        // Inserted out of order, to show that what is kept and listed depends on the id, not on
        // when it was stored.
        for (quint64 id : {3, 1, 5, 2, 4})
            QVERIFY(m_store->insertPractice(practice(id), {}));
        QCOMPARE(fetchedIds(), QList<quint64>({5, 4, 3, 2, 1}));

        // A sixth practice pushes out the lowest id, 1.
        QVERIFY(m_store->insertPractice(practice(6), {}));
        QCOMPARE(fetchedIds(), QList<quint64>({6, 5, 4, 3, 2}));
        QVERIFY(!m_store->isExitPracticeWithPracticeID(1));

        // Lower than all five kept: stored and trimmed away row by row.
        QVERIFY(m_store->insertPractice(practice(1), {}));
        QCOMPARE(fetchedIds(), QList<quint64>({6, 5, 4, 3, 2}));
        // Each kept practice still has both of its rows.
        QCOMPARE(fetch().first().size(), 2);
    }

    // Ordering the ids as text would give 9, 100, 10 for this data; the expected 100, 10, 9 holds
    // only for numeric order.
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
        // Answers are keyed by question id as text. Key 99 matches no question, and question 20
        // has no answer, so it reads back empty. The tricky text checks that quotes, a backslash
        // and SQL keywords are stored as given.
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
        // The model's submit_answer and selectedAnswer both carry the stored user answer.
        QCOMPARE(q.submit_answer(), tricky);
        QCOMPARE(q.selectedAnswer(), tricky);
    }

    void pupilsAreKeptApart_data()
    {
        QTest::addColumn<qint64>("other");
        QTest::newRow("another pupil") << qint64(8);
        QTest::newRow("nobody signed in") << qint64(0);
        // Zero and negative ids must get a table of their own too, apart from pupil 7's.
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
        // Practice 0 was never stored, so nothing is deleted.
        QVERIFY(!m_store->deletePracticeWithPracticeID(0));
        QVERIFY(m_store->deletePracticeWithPracticeID(11)); // runs on this pupil's table only
        m_userId = 7;
        // Back as pupil 7, practice 11 is whole, answer included.
        QCOMPARE(fetchedIds(), QList<quint64>({11}));
        QCOMPARE(fetch().first().first().user_answer(), u"A"_s);
    }

    void updateTouchesOnlyThatQuestionOfThatPractice()
    {
        QVERIFY(m_store->insertPractice(practice(1, {41, 42}), {{u"42"_s, u"A"_s}}));
        QVERIFY(m_store->insertPractice(practice(2, {42}), {{u"42"_s, u"C"_s}}));
        QVERIFY(m_store->updatePracticeItemSelectedAnswerWithQuestionID(1, 42, u"B"_s));
        // std::nullopt does not count as an answer and is refused, while an empty string is
        // accepted and clears the answer.
        QVERIFY(!m_store->updatePracticeItemSelectedAnswerWithQuestionID(1, 41, std::nullopt));
        QVERIFY(m_store->updatePracticeItemSelectedAnswerWithQuestionID(1, 41, QString()));

        const auto practices = fetch();
        QCOMPARE(practices.size(), 2);
        // Practice 2 lists first, and its question 42 keeps C although practice 1's question 42
        // was changed.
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
            // The raw connection closes at the end of the block, so it holds no lock when the
            // store inserts.
            RawDb raw(dbFile());
            QVERIFY(raw.exec(u"CREATE TRIGGER refuse BEFORE INSERT ON Practice_7 WHEN NEW.question_id = 3 "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s));
        }
        // Inserting practice 9 would also trim practice 1 as the sixth; the rollback must keep 1.
        QVERIFY(!m_store->insertPractice(practice(9, {1, 2, 3}), {}));
        QVERIFY(!m_store->isExitPracticeWithPracticeID(9));
        QCOMPARE(fetchedIds(), QList<quint64>({5, 4, 3, 2, 1}));
        // The store is still usable after the rollback.
        QVERIFY(m_store->insertPractice(practice(10, {1, 2}), {}));
        // After a successful insert the trim works again: practice 10 pushes out 1.
        QCOMPARE(fetchedIds(), QList<quint64>({10, 5, 4, 3, 2}));
    }

    void completionMayUseTheStore()
    {
        QVERIFY(m_store->insertPractice(practice(3), {}));
        bool nested = false;
        m_store->fetchLocalPracticeRecord([&](const ZDRDBManager::Practices &p) {
            // The store is called again from inside the completion and must answer without
            // blocking.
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
        // The stored question text is read straight from the table, not through the store.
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

        // value(0) yields default-constructed entries when a list is empty, so a missing row fails
        // the comparisons below instead of crashing.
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
        // Replaces the question text with one that includes every property, zero ids as well.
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
            // The table is made by hand with the spacing shown, before any store touches the file.
            QVERIFY(raw.exec(u"CREATE TABLE Practice_7(                     question_id INTEGER NOT NULL,"
                             "                     practice_id INTEGER NOT NULL,                     grade "
                             "INTEGER ,                     subject INTEGER ,                     knowledge "
                             "TEXT,                     question TEXT,                     user_answer TEXT,"
                             "                     extend TEXT)"_s));
            // Here the id is stored as the string "5" and showAnswer as 0, and grade and subject
            // put text into INTEGER columns.
            QVERIFY(raw.exec(u"INSERT INTO Practice_7 (question_id,practice_id,grade,subject,knowledge,"
                             "question,user_answer) VALUES (5,77,'初中','数学','勾股定理',"
                             "'{\"id\":\"5\",\"practice_id\":77,\"answer_option\":\"D\",\"showAnswer\":0}','D')"_s));
        }
        QVERIFY(m_store->isExitPracticeWithPracticeID(77));
        const auto practices = fetch();
        QCOMPARE(practices.size(), 1);
        QCOMPARE(practices[0][0].question().questionId(), 5u);
        // submit_answer is filled from the user_answer column, D.
        QCOMPARE(practices[0][0].question().submit_answer(), u"D"_s);
        QCOMPARE(practices[0][0].knowledge(), u"勾股定理"_s);
    }

    // The answering screen's write: a practice that is not stored is stored whole with the answers
    // so far; a stored one has only that question's answer set; nothing is stored twice.
    void anAnswerStoresThePracticeOrSetsItsStoredAnswer_data()
    {
        QTest::addColumn<bool>("storedBefore");
        QTest::addColumn<bool>("withItems");
        QTest::addColumn<bool>("withAnswer");
        // Worked rows: new with items stores practice 20 whole from the map, A and B; stored
        // before with D and E, only question 2 changes, to B, or stays E when no answer text is
        // given; with no items and nothing stored, nothing is stored.
        QTest::addColumn<QStringList>("expected"); // the stored answers of practice 20, in row order
        QTest::newRow("new practice") << false << true << true << QStringList{u"A"_s, u"B"_s};
        QTest::newRow("new practice, no answer text") << false << true << false << QStringList{u"A"_s, QString()};
        QTest::newRow("review of a practice not stored") << false << false << true << QStringList();
        QTest::newRow("stored practice") << true << true << true << QStringList{u"D"_s, u"B"_s};
        QTest::newRow("stored practice, no answer text") << true << true << false << QStringList{u"D"_s, u"E"_s};
        QTest::newRow("review of a stored practice") << true << false << true << QStringList{u"D"_s, u"B"_s};
    }
    void anAnswerStoresThePracticeOrSetsItsStoredAnswer()
    {
        QFETCH(bool, storedBefore);
        QFETCH(bool, withItems);
        QFETCH(bool, withAnswer);
        QFETCH(QStringList, expected);
        if (storedBefore)
            QVERIFY(m_store->insertPractice(practice(20), {{u"1"_s, u"D"_s}, {u"2"_s, u"E"_s}}));
        // Practice 21 has the higher id, so it lists first; its second row, question 2, holds F.
        QVERIFY(m_store->insertPractice(practice(21), {{u"2"_s, u"F"_s}}));
        // What the screen holds once the answer to question 2 is in its map.
        const ZDRPracticeAnswers answers{{u"1"_s, u"A"_s}, {u"2"_s, withAnswer ? u"B"_s : QString()}};
        // With no answer text the call gets std::nullopt; an empty item list stands for the review
        // screen, which has no practice to store.
        m_store->storeAnswerWithQuestionID(20, 2, withAnswer ? std::optional<QString>(u"B"_s) : std::nullopt,
                                           withItems ? practice(20) : ZDRPracticeItems(), answers);
        m_store->storeAnswerWithQuestionID(0, 2, u"X"_s, practice(0), answers);
        m_store->waitForQueue();

        QStringList stored;
        for (const auto &rows : fetch())
            for (const auto &row : rows)
                if (row.practice_id() == 20)
                    stored << row.user_answer();
        QCOMPARE(stored, expected);
        // The other practice, which holds question 2 as well, is left alone.
        QCOMPARE(fetch().value(0).value(1).practice_id(), 21u);
        QCOMPARE(fetch().value(0).value(1).user_answer(), u"F"_s);
    }

    void practiceIsStoredOnceUnlessStored()
    {
        m_store->storePracticeUnlessStored(30, practice(30), {{u"1"_s, u"A"_s}});
        // Practice 30 is already stored, so this B is ignored and the first row keeps A.
        m_store->storePracticeUnlessStored(30, practice(30), {{u"1"_s, u"B"_s}});
        // Practice id 0 stores nothing; only one practice is found afterwards.
        m_store->storePracticeUnlessStored(0, practice(0), {});
        m_store->waitForQueue();
        const auto practices = fetch();
        QCOMPARE(practices.size(), 1);
        QCOMPARE(practices.first().size(), 2);
        QCOMPARE(practices.first().first().user_answer(), u"A"_s);
        m_store->removePracticeWithPracticeID(30);
        m_store->waitForQueue();
        QVERIFY(fetch().isEmpty());
    }

    // What is handed to the queue is done before the store goes, and reads wait for earlier writes.
    void queuedWritesComeFirst()
    {
        for (quint64 id = 1; id <= 3; ++id)
            m_store->storeAnswerWithQuestionID(id, 1, u"A"_s, practice(id), {{u"1"_s, u"A"_s}});
        // A synchronous read issued after three queued stores must already see practice 3.
        QVERIFY(m_store->isExitPracticeWithPracticeID(3));
        m_store->removePracticeWithPracticeID(3);
        m_store->storePracticeUnlessStored(4, practice(4), {});
        // Destroying the store finishes its queue: the removal of 3 and the store of 4 both reach
        // the file.
        m_store.reset();
        m_store = std::make_unique<ZDRDBManager>();
        QCOMPARE(fetchedIds(), QList<quint64>({4, 2, 1}));
    }

    // An answer costs the disk at most one sync (with the log: none until the log is copied back)
    // and is written on the store's queue, never on the caller's thread.
    void anAnswerCostsAtMostOneSyncOffTheCallersThread()
    {
        QVERIFY(countingvfs::install());
        m_store = std::make_unique<ZDRDBManager>(); // opens through the counting layer
        QVERIFY(m_store->insertPractice(practice(40, {1, 2, 3, 4, 5}), {}));
        // Checked through a second connection: the store keeps the database in WAL mode.
        QCOMPARE(RawDb(dbFile()).column(u"PRAGMA journal_mode"_s), QStringList{u"wal"_s});

        constexpr int kAnswers = 40;
        // From here on, any write or sync made on the test's own thread is counted.
        countingvfs::g_watchedThread = std::this_thread::get_id();
        countingvfs::g_writesOnWatchedThread = 0;
        countingvfs::g_syncs = 0;
        for (int i = 0; i < kAnswers; ++i)
            m_store->storeAnswerWithQuestionID(40, quint64(i % 5 + 1), QString::number(i), practice(40, {1, 2, 3, 4, 5}),
                                               {});
        m_store->waitForQueue();
        const int syncs = countingvfs::g_syncs;
        const int writesHere = countingvfs::g_writesOnWatchedThread;
        // Clearing the watch stops counting before fetch below reads on this thread.
        countingvfs::g_watchedThread = std::thread::id();
        QVERIFY2(syncs <= kAnswers, qPrintable(u"%1 syncs for %2 answers"_s.arg(syncs).arg(kAnswers)));
        QCOMPARE(writesHere, 0);
        QCOMPARE(fetch().first().last().user_answer(), QString::number(kAnswers - 1));
    }

    // Another connection holding the write lock for a moment (another tool, a process that is
    // about to end) is waited for instead of losing the answer to "database is locked".
    void aLockedDatabaseIsWaitedFor()
    {
        QVERIFY(countingvfs::install());
        m_store = std::make_unique<ZDRDBManager>();
        QVERIFY(m_store->insertPractice(practice(50), {}));
        RawDb other(dbFile());
        // BEGIN IMMEDIATE takes the write lock at once, and the update keeps a write pending under
        // it.
        QVERIFY(other.exec(u"BEGIN IMMEDIATE"_s));
        QVERIFY(other.exec(u"UPDATE Practice_7 SET extend = NULL"_s));
        countingvfs::g_sleeps = 0;
        m_store->storeAnswerWithQuestionID(50, 1, u"C"_s, practice(50), {});
        // The answer waits for the lock while the other connection still holds it.
        QTRY_VERIFY(countingvfs::g_sleeps > 0);
        // While the lock is held, the other connection still sees question 1 with no answer.
        QCOMPARE(other.column(u"select user_answer from Practice_7 where question_id = 1"_s), QStringList{QString()});
        QVERIFY(other.exec(u"COMMIT"_s));
        m_store->waitForQueue();
        QCOMPARE(fetch().first().first().user_answer(), u"C"_s);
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
        // Starts true so that only fetch can make it false.
        bool called = true;
        fetch(&called);
        QVERIFY(!called);

        // Each operation tries again.
        QVERIFY(blocker.remove());
        QVERIFY(m_store->insertPractice(practice(1), {}));
        QVERIFY(m_store->isExitPracticeWithPracticeID(1));
    }
};

// Runs with a QCoreApplication only, no GUI.
QTEST_GUILESS_MAIN(TestDBManager)
#include "tst_dbmanager.moc"
