#pragma once

// The local store of unfinished practices: one SQLite file under Documents ("ZDR_DB/ZDR.DB"), one
// table per signed-in pupil, at most the five practices with the highest ids per pupil.
//
// One connection for the process, opened on first use and never closed, used only on the store's
// own serial queue (a thread of its own). Every operation runs there inside one transaction and is
// all or nothing: a failed statement rolls the whole operation back. The writes of the answering
// screen (storeAnswerWithQuestionID, storePracticeUnlessStored, removePracticeWithPracticeID) are
// handed to the queue and return at once, so the disk never holds up the window; the other
// operations wait for their turn on the queue (and so see every write handed over before them).
// Results reach the caller only after the transaction has ended, so a completion may call the store
// again. While the database cannot be opened, every operation fails (and tries to open it again the
// next time).
//
// The file is kept in write-ahead-log mode with synchronous=NORMAL: a commit is in the file (the
// log) as soon as it returns, so a process that is killed loses nothing it committed, and the disk
// is synced only when the log is copied back into the database, not once or more per commit. A
// file that another connection holds is waited for up to kBusyTimeoutMs.

#include "practice/ZDRPracticeHistoryModel.h"
#include "practice/ZDRPracticeInfo.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

class ZDRDBManager
{
public:
    // Practices that a fetch reads at most, highest ids first.
    static constexpr int kKeptPractices = 5;
    // Bounds for reading a database file that may have been tampered with.
    static constexpr int kMaxRowsPerPractice = 1000;
    static constexpr int kMaxQuestionJsonBytes = 16 * 1024 * 1024;
    // How long a statement waits for a database that another connection has locked.
    static constexpr int kBusyTimeoutMs = 3000;

    using Practices = QList<QList<ZDRPracticeHistoryModel>>;
    using FetchCompletion = std::function<void(const Practices &practices)>;

    ZDRDBManager();
    // Runs what is still queued, then closes the connection.
    ~ZDRDBManager();
    ZDRDBManager(const ZDRDBManager &) = delete;
    ZDRDBManager &operator=(const ZDRDBManager &) = delete;

    // The shared store, created on first use and kept for the process.
    static ZDRDBManager *defaultManager();
    // Tests put their own store in place (nullptr goes back to the shared one); not owned.
    static void setDefaultManagerForTesting(ZDRDBManager *store);

    // Stores one practice's questions in order, each with its answer from `userAnswers` (question
    // id text -> answer; none gives empty text), then trims the table to the five highest practice
    // ids. Does not look for a stored copy: ask isExitPracticeWithPracticeID() first.
    // True when the practice was committed (it may still have been trimmed away at once).
    bool insertPractice(const ZDRPracticeItems &items, const ZDRPracticeAnswers &userAnswers);

    // Calls `completion` once with the stored practices, highest id first, each as its rows in
    // stored order (an empty list when none), before returning. Not called when the store fails.
    void fetchLocalPracticeRecord(const FetchCompletion &completion);

    // Removes every row of the practice; id 0 does nothing. True when the statement ran.
    bool deletePracticeWithPracticeID(quint64 practiceId);

    // Sets the stored answer of that one question of that one practice; no answer does nothing.
    // True when the statement ran (also when no row matched).
    bool updatePracticeItemSelectedAnswerWithQuestionID(quint64 practiceId, quint64 questionId,
                                                        const std::optional<QString> &selected);

    // True when the current pupil's table holds a row of the practice; false also on any failure.
    bool isExitPracticeWithPracticeID(quint64 practiceId);

    // Queued, returns at once. One answer the pupil has just given: when the practice is stored,
    // its stored answer of that question is set (no answer changes nothing); otherwise the practice
    // is stored whole from `items` with `userAnswers` (which hold the new answer already), as
    // insertPractice() does. Empty `items` only ever update a stored copy. Practice id 0 does
    // nothing. One transaction, so one commit per answer.
    void storeAnswerWithQuestionID(quint64 practiceId, quint64 questionId, const std::optional<QString> &selected,
                                   const ZDRPracticeItems &items, const ZDRPracticeAnswers &userAnswers);
    // Queued, returns at once: stores the practice as insertPractice() does unless a row of it is
    // stored already. Practice id 0 does nothing.
    void storePracticeUnlessStored(quint64 practiceId, const ZDRPracticeItems &items,
                                   const ZDRPracticeAnswers &userAnswers);
    // Queued, returns at once: deletePracticeWithPracticeID().
    void removePracticeWithPracticeID(quint64 practiceId);

    // Blocks until every operation handed to the queue so far has run (the end of the process,
    // and tests).
    void waitForQueue();

    // "Practice_<user id>", worked out anew for every operation from the signed-in pupil, on the
    // caller's thread when the operation is handed over.
    static QString practiceTableName();
    // The "ZDR_DB" folder under Documents, created when missing (a failure is left to the open).
    static QString createDatabasePath();

private:
    using Job = std::function<void()>;
    // Hands `job` to the queue; the queue's thread is started with the first job.
    void post(Job job);
    // Runs `job` on the queue and waits for it.
    void runOnQueue(const Job &job);
    void runQueue();

    // On the queue only.
    template<typename Body>
    bool inTransaction(const QString &databaseFile, bool writes, Body &&body);
    sqlite3 *databaseQueue(const QString &databaseFile);
    // Whether the table exists; nothing when the question itself failed.
    std::optional<bool> hasPracticeTable(sqlite3 *db, const QString &table);
    bool checkPracticeTable(sqlite3 *db, const QString &table);
    std::optional<QList<quint64>> localPracticeSet(sqlite3 *db, const QString &table);
    // Whether a row of the practice is stored; nothing when the question failed.
    std::optional<bool> hasPractice(sqlite3 *db, const QString &table, quint64 practiceId);
    bool insertRows(sqlite3 *db, const QString &table, const ZDRPracticeItems &items,
                    const ZDRPracticeAnswers &userAnswers);
    bool updateAnswer(sqlite3 *db, const QString &table, quint64 practiceId, quint64 questionId,
                      const QString &selected);
    bool deleteRows(sqlite3 *db, const QString &table, quint64 practiceId);
    static ZDRPracticeHistoryModel modelFromPracticeRecordWithResult(sqlite3_stmt *row);
    // The database file for the Documents folder of the moment, worked out on the caller's thread.
    static QString databaseFile();

    std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_running = false; // a job is running on the queue
    bool m_stop = false;
    std::thread m_queue;
    std::thread::id m_queueId;

    // The queue's own: the connection and the file it was opened for.
    sqlite3 *m_db = nullptr;
    QString m_dbFile;
};
