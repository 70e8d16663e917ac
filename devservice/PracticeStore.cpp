/*
 * Keeps the development service's practices in memory and, when a file is set, as JSON on disk.
 * The constructor seeds sample submissions and history records from the sample practices.
 * addSubmission() files a pupil's answers once per practice id and puts the record in front. of()
 * and renew() keep one store per service in a named child QObject; renew() fills a new store from
 * the file, or writes the file when it cannot be read. save() and load() write and read every
 * collection and both id counters.
 */
#include "devservice/PracticeStore.h"

#include "devservice/DevService.h"

#include <QFile>
#include <QJsonDocument>
#include <QObject>
#include <QSaveFile>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// Record i runs from 0 to 149, which gives submit ids 9000 down to 8851 and practice ids 4000 down
// to 3851, all below the counters' starting values.
constexpr int kSampleRecords = 150;
constexpr qint64 kFirstSampleSubmitId = 9000; // counted down; new submissions count up from 9001
constexpr qint64 kFirstSamplePracticeId = 4000;
constexpr qint64 kFirstNewPracticeId = 5001;
constexpr qint64 kIdEpochSeconds = 1767225600; // 2026-01-01T00:00:00Z
// The most bytes load() reads. A longer file is read only in part, the cut JSON fails to parse,
// and load() returns false.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

// Holds the store as a child of its service, so that the store goes with the service.
class StoreHolder : public QObject
{
public:
    explicit StoreHolder(QObject *parent) : QObject(parent) { setObjectName(u"zdrPracticeStore"_s); }
    std::shared_ptr<PracticeStore> store = std::make_shared<PracticeStore>();
};

StoreHolder *holderOf(DevService &service)
{
    // Null when the service has no child of that name or that child is not a StoreHolder; renew()
    // then deletes null, which does nothing.
    return dynamic_cast<StoreHolder *>(
        service.findChild<QObject *>(u"zdrPracticeStore"_s, Qt::FindDirectChildrenOnly));
}

// A wrong choice for a question whose right answer is `right`.
QString wrongChoice(const QString &right)
{
    // "D" gets "A" and any other answer gets "D", so the choice always differs from the right
    // answer.
    return right == u"D"_s ? u"A"_s : u"D"_s;
}

} // namespace

PracticeStore::PracticeStore()
{
    // One timestamp serves the id counter and the record dates, so record i lies exactly 2·i days
    // back (0 to 298). For example, 100 seconds past kIdEpochSeconds gives nextPracticeId 5001 +
    // 1000 = 6001; a clock before it gives 5001.
    const QDateTime now = QDateTime::currentDateTime();
    // Ten ids a second since the start of 2026: a new run never meets an id an earlier run gave out.
    nextPracticeId = kFirstNewPracticeId + std::max<qint64>(0, (now.toSecsSinceEpoch() - kIdEpochSeconds) * 10);
    // An empty sample list seeds nothing; otherwise the samples are taken in turn, i modulo their
    // count.
    for (qint64 i = 0; i < kSampleRecords && !samples.isEmpty(); ++i) {
        const qsizetype sample = qsizetype(i % samples.size());
        const SamplePractice &p = samples.at(sample);
        Submission s;
        s.practiceId = kFirstSamplePracticeId - i;
        s.sample = sample;
        qint64 right = 0;
        for (qsizetype j = 0; j < p.questions.size(); ++j) {
            const SampleQuestion &q = p.questions.at(j);
            // About three answers in four are right. For i = 0, question 0 is wrong and questions
            // 1 to 3 are right; for i = 1, question 1 is wrong, since (7 + 1) % 4 == 0.
            const bool isRight = (i * 7 + j) % 4 != 0;
            right += isRight ? 1 : 0;
            s.questions.append(QJsonObject{{u"question_id"_s, q.id},
                                           {u"status"_s, isRight ? 1 : 2},
                                           {u"submit_answer"_s, isRight ? q.answer : wrongChoice(q.answer)}});
        }
        const qint64 id = kFirstSampleSubmitId - i;
        submissions.insert(id, s);
        // Appended in loop order, so the newest record (i = 0, id 9000) comes first and ids
        // descend. Even i gets grade 103 and odd i grade 2; i % 4 == 3 gets subject 1 and the rest
        // subject 2; userId stays 0.
        records.append({id, now.addDays(-i * 2), p.knowledge, i % 2 ? 2 : 103, i % 4 == 3 ? 1 : 2,
                        qint64(p.questions.size()), right});
    }
}

qint64 PracticeStore::addSubmission(qint64 practiceId, const QJsonArray &questions, const QDateTime &when,
                                    qint64 userId)
{
    // A repeated practice id returns before anything is stored, so nextSubmitId does not move.
    if (const auto first = submitIdOfPractice.constFind(practiceId); first != submitIdOfPractice.constEnd())
        return *first;
    // A practice id that was never issued gives the default IssuedPractice: sample 0, grade 0,
    // subject 0.
    const IssuedPractice issue = issued.value(practiceId);
    // Submit ids start at 9001, above every seeded id, so prepending keeps the records in
    // descending id order.
    const qint64 id = nextSubmitId++;
    submitIdOfPractice.insert(practiceId, id);
    submissions.insert(id, {practiceId, issue.sample, questions, userId});
    qint64 right = 0;
    for (const QJsonValue &v : questions)
        right += v.toObject().value("status"_L1).toInt() == 1 ? 1 : 0;
    const QString point = samples.value(issue.sample).knowledge;
    records.prepend({id, when, point, issue.grade, issue.subject, qint64(questions.size()), right, userId});
    return id;
}

