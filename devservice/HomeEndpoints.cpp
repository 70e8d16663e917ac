#include "devservice/HomeEndpoints.h"

#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"

#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace devservice {

QString homeTabsPath() { return u"/wb/student/home_tabs"_s; }
// defaultHomeTabs builds its tab URLs from these prefixes and registerHomeEndpoints builds its
// routes from them, so a changed prefix keeps the two matched.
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
                    {u"icon_url"_s, origin + homeIconPrefix() + u"report@2x.png"_s}},
    };
}

namespace {
QString span(const QDateTime &start)
{
    // Gives a one-hour slot as "HH:mm-HH:mm". addSecs carries past midnight, so a start of 23:30
    // yields "23:30-00:30".
    return u"%1-%2"_s.arg(start.toString(u"HH:mm"_s), start.addSecs(3600).toString(u"HH:mm"_s));
}
} // namespace

QStringList lessonTimeTexts(const QDateTime &now)
{
    const QTime t = now.time();
    // Rounds down to the half hour and drops the seconds: 19:47 gives 19:30 and "今天 19:30-20:30",
    // while 19:12 gives 19:00.
    const QDateTime first(now.date(), QTime(t.hour(), t.minute() < 30 ? 0 : 30));
    // The second lesson is tomorrow at 18:30 whatever `now` is.
    const QDateTime second(now.date().addDays(1), QTime(18, 30));
    return {u"今天 "_s + span(first), u"明天 "_s + span(second)};
}

