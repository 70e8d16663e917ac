#include "devservice/HomeEndpoints.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"

#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace devservice {

QString homeTabsPath() { return u"/wb/student/home_tabs"_s; }
QString homePagePrefix() { return u"/home/pages/"_s; }
QString homeIconPrefix() { return u"/home/icons/"_s; }

QJsonArray defaultHomeTabs(const QString &origin)
{
    return QJsonArray{
        QJsonObject{{u"title"_s, u"我的课程"_s}, {u"url"_s, homePagePrefix() + u"courses"_s},
                    {u"tag"_s, 1}, {u"local_icon"_s, u"zdr_tab_course"_s}, {u"icon_url"_s, QString()}},
        QJsonObject{{u"title"_s, u"课程回放"_s}, {u"url"_s, homePagePrefix() + u"replays"_s},
                    {u"tag"_s, 2}, {u"local_icon"_s, u"zdr_tab_replay"_s}, {u"icon_url"_s, QString()}},
        QJsonObject{{u"title"_s, u"学习报告"_s}, {u"url"_s, homePagePrefix() + u"reports"_s},
                    {u"tag"_s, 3}, {u"local_icon"_s, u"r"_s},
                    {u"icon_url"_s, origin + homeIconPrefix() + u"report.svg"_s}},
    };
}

namespace {

// The origin the client reached us on, for absolute links; only a loopback host is echoed back.
QString originOf(const RecordedRequest &request)
{
    static const QRegularExpression kLoopback(u"^(127\\.0\\.0\\.1|localhost|\\[::1\\]):[0-9]{1,5}$"_s);
    const QString host = QString::fromLatin1(request.header("Host"));
    return kLoopback.match(host).hasMatch() ? u"http://"_s + host : QString();
}

QByteArray page(const QString &title, const QString &body)
{
    const QString html = uR"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>%1</title>
<style>
 body { font-family: "WenQuanYi Micro Hei", sans-serif; color: #333333; margin: 24px 32px; background: #ffffff; }
 h1 { font-size: 20px; font-weight: normal; margin: 0 0 16px 0; }
 .row { display: flex; align-items: center; justify-content: space-between; border: 1px solid #E1E1E1;
        border-radius: 4px; padding: 14px 18px; margin-bottom: 12px; }
 .row .name { font-size: 16px; } .row .time { font-size: 13px; color: #909090; margin-top: 4px; }
 a.button { background: #39B844; color: #ffffff; text-decoration: none; border-radius: 4px; padding: 7px 18px;
            font-size: 14px; }
 #login { font-size: 12px; color: #909090; margin-bottom: 12px; }
</style></head>
<body><h1>%1</h1><div id="login"></div>%2
<script>
 function bridge(host, params) {
   return 'client://' + host + '?param=' + encodeURIComponent(JSON.stringify(params));
 }
 function showLogin() {
   var t = localStorage.getItem('Authorization');
   document.getElementById('login').textContent = t ? '已登录' : '未登录';
 }
 document.querySelectorAll('a[data-course]').forEach(function (a) {
   a.href = bridge('open_1v1course', { course_id: a.dataset.course });
 });
 document.querySelectorAll('a[data-replay]').forEach(function (a) {
   a.href = bridge('open_1v1replay', { target_url: location.origin + '/home/pages/replay?course_id=' + a.dataset.replay });
 });
 showLogin(); setInterval(showLogin, 500);
</script></body></html>
)"_s.arg(title, body);
    return html.toUtf8();
}

QString row(const QString &name, const QString &time, const QString &link)
{
    return uR"(<div class="row"><div><div class="name">%1</div><div class="time">%2</div></div>%3</div>)"_s
        .arg(name, time, link);
}

Reply coursesPage()
{
    const QString body = row(u"数学 · 一元二次方程"_s, u"今天 19:00-20:00 · 王老师"_s,
                             uR"(<a class="button" id="lesson-1001" data-course="1001">进入课堂</a>)"_s)
        + row(u"英语 · 阅读理解"_s, u"明天 18:30-19:30 · 李老师"_s,
              uR"(<a class="button" id="lesson-1002" data-course="1002">进入课堂</a>)"_s);
    return Reply::text(page(u"我的课程"_s, body), "text/html; charset=utf-8");
}

Reply replaysPage()
{
    const QString body = row(u"数学 · 因式分解"_s, u"上周三 19:00-20:00 · 王老师"_s,
                             uR"(<a class="button" id="replay-901" data-replay="901">观看回放</a>)"_s);
    return Reply::text(page(u"课程回放"_s, body), "text/html; charset=utf-8");
}

Reply replayPage(const RecordedRequest &request)
{
    // Only digits are echoed into the page.
    QString id = request.query.queryItemValue(u"course_id"_s);
    if (!QRegularExpression(u"^[0-9]{1,12}$"_s).match(id).hasMatch())
        id = u"?"_s;
    return Reply::text(page(u"课程回放 %1"_s.arg(id), u"<p>回放播放中……</p>"_s), "text/html; charset=utf-8");
}

Reply reportsPage()
{
    return Reply::text(page(u"学习报告"_s, row(u"本月完成课程"_s, u"共 6 节 · 出勤率 100%"_s, QString())),
                       "text/html; charset=utf-8");
}

Reply reportIcon()
{
    return Reply::text(QByteArrayLiteral(
                           R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">)"
                           R"(<rect x="3" y="2" width="14" height="16" rx="2" fill="none" stroke="#909090" stroke-width="1.5"/>)"
                           R"(<path d="M6 13v-3M10 13V7M14 13v-5" stroke="#39B844" stroke-width="2"/></svg>)"),
                       "image/svg+xml");
}

} // namespace

void registerHomeEndpoints(DevService &service)
{
    service.route("GET", homeTabsPath(), [](const RecordedRequest &request) {
        return objectEnvelope(0, QJsonObject{{u"items"_s, defaultHomeTabs(originOf(request))}});
    });
    service.route("GET", homePagePrefix() + u"courses"_s, [](const RecordedRequest &) { return coursesPage(); });
    service.route("GET", homePagePrefix() + u"replays"_s, [](const RecordedRequest &) { return replaysPage(); });
    service.route("GET", homePagePrefix() + u"replay"_s, replayPage);
    service.route("GET", homePagePrefix() + u"reports"_s, [](const RecordedRequest &) { return reportsPage(); });
    service.route("GET", homeIconPrefix() + u"report.svg"_s, [](const RecordedRequest &) { return reportIcon(); });
}

} // namespace devservice
