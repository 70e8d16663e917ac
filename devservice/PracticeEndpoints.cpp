// Practice: the question fetch, the submission and the read-back of a submitted practice.
//
// A few sample practices, one per knowledge point. Every fetch hands out a new practice id, never
// one handed out before (also across restarts, with a state folder); a submission must name a
// practice that was handed out and only its questions, and is kept in the store the history
// shares, so that the result endpoint answers with what was submitted and the history lists it.
// A practice is submitted once: submitting it again answers the first submission's id.

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LoginEndpoints.h"
#include "devservice/PracticeStore.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QDateTime>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// The client's endpoint paths (the client's routing sends the first two to the "wb" host and the
// result to the "api" host; here every host is this service).
const QString kDetailPath = u"/wb/practice/detail"_s;
const QString kSubmitPath = u"/wb/practice/submit"_s;
const QString kResultPrefix = u"/api/practice/result/"_s;

constexpr qint64 kStatusBadInput = 2; // "输入数据错误"
constexpr qint64 kStatusNotFound = 4; // "没有找到相关的数据，不存在"

// The service's own page reads a question of several right answers from its option list.
QString optionHtml(const QStringList &options, bool multiple)
{
    QString html = multiple ? u"<ul data-multiple=\"1\">"_s : u"<ul>"_s;
    for (qsizetype i = 0; i < options.size(); ++i)
        html += u"<li><span>%1</span>%2</li>"_s.arg(QChar(char16_t(u'A' + i)), options.at(i));
    return html + u"</ul>"_s;
}

} // namespace

QList<SamplePractice> samplePractices()
{
    return {
        {101, u"一元一次方程"_s,
         {
             {10101, 1, u"<p>解方程 2x + 3 = 11，x 等于多少？</p>"_s, {u"2"_s, u"4"_s, u"7"_s, u"8"_s}, u"B"_s,
              u"<p>2x = 11 - 3 = 8，所以 x = 4。</p>"_s},
             {10102, 1, u"<p>方程 3(x - 1) = 6 的解是？</p>"_s, {u"x = 1"_s, u"x = 2"_s, u"x = 3"_s, u"x = 4"_s},
              u"C"_s, u"<p>x - 1 = 2，所以 x = 3。</p>"_s},
             {10103, 2, u"<p>下列哪些是一元一次方程？</p>"_s, {u"x + 1 = 0"_s, u"x² = 4"_s, u"2y = 5"_s, u"x + y = 1"_s},
              u"AC"_s, u"<p>只含一个未知数且次数为 1 的整式方程。</p>"_s},
         }},
        {201, u"分数的加减"_s,
         {
             {20101, 1, u"<p>1/2 + 1/3 = ?</p>"_s, {u"2/5"_s, u"5/6"_s, u"1/6"_s, u"2/6"_s}, u"B"_s,
              u"<p>通分：3/6 + 2/6 = 5/6。</p>"_s},
             {20102, 2, u"<p>下列哪些算式的结果等于 1/2？</p>"_s,
              {u"1/4 + 1/4"_s, u"3/4 - 1/4"_s, u"1/3 + 1/6"_s, u"1 - 1/3"_s}, u"ABC"_s,
              u"<p>1 - 1/3 = 2/3，其余都等于 1/2。</p>"_s},
         }},
        {301, u"古诗词"_s,
         {
             {30101, 1, u"<p>“床前明月光”的下一句是？</p>"_s,
              {u"疑是地上霜"_s, u"举头望明月"_s, u"低头思故乡"_s, u"春眠不觉晓"_s}, u"A"_s,
              u"<p>出自李白《静夜思》。</p>"_s},
         }},
    };
}

QJsonObject questionJson(const SampleQuestion &q, qint64 practiceId, const SamplePractice &p)
{
    return QJsonObject{
        {u"id"_s, q.id},
        {u"practice_id"_s, practiceId},
        {u"question_type"_s, q.type},
        {u"question_type_id"_s, q.type == 1 ? 11 : 12},
        {u"question_html"_s, q.html},
        {u"option_html"_s, optionHtml(q.options, q.type == 2)},
        {u"answer_option"_s, q.answer},
        {u"jieda"_s, q.solution},
        {u"dianping"_s, QString()},
        {u"weight"_s, u"1"_s},
        {u"knowledge_point"_s, u"<p>%1</p>"_s.arg(p.knowledge)},
        {u"status"_s, 0},
    };
}

