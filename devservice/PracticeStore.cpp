#include "devservice/PracticeStore.h"

#include "devservice/DevService.h"

#include <QObject>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

constexpr int kSampleRecords = 150;
constexpr qint64 kFirstSampleSubmitId = 9000; // counted down; new submissions count up from 9001
constexpr qint64 kFirstSamplePracticeId = 4000;

// Holds the store as a child of its service, so that the store goes with the service.
class StoreHolder : public QObject
{
public:
    explicit StoreHolder(QObject *parent) : QObject(parent) { setObjectName(u"zdrPracticeStore"_s); }
    std::shared_ptr<PracticeStore> store = std::make_shared<PracticeStore>();
};

StoreHolder *holderOf(DevService &service)
{
    return dynamic_cast<StoreHolder *>(
        service.findChild<QObject *>(u"zdrPracticeStore"_s, Qt::FindDirectChildrenOnly));
}

// A wrong choice for a question whose right answer is `right`.
QString wrongChoice(const QString &right)
{
    return right == u"D"_s ? u"A"_s : u"D"_s;
}

} // namespace

PracticeStore::PracticeStore()
{
    const QDateTime now = QDateTime::currentDateTime();
    for (qint64 i = 0; i < kSampleRecords && !samples.isEmpty(); ++i) {
        const qsizetype sample = qsizetype(i % samples.size());
        const SamplePractice &p = samples.at(sample);
        Submission s;
        s.practiceId = kFirstSamplePracticeId - i;
        s.sample = sample;
        qint64 right = 0;
        for (qsizetype j = 0; j < p.questions.size(); ++j) {
            const SampleQuestion &q = p.questions.at(j);
            const bool isRight = (i * 7 + j) % 4 != 0;
            right += isRight ? 1 : 0;
            s.questions.append(QJsonObject{{u"question_id"_s, q.id},
                                           {u"status"_s, isRight ? 1 : 2},
                                           {u"submit_answer"_s, isRight ? q.answer : wrongChoice(q.answer)}});
        }
        const qint64 id = kFirstSampleSubmitId - i;
        submissions.insert(id, s);
        records.append({id, now.addDays(-i * 2), p.knowledge, i % 2 ? 2 : 103, i % 4 == 3 ? 1 : 2,
                        qint64(p.questions.size()), right});
    }
}

qint64 PracticeStore::addSubmission(qint64 practiceId, const QJsonArray &questions, const QDateTime &when)
{
    const IssuedPractice issue = issued.value(practiceId);
    const qint64 id = nextSubmitId++;
    submissions.insert(id, {practiceId, issue.sample, questions});
    qint64 right = 0;
    for (const QJsonValue &v : questions)
        right += v.toObject().value("status"_L1).toInt() == 1 ? 1 : 0;
    const QString point = samples.value(issue.sample).knowledge;
    records.prepend({id, when, point, issue.grade, issue.subject, qint64(questions.size()), right});
    return id;
}

std::shared_ptr<PracticeStore> PracticeStore::of(DevService &service)
{
    StoreHolder *holder = holderOf(service);
    if (!holder)
        holder = new StoreHolder(&service);
    return holder->store;
}

std::shared_ptr<PracticeStore> PracticeStore::renew(DevService &service)
{
    delete holderOf(service);
    return (new StoreHolder(&service))->store;
}

} // namespace devservice