std::shared_ptr<PracticeStore> PracticeStore::of(DevService &service)
{
    if (StoreHolder *holder = holderOf(service))
        return holder->store;
    return renew(service);
}

std::shared_ptr<PracticeStore> PracticeStore::renew(DevService &service)
{
    // Deleting the holder only drops its reference; routes that hold the shared store keep using
    // the old one.
    delete holderOf(service);
    auto *holder = new StoreHolder(&service);
    holder->store->file = service.statePath(u"practice.json"_s);
    // A missing file, or one that is not a store, leaves the seeded contents, and these are
    // written out for the next run.
    if (!holder->store->load())
        holder->store->save();
    return holder->store;
}

void PracticeStore::save() const
{
    if (file.isEmpty())
        return;
    // JSON object keys are strings, so ids are written as decimal text and load() turns them back
    // with toLongLong().
    QJsonObject issuedJson;
    for (auto it = issued.cbegin(); it != issued.cend(); ++it)
        issuedJson.insert(QString::number(it.key()), QJsonObject{{u"sample"_s, double(it->sample)},
                                                                 {u"grade"_s, it->grade},
                                                                 {u"subject"_s, it->subject}});
    QJsonObject submissionsJson;
    for (auto it = submissions.cbegin(); it != submissions.cend(); ++it)
        submissionsJson.insert(QString::number(it.key()), QJsonObject{{u"practice_id"_s, it->practiceId},
                                                                      {u"sample"_s, double(it->sample)},
                                                                      {u"questions"_s, it->questions},
                                                                      {u"user_id"_s, it->userId}});
    QJsonArray recordsJson;
    for (const PracticeRecord &r : records)
        recordsJson.append(QJsonObject{{u"id"_s, r.id}, {u"when"_s, r.when.toMSecsSinceEpoch()}, {u"point"_s, r.point},
                                       {u"grade"_s, r.grade}, {u"subject"_s, r.subject}, {u"total"_s, r.total},
                                       {u"right"_s, r.right}, {u"user_id"_s, r.userId}});
    QJsonObject submittedJson;
    for (auto it = submitIdOfPractice.cbegin(); it != submitIdOfPractice.cend(); ++it)
        submittedJson.insert(QString::number(it.key()), *it);
    const QJsonObject root{{u"next_practice_id"_s, nextPracticeId}, {u"next_submit_id"_s, nextSubmitId},
                           {u"issued"_s, issuedJson}, {u"submissions"_s, submissionsJson},
                           {u"records"_s, recordsJson}, {u"submitted"_s, submittedJson}};
    // QSaveFile writes to a temporary file, and commit() puts it in place of the old one, so a
    // half-written store never replaces it.
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
        out.commit();
    }
}

bool PracticeStore::load()
{
    QFile in(file);
    if (file.isEmpty() || !in.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject root = QJsonDocument::fromJson(in.read(kMaxFileBytes)).object();
    // Checked before anything is cleared, so a file that is not a store leaves the current
    // contents untouched.
    if (!root.value("next_practice_id"_L1).isDouble())
        return false;
    // Sample indices are checked here once, so that the endpoints can index the samples freely.
    const auto sampleOf = [this](const QJsonObject &o) {
        const qint64 i = o.value("sample"_L1).toInteger();
        return i >= 0 && i < samples.size() ? std::optional<qsizetype>(i) : std::nullopt;
    };
    issued.clear();
    submissions.clear();
    records.clear();
    submitIdOfPractice.clear();
    const QJsonObject issuedJson = root.value("issued"_L1).toObject();
    for (auto it = issuedJson.constBegin(); it != issuedJson.constEnd(); ++it) {
        const QJsonObject o = it->toObject();
        // Issued practices and submissions whose sample index is out of range are dropped here.
        // Records are taken as read, and missing fields become 0 or empty.
        if (const auto sample = sampleOf(o))
            issued.insert(it.key().toLongLong(), {*sample, o.value("grade"_L1).toInteger(), o.value("subject"_L1).toInteger()});
    }
    const QJsonObject submissionsJson = root.value("submissions"_L1).toObject();
    for (auto it = submissionsJson.constBegin(); it != submissionsJson.constEnd(); ++it) {
        const QJsonObject o = it->toObject();
        if (const auto sample = sampleOf(o))
            submissions.insert(it.key().toLongLong(), {o.value("practice_id"_L1).toInteger(), *sample,
                                                      o.value("questions"_L1).toArray(),
                                                      o.value("user_id"_L1).toInteger()});
    }
    for (const QJsonValue &v : root.value("records"_L1).toArray()) {
        const QJsonObject o = v.toObject();
        records.append({o.value("id"_L1).toInteger(), QDateTime::fromMSecsSinceEpoch(o.value("when"_L1).toInteger()),
                        o.value("point"_L1).toString(), o.value("grade"_L1).toInteger(),
                        o.value("subject"_L1).toInteger(), o.value("total"_L1).toInteger(),
                        o.value("right"_L1).toInteger(), o.value("user_id"_L1).toInteger()});
    }
    const QJsonObject submittedJson = root.value("submitted"_L1).toObject();
    for (auto it = submittedJson.constBegin(); it != submittedJson.constEnd(); ++it)
        submitIdOfPractice.insert(it.key().toLongLong(), it->toInteger());
    // Takes the larger of the constructor's time-based counter and the stored one, so ids never
    // fall below those the file already handed out.
    nextPracticeId = std::max(nextPracticeId, root.value("next_practice_id"_L1).toInteger());
    nextSubmitId = std::max(nextSubmitId, root.value("next_submit_id"_L1).toInteger());
    return true;
}

} // namespace devservice
