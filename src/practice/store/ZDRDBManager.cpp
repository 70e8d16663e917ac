/*
 * Keeps each pupil's unfinished practices in one SQLite table and runs every database step on one
 * worker thread owned by the store. Public operations work out the table name and file path on the
 * caller's thread. They then hand a job to post(), which returns at once, or to runOnQueue(),
 * which waits on a promise; runQueue() pops the jobs one at a time. Each job calls
 * inTransaction(), which opens or reuses the single connection through databaseQueue() and wraps a
 * body built from the private helpers in BEGIN and COMMIT, or ROLLBACK. The job list, the stop and
 * running flags and the thread id are shared under m_queueLock, while m_db and m_dbFile are used
 * by jobs and by the destructor after the join.
 */
#include "practice/store/ZDRDBManager.h"

#include "platform/AppPaths.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <future>

using namespace Qt::StringLiterals;

// What each row written or removed came to: off unless QT_LOGGING_RULES="zdr.practice.store.debug=true".
Q_LOGGING_CATEGORY(lcPracticeStore, "zdr.practice.store", QtInfoMsg)

namespace {

// The table layout as databases written by earlier versions have it; kept byte for byte so that
// their files open unchanged.
constexpr char kCreateTable[] =
    "CREATE TABLE %1(                     question_id INTEGER NOT NULL,"
    "                     practice_id INTEGER NOT NULL,"
    "                     grade INTEGER ,"
    "                     subject INTEGER ,"
    "                     knowledge TEXT,"
    "                     question TEXT,"
    "                     user_answer TEXT,"
    "                     extend TEXT)";
// Seven placeholders match the seven columns named; extend is never written here, so new rows hold
// NULL there. %1 is filled with quotedIdentifier(table).
constexpr char kInsertRow[] =
    "INSERT INTO %1 (question_id,practice_id,grade,subject,knowledge,question,user_answer)"
    "  VALUES (?,?,?,?,?,?,?)";

// When set, defaultManager() returns this store instead of the shared one; the store does not own
// it.
ZDRDBManager *g_testingStore = nullptr;

// Pupil ids (0 and negative ones included) and anything else end up inside one quoted identifier.
QString quotedIdentifier(const QString &name)
{
    // Each double quote inside the name is doubled before the whole is wrapped in double quotes,
    // the SQL rule for quoted identifiers: Practice_12 becomes "Practice_12", and a"b becomes
    // "a""b".
    QString q = name;
    q.replace(u'"', "\"\""_L1);
    return u'"' + q + u'"';
}

// Ids are unsigned 64-bit; SQLite integers are signed. The bit pattern goes in and comes back out.
qint64 toColumn(quint64 id)
{
    // A plain cast with no range check: 2^64-1 is stored as -1, and fromColumn turns -1 back into
    // 2^64-1, so ids of 2^63 and above are negative inside SQLite.
    return qint64(id);
}
quint64 fromColumn(sqlite3_int64 v)
{
    return quint64(v);
}

QString columnText(sqlite3_stmt *row, int column)
{
    // sqlite3_column_text is called before sqlite3_column_bytes so that the byte count is that of
    // the UTF-8 text just produced; a NULL column gives an empty QString.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(row, column));
    if (!text)
        return {};
    return QString::fromUtf8(text, sqlite3_column_bytes(row, column));
}

// Owns one prepared statement for its scope, so every early return in the helpers finalizes it. A
// failed prepare leaves m_stmt null, which operator bool reports, so callers test the object
// before binding or stepping.
class Statement
{
public:
    Statement(sqlite3 *db, const QString &sql)
    {
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_stmt, nullptr) != SQLITE_OK) {
            qCWarning(lcPracticeStore).noquote() << "prepare failed:" << sqlite3_errmsg(db);
            // sqlite3_finalize accepts the null handle that a failed prepare leaves behind.
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt *get() const { return m_stmt; }

    bool bind(int index, qint64 v) { return sqlite3_bind_int64(m_stmt, index, v) == SQLITE_OK; }
    bool bind(int index, const QString &v)
    {
        const QByteArray utf8 = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed
        // as soon as bind returns.
        return sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                   SQLITE_TRANSIENT, SQLITE_UTF8)
               == SQLITE_OK;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_stmt); }
    // Runs a statement that returns no rows.
    bool run() { return m_stmt && step() == SQLITE_DONE; }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

