#pragma once

// The practices the development service hands out and the records of the submitted ones: one
// store that the practice endpoints (question fetch, submission, submitted practice) and the
// history endpoints (monthly records, deletion) share, so that every record of the history opens
// and a practice just submitted is the history's newest record.

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace devservice {

class DevService;

struct SampleQuestion
{
    qint64 id;
    int type; // 1 single choice, 2 multiple choice
    QString html;
    QStringList options;
    QString answer;
    QString solution;
};

struct SamplePractice
{
    qint64 pointId;
    QString knowledge;
    QList<SampleQuestion> questions;
};

// A few sample practices, one per knowledge point (PracticeEndpoints.cpp).
QList<SamplePractice> samplePractices();
// A question as the fetch and the submitted practice send it (PracticeEndpoints.cpp).
QJsonObject questionJson(const SampleQuestion &q, qint64 practiceId, const SamplePractice &p);

// One row of the monthly history; its id is the submit id the submitted practice is read by.
struct PracticeRecord
{
    qint64 id;
    QDateTime when;
    QString point;
    qint64 grade;
    qint64 subject;
    qint64 total;
    qint64 right;
    // The pupil who submitted it; 0 for the seeded sample records, which every pupil sees.
    qint64 userId = 0;
};

struct IssuedPractice
{
    qsizetype sample = 0; // index into samples
    qint64 grade = 0;
    qint64 subject = 0;
};

struct Submission
{
    qint64 practiceId = 0;
    qsizetype sample = 0;
    QJsonArray questions; // {"question_id", "status" (0 none, 1 right, 2 wrong), "submit_answer"}
    qint64 userId = 0; // as PracticeRecord::userId
};

// Whether a record or submission of `owner` belongs to the history of pupil `userId`.
inline bool isInHistoryOf(qint64 owner, qint64 userId)
{
    return owner == 0 || owner == userId;
}

struct PracticeStore
{
    // Seeds 150 submitted sample practices spread over the last months, newest first.
    PracticeStore();

    // Keeps a submission of an issued practice and puts its record first; returns its submit id.
    // A practice is submitted once: a second submission of the same practice id keeps nothing
    // and returns the first one's submit id (a client that timed out and tried again).
    // The submission and its record belong to pupil `userId`'s history only.
    qint64 addSubmission(qint64 practiceId, const QJsonArray &questions, const QDateTime &when, qint64 userId);

    // The store of `service`, made on first use. renew() replaces it with a fresh one (routes
    // registered before keep the store they were given). With a state folder the store is read
    // from it ("practice.json") and every change is written back, so that practice ids, records
    // and submissions outlive the process.
    static std::shared_ptr<PracticeStore> of(DevService &service);
    static std::shared_ptr<PracticeStore> renew(DevService &service);

    // Writes the store to its file, when it has one; the endpoints call it after each change.
    void save() const;
    bool load(); // false: no file, or one that is not a store
    QString file;

    QList<SamplePractice> samples = samplePractices();
    QHash<qint64, IssuedPractice> issued; // by practice id
    QHash<qint64, Submission> submissions; // by submit id
    QList<PracticeRecord> records; // newest first, ids descending
    QHash<qint64, qint64> submitIdOfPractice; // practices submitted so far
    // A fresh store hands out ids above any a store of an earlier run can have handed out (the
    // application keeps unfinished practices by id across runs); see PracticeStore().
    qint64 nextPracticeId = 5001;
    qint64 nextSubmitId = 9001;
};

} // namespace devservice