namespace {

std::optional<qint64> intParam(const RecordedRequest &request, const QString &name)
{
    bool ok = false;
    const qint64 v = request.param(name).value_or(QString()).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

Reply detail(PracticeStore &state, const RecordedRequest &request)
{
    bool ok = false;
    const qint64 pointId = request.param(u"point_id"_s).value_or(QString()).toLongLong(&ok);
    if (!ok)
        return objectEnvelope(kStatusBadInput);
    const qint64 practiceId = state.nextPracticeId++;
    for (qsizetype i = 0; i < state.samples.size(); ++i) {
        const SamplePractice &p = state.samples.at(i);
        if (p.pointId != pointId)
            continue;
        state.issued.insert(practiceId, {i, intParam(request, u"grade"_s).value_or(0),
                                         intParam(request, u"subject"_s).value_or(0)});
        QJsonArray items;
        for (const SampleQuestion &q : p.questions)
            items.append(questionJson(q, practiceId, p));
        return objectEnvelope(0, QJsonObject{{u"practice_id"_s, practiceId},
                                             {u"knowledge"_s, p.knowledge},
                                             {u"items"_s, items}});
    }
    // A knowledge point without questions: a practice with an empty list.
    return objectEnvelope(0, QJsonObject{{u"practice_id"_s, practiceId}, {u"items"_s, QJsonArray()}});
}

Reply submit(PracticeStore &state, const RecordedRequest &request, qint64 pupil)
{
    bool ok = false;
    const qint64 practiceId = request.param(u"practice_id"_s).value_or(QString()).toLongLong(&ok);
    if (!ok || !state.issued.contains(practiceId))
        return objectEnvelope(kStatusNotFound);
    // Submitted before (an answer that did not reach the client, and the client tried again):
    // the first submission stands.
    if (const auto first = state.submitIdOfPractice.constFind(practiceId); first != state.submitIdOfPractice.constEnd())
        return objectEnvelope(0, QJsonObject{{u"submit_id"_s, *first}});
    const QJsonDocument doc = QJsonDocument::fromJson(request.param(u"questions"_s).value_or(QString()).toUtf8());
    if (!doc.isArray())
        return objectEnvelope(kStatusBadInput);
    const SamplePractice &p = state.samples.at(state.issued.value(practiceId).sample);
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject q = v.toObject();
        const bool known = std::any_of(p.questions.cbegin(), p.questions.cend(), [&](const SampleQuestion &s) {
            return q.value("question_id"_L1).isDouble() && s.id == q.value("question_id"_L1).toInteger();
        });
        const int status = q.value("status"_L1).toInt(-1);
        if (!known || status < 0 || status > 2 || !q.value("submit_answer"_L1).isString())
            return objectEnvelope(kStatusBadInput);
    }
    const qint64 submitId = state.addSubmission(practiceId, doc.array(), QDateTime::currentDateTime(), pupil);
    return objectEnvelope(0, QJsonObject{{u"submit_id"_s, submitId}});
}

// The submitted practice: its questions with the submitted answers and statuses; another pupil's
// is not there for `pupil`.
Reply result(PracticeStore &state, const RecordedRequest &request, qint64 pupil)
{
    bool ok = false;
    const qint64 submitId = request.path.mid(kResultPrefix.size()).toLongLong(&ok);
    if (!ok || !state.submissions.contains(submitId) || !isInHistoryOf(state.submissions.value(submitId).userId, pupil))
        return objectEnvelope(kStatusNotFound);
    const Submission &s = state.submissions.value(submitId);
    const SamplePractice &p = state.samples.at(s.sample);
    QJsonArray items;
    for (const SampleQuestion &q : p.questions) {
        QJsonObject item = questionJson(q, s.practiceId, p);
        for (const QJsonValue &v : s.questions) {
            if (v.toObject().value("question_id"_L1).toInteger() == q.id) {
                item.insert(u"submit_answer"_s, v.toObject().value("submit_answer"_L1));
                item.insert(u"status"_s, v.toObject().value("status"_L1));
            }
        }
        items.append(item);
    }
    return objectEnvelope(0, QJsonObject{{u"practice_id"_s, s.practiceId}, {u"items"_s, items}});
}

} // namespace

void registerPracticeEndpoints(DevService &service)
{
    // A fresh store of practices and records, which the history endpoints take up as well.
    auto state = PracticeStore::renew(service);
    service.route("POST", kDetailPath, guarded(service, Envelope::Object, [state](const RecordedRequest &r) {
        const Reply reply = detail(*state, r);
        state->save(); // the id handed out is never handed out again
        return reply;
    }));
    service.route("POST", kSubmitPath, guarded(service, Envelope::Object, [state, &service](const RecordedRequest &r) {
        const Reply reply = submit(*state, r, pupilOfRequest(service, r.header("Authorization")).userId);
        state->save();
        return reply;
    }));
    service.route("GET", kResultPrefix + u'*', guarded(service, Envelope::Object, [state, &service](const RecordedRequest &r) {
        return result(*state, r, pupilOfRequest(service, r.header("Authorization")).userId);
    }));
}

} // namespace devservice