// Runs SQL without parameters; SQLite's error text, when there is one, is logged with the
// statement and then freed.
bool exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok)
        qCWarning(lcPracticeStore).noquote() << sql << "failed:" << (error ? error : "");
    sqlite3_free(error);
    return ok;
}

} // namespace

ZDRDBManager::ZDRDBManager() = default;

// m_stop is set under the lock, so runQueue's wait predicate cannot miss it. The thread still runs
// every queued job before returning, and the join comes before the close, so no job is using m_db
// when it closes.
ZDRDBManager::~ZDRDBManager()
{
    // The shared store is never destroyed; stores made by tests finish their queue and close
    // their connection.
    {
        std::lock_guard lock(m_queueLock);
        m_stop = true;
    }
    m_wake.notify_all();
    // False when nothing was ever posted, so a store that was never used has no thread to join.
    if (m_queue.joinable())
        m_queue.join();
    if (m_db)
        sqlite3_close(m_db);
}

ZDRDBManager *ZDRDBManager::defaultManager()
{
    if (g_testingStore)
        return g_testingStore;
    // A function-local static, built once even with concurrent first calls; it is never deleted,
    // so its destructor never runs.
    static ZDRDBManager *const shared = new ZDRDBManager;
    return shared;
}

void ZDRDBManager::setDefaultManagerForTesting(ZDRDBManager *store)
{
    g_testingStore = store;
}

QString ZDRDBManager::practiceTableName()
{
    // Read again from ZDRAppUtils::loadUserId() on every call: user id 42 gives Practice_42.
    return u"Practice_"_s + QString::number(ZDRAppUtils::loadUserId());
}

QString ZDRDBManager::createDatabasePath()
{
    const QString path = QDir(platform::AppPaths::documentsDir()).filePath(u"ZDR_DB"_s);
    // The pupil's practices and answers, in tables named by their id: for the user alone.
    platform::AppPaths::makePrivateDir(path);
    return path;
}

QString ZDRDBManager::databaseFile()
{
    // The same folder as createDatabasePath() with ZDR.DB appended, joined as text without
    // creating the folder; databaseQueue() creates it before opening.
    return platform::AppPaths::documentsDir() + u"/ZDR_DB/ZDR.DB"_s;
}

void ZDRDBManager::post(Job job)
{
    {
        std::lock_guard lock(m_queueLock);
        m_jobs.push_back(std::move(job));
        // The worker is started under the same lock that guards m_jobs, so two first posts cannot
        // both start one. m_queueId is set before the lock is released, and runOnQueue and
        // waitForQueue compare against it.
        if (!m_queue.joinable()) {
            m_queue = std::thread([this] { runQueue(); });
            m_queueId = m_queue.get_id();
        }
    }
    // The notify comes after unlocking; runQueue's predicate re-checks m_jobs, so this wake-up
    // cannot be lost.
    m_wake.notify_one();
}

