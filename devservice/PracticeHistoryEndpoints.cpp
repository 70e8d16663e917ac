// Practice screens: the knowledge-point lists, the monthly records of submitted practices (paged,
// filterable by month; kept in the store the practice endpoints fill), the deletion of a record,
// and a small practice page that renders what the answering screen hands it and reports choices
// through the page bridge.
//
// Development only: POST /dev/practice/records with "id", "time" (epoch seconds) and optionally
// "point", "total" and "right" adds a submitted practice at that instant, so that a test can put a
// record on the edge of a month. The caller picks an id that keeps ids falling as times fall,
// which is what the paging cursor relies on.

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LoginEndpoints.h"
#include "devservice/PracticeStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTimeZone>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

const QString kKnowledgePath = u"/wb/practice/knowledge_list"_s;
const QString kKnowledgeV2Path = u"/wb/practice/knowledge_list_v2"_s;
const QString kRecordListPath = u"/wb/practice/record_list"_s;
const QString kRecordDeletePath = u"/wb/practice/record_delete"_s;
const QString kPracticePagePath = u"/web/fudao/pc/180118/exam.html"_s;
const QString kAddRecordPath = u"/dev/practice/records"_s;

constexpr qint64 kStatusBadInput = 2; // "输入数据错误"
constexpr qint64 kStatusNotFound = 4; // "没有找到相关的数据，不存在"
constexpr qint64 kMaxPage = 100;

QJsonObject point(qint64 id, const QString &name)
{
    return QJsonObject{{u"id"_s, id}, {u"name"_s, name}};
}

QJsonObject chapter(qint64 id, const QString &name, const QJsonArray &points)
{
    return QJsonObject{{u"id"_s, id}, {u"name"_s, name}, {u"children"_s, points}};
}

