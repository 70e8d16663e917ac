#pragma once

// The local store of unfinished practices: one SQLite file under Documents ("ZDR_DB/ZDR.DB"), one
// table per signed-in pupil, at most the five practices with the highest ids per pupil.
//
// One connection for the process, opened on first use and never closed. Every operation takes the
// store's lock, runs inside one transaction and is all or nothing: a failed statement rolls the
// whole operation back. Results reach the caller only after the transaction has ended, so a
// completion may call the store again. While the database cannot be opened, every operation fails
// (and tries to open it again the next time).

#include "practice/ZDRPracticeHistoryModel.h"
#include "practice/ZDRPracticeInfo.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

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

    using Practices = QList<QList<ZDRPracticeHistoryModel>>;
    using FetchCompletion = std::function<void(const Practices &practices)>;

    ZDRDBManager();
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

    // "Practice_<user id>", worked out anew for every operation from the signed-in pupil.
    static QString practiceTableName();
    // The "ZDR_DB" folder under Documents, created when missing (a failure is left to the open).
    static QString createDatabasePath();

private:
    template<typename Body>
    bool inTransaction(Body &&body);
    sqlite3 *databaseQueue();
    // Whether the table exists; nothing when the question itself failed.
    std::optional<bool> hasPracticeTable(sqlite3 *db, const QString &table);
    bool checkPracticeTable(sqlite3 *db, const QString &table);
    std::optional<QList<quint64>> localPracticeSet(sqlite3 *db, const QString &table);
    bool deleteRows(sqlite3 *db, const QString &table, quint64 practiceId);
    static ZDRPracticeHistoryModel modelFromPracticeRecordWithResult(sqlite3_stmt *row);

    std::mutex m_lock;
    sqlite3 *m_db = nullptr;
};