void ZDRDBManager::runOnQueue(const Job &job)
{
    // A job that asks the store again (none does) would wait for itself.
    bool onQueue;
    {
        std::lock_guard lock(m_queueLock);
        // Read under the lock because post() writes m_queueId. On the queue's own thread the job
        // runs inline, since posting it and waiting would never finish.
        onQueue = std::this_thread::get_id() == m_queueId;
    }
    if (onQueue) {
        job();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // The job captures job and done by reference; finished.wait() keeps both alive until
    // set_value() has run.
    post([&job, &done] {
        job();
        done.set_value();
    });
    finished.wait();
}

void ZDRDBManager::runQueue()
{
    std::unique_lock lock(m_queueLock);
    for (;;) {
        // The lock is held except while a job runs, so post() can add jobs in the meantime. After
        // a stop the remaining jobs still run, and the loop returns only once it is stopped and
        // the list is empty.
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // stopped, and nothing is left to do
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Covers the time when the job has left m_jobs but has not finished, so waitForQueue does
        // not return while the last job is still running.
        m_running = true;
        lock.unlock();
        job();
        // Destroys the job's captured copies (item lists, strings) here, before the lock is taken
        // again.
        job = nullptr;
        lock.lock();
        m_running = false;
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}

void ZDRDBManager::waitForQueue()
{
    std::unique_lock lock(m_queueLock);
    // From the queue thread this would wait for itself, so it returns at once. Before the first
    // post, m_queueId is a default id that matches no thread.
    if (std::this_thread::get_id() == m_queueId)
        return;
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_running; });
}

sqlite3 *ZDRDBManager::databaseQueue(const QString &databaseFile)
{
    // Reuses the open connection while the requested path matches; a different path closes the old
    // one first, so at most one connection is ever open.
    if (m_db && m_dbFile == databaseFile)
        return m_db;
    if (m_db) {
        // Tests change the Documents folder between stores' operations; the application never does.
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    platform::AppPaths::makePrivateDir(QFileInfo(databaseFile).absolutePath());
    const QByteArray file = databaseFile.toUtf8();
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // m_db stays null on failure, so the next operation tries to open the file again. The handle
    // is closed because open_v2 can hand one back even when it fails.
    if (rc != SQLITE_OK) {
        qCWarning(lcPracticeStore).noquote() << "cannot open the practice database:" << sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The log keeps every commit across a killed process without a sync per commit; the format of
    // the tables stays as it was, and a file that cannot have a log (a file system without shared
    // memory) keeps its journal and works as before, with more syncs.
    QByteArray mode;
    {
        Statement journal(db, u"PRAGMA journal_mode=WAL"_s);
        if (journal && journal.step() == SQLITE_ROW)
            mode = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(journal.get(), 0)));
    }
    if (mode.compare("wal", Qt::CaseInsensitive) != 0)
        qCWarning(lcPracticeStore).noquote() << "the practice database keeps journal mode" << mode;
    exec(db, "PRAGMA synchronous=NORMAL");
    m_db = db;
    m_dbFile = databaseFile;
    return m_db;
}

template<typename Body>
bool ZDRDBManager::inTransaction(const QString &databaseFile, bool writes, Body &&body)
{
    // A body returns false to abandon its work. Any failure after BEGIN, in the body or at COMMIT,
    // ends in ROLLBACK, so an operation commits all of its rows or none. Reads use a plain
    // deferred BEGIN.
    sqlite3 *db = databaseQueue(databaseFile);
    // A write takes the write lock at once, so that waiting for another connection happens here,
    // under the busy time-out, and not half way through.
    if (!db || !exec(db, writes ? "BEGIN IMMEDIATE" : "BEGIN"))
        return false;
    if (body(db) && exec(db, "COMMIT"))
        return true;
    exec(db, "ROLLBACK");
    return false;
}