std::optional<qint64> intParam(const RecordedRequest &request, const QString &name)
{
    bool ok = false;
    const qint64 v = request.param(name).value_or(QString()).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// The flat list of the secondary grades: one item whose children are the points. The practice
// index of 初中数学 is 2; other choices have no points here.
Reply knowledgeList(const RecordedRequest &request)
{
    const auto subject = intParam(request, u"subject"_s);
    if (!subject)
        return objectEnvelope(kStatusBadInput, QJsonValue(QJsonValue::Undefined), u"缺少学科"_s);
    QJsonArray points;
    if (*subject == 2) {
        points = {point(101, u"一元一次方程"_s), point(102, u"二元一次方程组"_s), point(103, u"一元一次不等式"_s),
                  point(104, u"平面直角坐标系"_s), point(105, u"三角形的内角和"_s)};
    }
    return objectEnvelope(0, QJsonObject{{u"items"_s, QJsonArray{QJsonObject{{u"name"_s, u"全部"_s},
                                                                             {u"children"_s, points}}}}});
}

// The primary-school list: groups (terms) of chapters of points; "grades" is the JSON array of the
// grade's two term ids.
Reply knowledgeListV2(const RecordedRequest &request)
{
    const auto subject = intParam(request, u"subject"_s);
    const QJsonDocument grades = QJsonDocument::fromJson(request.param(u"grades"_s).value_or(QString()).toUtf8());
    if (!subject || !grades.isArray() || grades.array().size() != 2)
        return objectEnvelope(kStatusBadInput, QJsonValue(QJsonValue::Undefined), u"年级参数错误"_s);
    QJsonArray groups;
    if (*subject == 42) { // 小学数学
        groups.append(QJsonObject{
            {u"name"_s, u"上学期"_s},
            {u"children"_s, QJsonArray{chapter(2001, u"分数"_s, {point(201, u"分数的加减"_s), point(202, u"分数的大小"_s)}),
                                      chapter(2002, u"小数"_s, {point(203, u"小数的意义"_s)})}}});
        groups.append(QJsonObject{
            {u"name"_s, u"下学期"_s},
            {u"children"_s, QJsonArray{chapter(2003, u"图形"_s, {point(204, u"长方形的面积"_s)}),
                                      chapter(2004, u"统计"_s, QJsonArray())}}});
    } else if (*subject == 41) { // 小学语文
        groups.append(QJsonObject{
            {u"name"_s, u"全年"_s},
            {u"children"_s, QJsonArray{chapter(3001, u"古诗词"_s, {point(301, u"古诗词"_s)})}}});
    }
    return objectEnvelope(0, QJsonObject{{u"items"_s, groups}});
}

// Months in order of the records: name "YYYY年M月", the month's totals and its submits.
Reply recordList(const QList<PracticeRecord> &records, const RecordedRequest &request, qint64 pupil)
{
    const qint64 count = qBound<qint64>(1, intParam(request, u"count"_s).value_or(kMaxPage), kMaxPage);
    const auto after = intParam(request, u"submit_id"_s);
    const auto start = intParam(request, u"start_time"_s);
    const auto end = intParam(request, u"end_time"_s);
    QJsonArray months;
    QJsonObject month;
    QJsonArray submits;
    qint64 total = 0;
    qint64 right = 0;
    auto flush = [&] {
        if (submits.isEmpty())
            return;
        month.insert(u"submits"_s, submits);
        month.insert(u"total_count_monthly"_s, total);
        month.insert(u"right_rate_monthly"_s, total ? right * 100 / total : 0);
        months.append(month);
        month = {};
        submits = {};
        total = right = 0;
    };
    qint64 taken = 0;
    for (const PracticeRecord &r : records) {
        if (!isInHistoryOf(r.userId, pupil))
            continue;
        if (after && *after > 0 && r.id >= *after)
            continue;
        const qint64 t = r.when.toSecsSinceEpoch();
        // Both ends are instants that belong to the range.
        if (start && end && (t < *start || t > *end))
            continue;
        if (taken == count)
            break;
        ++taken;
        const QString name = u"%1年%2月"_s.arg(r.when.date().year()).arg(r.when.date().month());
        if (month.value("name"_L1).toString() != name) {
            flush();
            month.insert(u"name"_s, name);
        }
        submits.append(QJsonObject{{u"id"_s, r.id}, {u"title"_s, r.point}, {u"point"_s, r.point},
                                   {u"grade"_s, r.grade}, {u"subject"_s, r.subject},
                                   {u"total_count"_s, r.total}, {u"right_count"_s, r.right}});
        total += r.total;
        right += r.right;
    }
    flush();
    return objectEnvelope(0, QJsonObject{{u"month"_s, months}});
}

Reply addRecord(QList<PracticeRecord> &records, const RecordedRequest &request)
{
    const auto id = intParam(request, u"id"_s);
    const auto time = intParam(request, u"time"_s);
    if (!id || !time)
        return objectEnvelope(kStatusBadInput);
    const QString point = request.param(u"point"_s).value_or(u"一元一次方程"_s);
    records.append({*id, QDateTime::fromSecsSinceEpoch(*time), point, 2, 2,
                    intParam(request, u"total"_s).value_or(3), intParam(request, u"right"_s).value_or(1)});
    // Newest first, as the list is answered.
    std::stable_sort(records.begin(), records.end(),
                     [](const PracticeRecord &a, const PracticeRecord &b) { return a.when > b.when; });
    return objectEnvelope(0, QJsonObject());
}

// A stand-in for the service's practice page: zdrPracticeInit(json) renders one question; a click
// on an option reports it through the bridge; the page's localStorage shows the token it was given.
QByteArray practicePage()
{
    return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>练习</title>
<style>
body { font-family: sans-serif; margin: 24px; color: #333; }
.opt { display: block; margin: 8px 0; padding: 8px 12px; border: 1px solid #e1e1e1; border-radius: 4px;
       cursor: pointer; background: #fff; width: 100%; text-align: left; font-size: 15px; }
.opt.sel { border-color: #39b844; background: #f2f9f2; }
.opt .key { font-weight: bold; margin-right: 8px; }
#kind { color: #909090; font-size: 13px; margin-top: 4px; }
#solution { margin-top: 16px; color: #909090; }
</style></head>
<body><div id="question"></div><div id="kind"></div><div id="options"></div><div id="solution"></div>
<script>
var current = null;
var multiple = false;
var chosen = [];
window.zdrInitCalls = [];
function dec(s) { try { return decodeURIComponent(s || ''); } catch (e) { return ''; } }
function zdrPracticeInit(text) {
  window.zdrInitCalls.push(text);
  var q = JSON.parse(text);
  current = q;
  document.getElementById('question').innerHTML = dec(q.question_html);
  var box = document.getElementById('options');
  box.innerHTML = '';
  var letters = ['A', 'B', 'C', 'D'];
  var tmp = document.createElement('div');
  tmp.innerHTML = dec(q.option_html);
  var items = tmp.querySelectorAll('li');
  var list = tmp.querySelector('ul');
  multiple = !!(list && list.getAttribute('data-multiple') === '1');
  chosen = String(q.selected || '').split('');
  for (var i = 0; i < items.length && i < letters.length; i++) {
    // "<li><span>A</span>2/5</li>": the letter apart from the option's own text.
    var mark = items[i].querySelector('span');
    var letter = mark ? mark.textContent.trim() || letters[i] : letters[i];
    if (mark)
      mark.parentNode.removeChild(mark);
    var b = document.createElement('button');
    b.className = 'opt' + (chosen.indexOf(letter) >= 0 ? ' sel' : '');
    var key = document.createElement('span');
    key.className = 'key';
    key.textContent = letter + '.';
    var text = document.createElement('span');
    text.textContent = items[i].textContent.trim();
    b.appendChild(key);
    b.appendChild(text);
    b.setAttribute('data-letter', letter);
    b.onclick = function () { choose(this.getAttribute('data-letter')); };
    box.appendChild(b);
  }
  document.getElementById('kind').textContent = multiple ? '（多选题）' : '';
  document.getElementById('solution').innerHTML = q.show_answer
    ? '正确答案：' + dec(q.answer_option) + '<br>' + dec(q.jieda) : '';
}
// One choice, or with several right answers a set of them in letter order ("AC").
function choose(letter) {
  if (multiple) {
    var at = chosen.indexOf(letter);
    if (at >= 0)
      chosen.splice(at, 1);
    else
      chosen.push(letter);
    chosen.sort();
  } else {
    chosen = [letter];
  }
  document.querySelectorAll('.opt').forEach(function (b) {
    b.className = 'opt' + (chosen.indexOf(b.getAttribute('data-letter')) >= 0 ? ' sel' : '');
  });
  var param = JSON.stringify({question_id: String(current.question_id), selected: chosen.join('')});
  location.href = 'client://zdr_report_practice_choosing_answers?param=' + encodeURIComponent(param);
}
</script></body></html>
)HTML";
}

} // namespace

void registerPracticeHistoryEndpoints(DevService &service)
{
    const std::shared_ptr<PracticeStore> store = PracticeStore::of(service);
    service.route("GET", kKnowledgePath,
                  guarded(service, Envelope::Object, [](const RecordedRequest &r) { return knowledgeList(r); }));
    service.route("GET", kKnowledgeV2Path,
                  guarded(service, Envelope::Object, [](const RecordedRequest &r) { return knowledgeListV2(r); }));
    // Each pupil has a history of their own: the sample records and what they submitted.
    service.route("GET", kRecordListPath, guarded(service, Envelope::Object, [store, &service](const RecordedRequest &r) {
        return recordList(store->records, r, pupilOfRequest(service, r.header("Authorization")).userId);
    }));
    service.route("POST", kRecordDeletePath, guarded(service, Envelope::Object, [store, &service](const RecordedRequest &r) {
        const auto id = intParam(r, u"id"_s);
        if (!id)
            return objectEnvelope(kStatusBadInput);
        const qint64 pupil = pupilOfRequest(service, r.header("Authorization")).userId;
        if (!isInHistoryOf(store->submissions.value(*id).userId, pupil))
            return objectEnvelope(kStatusNotFound);
        store->records.removeIf([&](const PracticeRecord &rec) { return rec.id == *id; });
        store->submissions.remove(*id);
        store->save();
        return objectEnvelope(0, QJsonObject());
    }));
    service.route("POST", kAddRecordPath, [store](const RecordedRequest &r) {
        const Reply reply = addRecord(store->records, r);
        store->save();
        return reply;
    });
    service.route("GET", kPracticePagePath,
                  [](const RecordedRequest &) { return Reply::text(practicePage(), "text/html; charset=utf-8"); });
}

} // namespace devservice