namespace {

// The origin the client reached us on, for absolute links; only a loopback host is echoed back.
// Any of 127.0.0.0/8: scripts/run serves on 127.0.0.2 inside its network namespace, and a link
// without its host is no picture the client can load.
QString originOf(const RecordedRequest &request)
{
    // Matches "localhost", "[::1]" or any 127.a.b.c with each part from 0 to 255, and each must be
    // followed by a port of 1 to 5 digits. A Host without a port fails. The expression is static,
    // so it is compiled only once.
    static const QRegularExpression kHostPort(
        u"^(localhost|\\[::1\\]|127\\.(?:25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])(?:\\.(?:25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])){2}):[0-9]{1,5}$"_s);
    const QString host = QString::fromLatin1(request.header("Host"));
    return kHostPort.match(host).hasMatch() ? u"http://"_s + host : QString();
}

QByteArray page(const QString &title, const QString &body)
{
    // %1, the title, appears in both <title> and <h1>, and %2 is the body. A two-argument arg()
    // fills both in one pass, so a "%" inside the title or body is never read as a placeholder.
    // The values go in unescaped, so callers pass only fixed text or checked digits.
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
    // `link` may be empty, as on the reports page, which leaves a row of only name and time.
    return uR"(<div class="row"><div><div class="name">%1</div><div class="time">%2</div></div>%3</div>)"_s
        .arg(name, time, link);
}

Reply coursesPage()
{
    // lessonTimeTexts returns exactly two texts. value() would give an empty string for a missing
    // index, not fail.
    const QStringList times = lessonTimeTexts(QDateTime::currentDateTime());
    // The data-course ids become open_1v1course bridge links in the page script. The element ids
    // give each button a fixed name.
    const QString body = row(u"数学 · 一元二次方程"_s, times.value(0) + u" · 王老师"_s,
                             uR"(<a class="button" id="lesson-1001" data-course="1001">进入课堂</a>)"_s)
        + row(u"英语 · 阅读理解"_s, times.value(1) + u" · 李老师"_s,
              uR"(<a class="button" id="lesson-1002" data-course="1002">进入课堂</a>)"_s)
        // The one lesson every demo pupil joins together; each pupil's other lessons are their own.
        + row(u"数学 · 小组课（同学一起上）"_s, times.value(0) + u" · 王老师"_s,
              uR"(<a class="button" id="lesson-%1" data-course="%1">进入课堂</a>)"_s.arg(sharedLessonPreorder()));
    return Reply::text(page(u"我的课程"_s, body), "text/html; charset=utf-8");
}

Reply replaysPage()
{
    // data-replay="901" becomes an open_1v1replay link whose target is
    // /home/pages/replay?course_id=901 on the page's own origin.
    const QString body = row(u"数学 · 因式分解"_s, u"上周三 19:00-20:00 · 王老师"_s,
                             uR"(<a class="button" id="replay-901" data-replay="901">观看回放</a>)"_s);
    return Reply::text(page(u"课程回放"_s, body), "text/html; charset=utf-8");
}

Reply replayPage(const RecordedRequest &request)
{
    // Only digits are echoed into the page.
    QString id = request.query.queryItemValue(u"course_id"_s);
    // Only 1 to 12 digits pass: course_id=901 gives the title "课程回放 901", while "abc", an empty
    // value or no value gives "课程回放 ?".
    if (!QRegularExpression(u"^[0-9]{1,12}$"_s).match(id).hasMatch())
        id = u"?"_s;
    return Reply::text(page(u"课程回放 %1"_s.arg(id), u"<p>回放播放中……</p>"_s), "text/html; charset=utf-8");
}

Reply reportsPage()
{
    // This row has no link. Its "100%" survives page() because the two arguments there are
    // substituted in a single pass.
    return Reply::text(page(u"学习报告"_s, row(u"本月完成课程"_s, u"共 6 节 · 出勤率 100%"_s, QString())),
                       "text/html; charset=utf-8");
}

// A PNG, as the service sends its tab icons: the application decodes no vector formats from outside.
Reply reportIcon()
{
    static const char png[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x14\x00\x00\x00\x14"
        "\x08\x06\x00\x00\x00\x8d\x89\x1d\x0d\x00\x00\x00\x06\x62\x4b\x47\x44\x00\xff\x00\xff\x00\xff\xa0"
        "\xbd\xa7\x93\x00\x00\x00\xff\x49\x44\x41\x54\x38\x8d\xcd\x94\xbd\x4a\x03\x41\x14\x85\xcf\x19\xd2"
        "\xa4\xda\x46\x04\x6d\x53\xe8\x2b\x44\x9b\x44\x52\xf8\x06\xd6\x0b\xc6\x7a\x77\x1f\x64\x2e\x53\x26"
        "\x4f\x92\x22\x81\x60\xe3\x33\x6c\xa1\x95\x28\xe8\x03\x68\x77\x2c\x74\xc2\x06\x14\x66\x93\x45\x3d"
        "\xd5\xdc\xc3\xbd\xdf\xfd\x29\x06\xe8\x58\x6c\x06\x21\x84\xb1\xa4\x1b\x92\x07\x29\xc5\x92\x5e\x25"
        "\xcd\xcb\xb2\x5c\x47\xcf\xc5\x87\x99\x5d\x48\x5a\x02\x38\x6b\x31\xd0\x39\xc9\x95\x99\x8d\xa2\xd1"
        "\xdb\x8c\x4a\x5e\x03\x78\xcc\xb2\xec\x24\xcf\xf3\xf7\x14\x9a\xf7\xbe\xef\x9c\xab\x49\x4e\x01\xac"
        "\xb7\x26\x04\x70\x04\xe0\x21\x15\x06\x00\x55\x55\xbd\x01\xb8\x07\x70\x1c\x3d\xf7\x73\xfa\x6e\xfa"
        "\x1b\xe0\x70\x31\xd1\x70\x31\x51\x67\xc0\x36\x0d\x7e\x67\xe5\x36\x2b\x26\x01\xf7\x51\xe7\xc0\xde"
        "\x77\xe6\xdd\xe5\x92\x6d\xe2\xa6\xfe\xff\xca\x4d\xe0\x33\x80\x81\xf7\xbe\x9f\x5a\xfc\x95\x3b\x00"
        "\xf0\x14\xbd\xcd\x0d\x25\xcd\x49\x5e\x39\xe7\xea\x10\x42\x9d\x02\x94\x74\x8a\xcf\x8f\x61\x16\xbd"
        "\xad\xe3\x9a\xd9\x88\xe4\x94\xe4\x61\x22\xf0\x05\xc0\xac\x28\x8a\xdb\x94\xfc\x9d\xf4\x01\xbe\x7b"
        "\x52\x06\x48\xe7\xe8\x0b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    // sizeof counts the zero byte that ends the string literal, so "- 1" sends exactly the listed
    // bytes.
    return Reply::text(QByteArray(png, sizeof png - 1), "image/png");
}

// The same icon at twice its size, as the service sends it for screens of a higher pixel ratio:
// 40 pixels for the 20-point place of the tab's icon.
Reply reportIcon2x()
{
    static const char png[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x28\x00\x00\x00\x28"
        "\x08\x06\x00\x00\x00\x8c\xfe\xb8\x6d\x00\x00\x00\x56\x49\x44\x41\x54\x78\xda\xed\xd8\xb1\x09\x00"
        "\x21\x14\x44\x41\xdb\xba\xdc\xa2\xed\xee\x6c\x41\x0d\x74\x3f\xcc\x03\xf3\x09\x04\x65\x5b\x93\x02"
        "\xfb\x46\xff\x5f\x9c\x68\xdc\x32\xb2\x14\xf0\xc5\x95\x02\x04\x04\x04\xac\x0a\x3c\x7a\xb6\x00\x01"
        "\x2f\x00\x57\xe0\x80\x51\xc0\x5d\x08\x20\x20\x20\xa0\xff\x20\x60\x30\xd0\x36\x53\x6d\xe1\x32\x7c"
        "\x2a\xb1\x09\x54\xab\x07\x4d\xc0\xf9\x0f\xbe\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    // As in reportIcon, "- 1" leaves out the literal's closing zero byte.
    return Reply::text(QByteArray(png, sizeof png - 1), "image/png");
}

} // namespace

void registerHomeEndpoints(DevService &service)
{
    service.route("GET", homeTabsPath(), [](const RecordedRequest &request) {
        // The tabs go to objectEnvelope as 0 and an object holding them under "items". The origin
        // is worked out per request from its own Host.
        return objectEnvelope(0, QJsonObject{{u"items"_s, defaultHomeTabs(originOf(request))}});
    });
    service.route("GET", homePagePrefix() + u"courses"_s, [](const RecordedRequest &) { return coursesPage(); });
    service.route("GET", homePagePrefix() + u"replays"_s, [](const RecordedRequest &) { return replaysPage(); });
    // replayPage takes the request itself because it reads course_id. The other page routes ignore
    // the request.
    service.route("GET", homePagePrefix() + u"replay"_s, replayPage);
    service.route("GET", homePagePrefix() + u"reports"_s, [](const RecordedRequest &) { return reportsPage(); });
    // Each icon size has its own path. The tab list names only the @2x one.
    service.route("GET", homeIconPrefix() + u"report.png"_s, [](const RecordedRequest &) { return reportIcon(); });
    service.route("GET", homeIconPrefix() + u"report@2x.png"_s, [](const RecordedRequest &) { return reportIcon2x(); });
}

} // namespace devservice