std::optional<bool> ZDRDBManager::hasPracticeTable(sqlite3 *db, const QString &table)
{
    // The name is bound as a parameter and compared exactly against sqlite_master.
    Statement exists(db, u"SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"_s);
    if (!exists || !exists.bind(1, table) || exists.step() != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(exists.get(), 0) > 0;
}

bool ZDRDBManager::checkPracticeTable(sqlite3 *db, const QString &table)
{
    const std::optional<bool> exists = hasPracticeTable(db, table);
    if (!exists)
        return false;
    if (*exists)
        return true;
    // The table is created only when the lookup succeeded and found nothing.
    return Statement(db, QString::fromLatin1(kCreateTable).arg(quotedIdentifier(table))).run();
}

std::optional<QList<quint64>> ZDRDBManager::localPracticeSet(sqlite3 *db, const QString &table)
{
    // The ids are collected into a QSet and sorted descending in C++ on their unsigned values, so
    // rows for practices 3, 9 and 5 give [9, 5, 3] whatever order SQLite returns.
    Statement select(db, u"select distinct practice_id from %1"_s.arg(quotedIdentifier(table)));
    if (!select)
        return std::nullopt;
    QSet<quint64> distinct;
    int rc;
    while ((rc = select.step()) == SQLITE_ROW)
        distinct.insert(fromColumn(sqlite3_column_int64(select.get(), 0)));
    // Any step result other than DONE means the read stopped early; returning nullopt keeps a
    // partial list out of the trimming.
    if (rc != SQLITE_DONE)
        return std::nullopt;
    QList<quint64> ids(distinct.cbegin(), distinct.cend());
    std::sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

// A missing table answers false rather than failing, and a failed lookup passes nullopt through.
std::optional<bool> ZDRDBManager::hasPractice(sqlite3 *db, const QString &table, quint64 practiceId)
{
    const std::optional<bool> tableExists = hasPracticeTable(db, table);
    if (!tableExists || !*tableExists)
        return tableExists;
    Statement select(db, u"select count (*) from %1 where practice_id = ?"_s.arg(quotedIdentifier(table)));
    if (!select || !select.bind(1, toColumn(practiceId)) || select.step() != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(select.get(), 0) > 0;
}

bool ZDRDBManager::insertRows(sqlite3 *db, const QString &table, const ZDRPracticeItems &items,
                              const ZDRPracticeAnswers &userAnswers)
{
    if (!checkPracticeTable(db, table))
        return false;
    Statement insert(db, QString::fromLatin1(kInsertRow).arg(quotedIdentifier(table)));
    if (!insert)
        return false;
    for (const auto &item : items) {
        // Answers are keyed by the question id as decimal text; a question without an answer gets
        // an empty string, not NULL.
        const QString answer = userAnswers.value(QString::number(item.questionId()));
        // Resetting before rebinding lets one prepared statement serve every item.
        sqlite3_reset(insert.get());
        const bool ok = insert.bind(1, toColumn(item.questionId())) && insert.bind(2, toColumn(item.practice_id()))
                        && insert.bind(3, item.grade()) && insert.bind(4, item.subject())
                        && insert.bind(5, item.point())
                        && insert.bind(6, QString::fromUtf8(zdr::json::compact(item.toJson())))
                        && insert.bind(7, answer) && insert.run();
        qCDebug(lcPracticeStore).noquote() << (ok ? 1 : 0);
        if (!ok)
            return false;
    }
    // One trim once the practice is in: the table keeps the five highest practice ids, and a
    // practice below them loses all its rows, as trimming after every row would leave it.
    const auto ids = localPracticeSet(db, table);
    if (!ids)
        return false;
    // With ids [12, 10, 9, 7, 5, 3] after the insert, i starts at 5, so only practice 3 is
    // deleted; had the new practice been 2, it would be the one deleted at once.
    for (qsizetype i = kKeptPractices; i < ids->size(); ++i) {
        const bool deleted = deleteRows(db, table, ids->at(i));
        qCDebug(lcPracticeStore).noquote() << "delete more r =" << (deleted ? 1 : 0);
        if (!deleted)
            return false;
    }
    return true;
}

bool ZDRDBManager::updateAnswer(sqlite3 *db, const QString &table, quint64 practiceId, quint64 questionId,
                                const QString &selected)
{
    // A statement that matches no row still steps to SQLITE_DONE, so true does not mean that a row
    // changed.
    Statement update(db, u"update %1 set user_answer = ? where practice_id = ? and question_id = ?"_s
                             .arg(quotedIdentifier(table)));
    return update && update.bind(1, selected) && update.bind(2, toColumn(practiceId))
           && update.bind(3, toColumn(questionId)) && update.run();
}

bool ZDRDBManager::deleteRows(sqlite3 *db, const QString &table, quint64 practiceId)
{
    // Only storing and fetching make the pupil's table. Before either there is nothing to remove,
    // and the delete does not run (it answers 0, as a failed one does) instead of failing to prepare.
    const std::optional<bool> exists = hasPracticeTable(db, table);
    if (!exists || !*exists)
        return false;
    Statement del(db, u"delete from %1 where practice_id = ?"_s.arg(quotedIdentifier(table)));
    return del && del.bind(1, toColumn(practiceId)) && del.run();
}

// Column indexes follow the select in fetchLocalPracticeRecord: 0 question_id, 1 practice_id, 2
// grade, 3 subject, 4 knowledge, 5 question, 6 user_answer. Grade and subject are read as text
// although declared INTEGER; SQLite converts the values on read.
ZDRPracticeHistoryModel ZDRDBManager::modelFromPracticeRecordWithResult(sqlite3_stmt *row)
{
    ZDRPracticeHistoryModel m;
    m.setQuestion_id(fromColumn(sqlite3_column_int64(row, 0)));
    m.setPractice_id(fromColumn(sqlite3_column_int64(row, 1)));
    m.setGrade(columnText(row, 2));
    m.setSubject(columnText(row, 3));
    m.setKnowledge(columnText(row, 4));
    m.setUser_answer(columnText(row, 6));
    ZDRReportPracticeItemModel item;
    // A question JSON that is larger than kMaxQuestionJsonBytes, NULL, or not an object leaves a
    // default item, which still receives the answer and is still placed in the row.
    if (sqlite3_column_bytes(row, 5) <= kMaxQuestionJsonBytes) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(row, 5));
        if (text) {
            if (auto o = zdr::json::parseObject(QByteArray(text, sqlite3_column_bytes(row, 5))))
                item = ZDRReportPracticeItemModel::fromJson(*o);
        }
    }
    // The stored user_answer replaces whatever submit answer the JSON carried.
    item.setSubmit_answer(m.user_answer());
    m.setQuestion(item);
    return m;
}

bool ZDRDBManager::insertPractice(const ZDRPracticeItems &items, const ZDRPracticeAnswers &userAnswers)
{
    const QString table = practiceTableName();
    const QString file = databaseFile();
    bool ok = false;
    // runOnQueue blocks until the job has run, so the captures by reference stay valid.
    runOnQueue([&] {
        ok = inTransaction(file, true, [&](sqlite3 *db) { return insertRows(db, table, items, userAnswers); });
    });
    return ok;
}

void ZDRDBManager::fetchLocalPracticeRecord(const FetchCompletion &completion)
{
    const QString table = practiceTableName();
    const QString file = databaseFile();
    Practices practices;
    bool ok = false;
    runOnQueue([&] {
        // Writes: a missing table is created.
        ok = inTransaction(file, true, [&](sqlite3 *db) {
            // Checked first so that a pupil with no table gets one and the fetch succeeds with an
            // empty list.
            if (!checkPracticeTable(db, table))
                return false;
            const auto ids = localPracticeSet(db, table);
            if (!ids)
                return false;
            Statement select(db, u"select question_id, practice_id, grade, subject, knowledge, question, "
                                 u"user_answer from %1 where practice_id = ? order by rowid"_s
                                     .arg(quotedIdentifier(table)));
            if (!select)
                return false;
            // Only the first kKeptPractices ids are read, even if more practices are still in the
            // table.
            for (qsizetype i = 0; i < ids->size() && i < kKeptPractices; ++i) {
                sqlite3_reset(select.get());
                if (!select.bind(1, toColumn(ids->at(i))))
                    return false;
                QList<ZDRPracticeHistoryModel> rows;
                int rc;
                // The size test comes after step(), so when the cap ends the loop, rc is still
                // SQLITE_ROW; that result is accepted below, and the remaining rows go unread.
                while ((rc = select.step()) == SQLITE_ROW && rows.size() < kMaxRowsPerPractice)
                    rows.append(modelFromPracticeRecordWithResult(select.get()));
                if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                    return false;
                if (!rows.isEmpty())
                    practices.append(rows);
            }
            return true;
        });
    });
    if (ok && completion)
        completion(practices);
}

bool ZDRDBManager::deletePracticeWithPracticeID(quint64 practiceId)
{
    // Id 0 is refused before any work is queued.
    if (practiceId == 0)
        return false;
    const QString table = practiceTableName();
    const QString file = databaseFile();
    bool ok = false;
    runOnQueue([&] { ok = inTransaction(file, true, [&](sqlite3 *db) { return deleteRows(db, table, practiceId); }); });
    qCDebug(lcPracticeStore).noquote() << "r=" << (ok ? 1 : 0);
    return ok;
}

bool ZDRDBManager::updatePracticeItemSelectedAnswerWithQuestionID(quint64 practiceId, quint64 questionId,
                                                                   const std::optional<QString> &selected)
{
    if (!selected)
        return false;
    const QString table = practiceTableName();
    const QString file = databaseFile();
    bool ok = false;
    runOnQueue([&] {
        ok = inTransaction(file, true, [&](sqlite3 *db) {
            // Before the pupil's first stored practice there is no table and nothing to change.
            const std::optional<bool> exists = hasPracticeTable(db, table);
            if (!exists || !*exists)
                return false;
            return updateAnswer(db, table, practiceId, questionId, *selected);
        });
    });
    return ok;
}

bool ZDRDBManager::isExitPracticeWithPracticeID(quint64 practiceId)
{
    const QString table = practiceTableName();
    const QString file = databaseFile();
    bool stored = false;
    runOnQueue([&] {
        // The body returns false only when the lookup failed, which rolls back and leaves stored
        // false.
        inTransaction(file, false, [&](sqlite3 *db) {
            const std::optional<bool> has = hasPractice(db, table, practiceId);
            stored = has.value_or(false);
            return has.has_value();
        });
    });
    return stored;
}

void ZDRDBManager::storeAnswerWithQuestionID(quint64 practiceId, quint64 questionId,
                                             const std::optional<QString> &selected, const ZDRPracticeItems &items,
                                             const ZDRPracticeAnswers &userAnswers)
{
    if (practiceId == 0)
        return;
    // The lists are shared, not copied; the screen's own copies detach when it changes them.
    post([this, table = practiceTableName(), file = databaseFile(), practiceId, questionId, selected, items,
          userAnswers] {
        const bool ok = inTransaction(file, true, [&](sqlite3 *db) {
            const std::optional<bool> stored = hasPractice(db, table, practiceId);
            if (!stored)
                return false;
            if (*stored)
                return !selected || updateAnswer(db, table, practiceId, questionId, *selected);
            // Not stored and no items: nothing is written, and the transaction still commits as a
            // success.
            return items.isEmpty() || insertRows(db, table, items, userAnswers);
        });
        if (!ok)
            qCWarning(lcPracticeStore).noquote() << "an answer of practice" << practiceId << "was not stored";
    });
}

void ZDRDBManager::storePracticeUnlessStored(quint64 practiceId, const ZDRPracticeItems &items,
                                             const ZDRPracticeAnswers &userAnswers)
{
    if (practiceId == 0)
        return;
    post([this, table = practiceTableName(), file = databaseFile(), practiceId, items, userAnswers] {
        const bool ok = inTransaction(file, true, [&](sqlite3 *db) {
            const std::optional<bool> stored = hasPractice(db, table, practiceId);
            if (!stored)
                return false;
            // A practice that is already stored commits without writing anything.
            return *stored || insertRows(db, table, items, userAnswers);
        });
        if (!ok)
            qCWarning(lcPracticeStore).noquote() << "practice" << practiceId << "was not stored";
    });
}

void ZDRDBManager::removePracticeWithPracticeID(quint64 practiceId)
{
    if (practiceId == 0)
        return;
    post([this, table = practiceTableName(), file = databaseFile(), practiceId] {
        // A failure here is logged only at debug level.
        const bool ok = inTransaction(file, true, [&](sqlite3 *db) { return deleteRows(db, table, practiceId); });
        qCDebug(lcPracticeStore).noquote() << "r=" << (ok ? 1 : 0);
    });
}
