// From the click on the login button to the home's first web page loaded and painted, against
// the floor: a bare QWebEngineView, set up and shown before the "click", loading the same page.
// Run by hand (-DZDR_BENCH=ON, Release); never a timed test.
//
// The development service runs as a child process and answers the sign-in's requests once before
// the first round (warmUp()). Each round starts both programs, in turn, in a fresh process with a
// private HOME (no remembered login); each waits SIGNIN_TYPING_MS (6 s, the time a pupil takes to
// type) after its first frame before its click, then signs in (the
// application: the login request, the update check, the home, its tab list, its first page) or
// loads the home's first page (the bare view). Medians; the ratio is the median of the per-round
// ratios, so that the machine's load, which changes between rounds, hits both sides alike.
//
//     taskset -c 2-7 bench_signin [rounds]      (default 7; on the X server when DISPLAY is set)

#include "DevService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
// One run's times from the click (ms); the application also says when the login's and the tab
// list's replies arrived.
struct Run
{
    double total = 0;
    double loginReply = 0;
    double tabsReply = 0;
    double home = 0;
    QByteArray viewSize; // the application's page view, "WxH"
};

std::optional<Run> runOnce(const QString &path, QProcessEnvironment env)
{
    QTemporaryDir home;
    env.insert(u"HOME"_s, home.path());
    for (const char *xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(xdg));
        QDir().mkpath(dir);
        env.insert(QString::fromLatin1(xdg), dir);
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(path, {});
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return std::nullopt;
    }
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype at = out.indexOf("signin-ms ");
    if (at < 0) {
        std::fprintf(stderr, "%s printed no time (exit status %d):\n%s\n", qPrintable(path), p.exitCode(),
                     p.readAllStandardError().right(4000).constData());
        return std::nullopt;
    }
    const QByteArray line = out.mid(at + 10).split('\n').value(0);
    const QList<QByteArray> words = line.split(' ');
    Run run;
    run.total = words.value(0).toDouble();
    for (qsizetype i = 1; i + 1 < words.size(); i += 2) {
        if (words.at(i) == "login-reply")
            run.loginReply = words.at(i + 1).toDouble();
        else if (words.at(i) == "tabs-reply")
            run.tabsReply = words.at(i + 1).toDouble();
        else if (words.at(i) == "home")
            run.home = words.at(i + 1).toDouble();
        else if (words.at(i) == "view-size")
            run.viewSize = words.at(i + 1);
    }
    if (words.size() > 1)
        std::fprintf(stderr, "  application, from the click (ms): %s\n", line.constData());
    return run;
}

// The service's first answers run code paths that no later one does (some ms of the service's
// processor time on the benchmark's cores): it answers the sign-in's requests once before the first
// round, as a service that has been running would. One request per connection, answered in full.
void warmUp(const QUrl &service)
{
    const QByteArray host = service.host().toLatin1() + ':' + QByteArray::number(service.port());
    const QByteArray form = "telephone_num=13800138000&password=0&platform=mac";
    const QList<QByteArray> requests{
        "GET /client/version/mac/0/0/update/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
        "POST /api/passport/login HTTP/1.1\r\nHost: " + host
            + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
            + QByteArray::number(form.size()) + "\r\nConnection: close\r\n\r\n" + form,
        "GET /wb/student/home_tabs?platform=mac HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
    };
    for (const QByteArray &request : requests) {
        QTcpSocket socket;
        socket.connectToHost(service.host(), quint16(service.port()));
        if (!socket.waitForConnected(5000))
            return;
        socket.write(request);
        while (socket.waitForReadyRead(5000))
            socket.readAll();
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The value a fraction of the way through the sorted values (0.25 and 0.75: the quartiles).
double quantile(std::vector<double> v, double fraction)
{
    std::sort(v.begin(), v.end());
    return v[size_t(std::lround(fraction * double(v.size() - 1)))];
}

// One application's runs, each beside its round's bare view.
struct Series
{
    std::vector<double> ms, ratios, loginMs, tabsMs, homeMs, afterTabsRatios;
    void add(const Run &run, double bareMs)
    {
        ms.push_back(run.total);
        ratios.push_back(run.total / bareMs);
        loginMs.push_back(run.loginReply);
        tabsMs.push_back(run.tabsReply);
        homeMs.push_back(run.home);
        afterTabsRatios.push_back((run.total - run.tabsReply) / bareMs);
    }
    void print(const char *name) const
    {
        const auto line = [name](const char *what, double value, const char *unit) {
            std::printf("%-44s %10.*f %s\n", (QByteArray(name) + what).constData(), *unit == 'x' ? 2 : 1, value, unit);
        };
        line(": click to the home's page", median(ms), "ms");
        line(" / bare (median of round ratios)", median(ratios), "x");
        std::printf("%-44s %5.2f-%.2f x\n", "  quartiles of the round ratios", quantile(ratios, 0.25),
                    quantile(ratios, 0.75));
        // What the service's answers take, which the bare view does without: the home's first
        // page can only be asked for once the login and the tab list have come back.
        line(": the login's reply came", median(loginMs), "ms");
        line(": the tab list's reply came", median(tabsMs), "ms");
        line(": the home became the content", median(homeMs), "ms");
        std::printf("%-44s %10.2f x\n", (QByteArray("(") + name + " - tab list's reply) / bare").constData(),
                    median(afterTabsRatios));
    }
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QDir here(QCoreApplication::applicationDirPath());

    QProcess service;
    const QString url = benchutil::startDevService(service);
    if (url.isEmpty())
        return 1;
    warmUp(QUrl(url));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(u"QT_QPA_PLATFORM"_s))
        env.insert(u"QT_QPA_PLATFORM"_s, env.contains(u"DISPLAY"_s) ? u"xcb"_s : u"offscreen"_s);
    env.insert(u"ZDR_SERVICE_URL"_s, url);
    env.insert(u"SIGNIN_PAGE_URL"_s, url + u"/home/pages/courses"_s);
    env.insert(u"SIGNIN_PHONE"_s, u"13800138000"_s);
    env.insert(u"SIGNIN_PASSWORD"_s, u"zdr2026"_s);
    if (!env.contains(u"SIGNIN_TYPING_MS"_s))
        env.insert(u"SIGNIN_TYPING_MS"_s, u"6000"_s);

    const QString appPath = here.filePath(u"bench_signin_app"_s), barePath = here.filePath(u"bench_signin_bare"_s);
    // SIGNIN_OTHER_APP names another build's bench_signin_app, run in every round too (its place in
    // the turn moving), for the before and after of a change beside the same bare views.
    const QString otherPath = qEnvironmentVariable("SIGNIN_OTHER_APP");
    Series mine, other;
    std::vector<double> bareMs, appOverOther;
    for (int r = 0; r < rounds; ++r) {
        std::optional<Run> a, b, o;
        const auto run = [&](char which) {
            if (which == 'a')
                a = runOnce(appPath, env);
            else if (which == 'b')
                b = runOnce(barePath, env);
            else if (!otherPath.isEmpty())
                o = runOnce(otherPath, env);
        };
        // The application first in the first round: the bare view takes the size it drew at.
        static const char *const kTurns[] = {"abo", "oab", "boa"};
        for (const char *which = kTurns[otherPath.isEmpty() ? (r % 2 ? 2 : 0) : r % 3]; *which; ++which) {
            run(*which);
            // The bare view draws the page at the size the home's view drew it: the same page at
            // the same size is the same work.
            if (*which == 'a' && a && !a->viewSize.isEmpty())
                env.insert(u"SIGNIN_VIEW_SIZE"_s, QString::fromLatin1(a->viewSize));
        }
        if (!a || !b || (!otherPath.isEmpty() && !o))
            return 1;
        bareMs.push_back(b->total);
        mine.add(*a, b->total);
        if (o) {
            other.add(*o, b->total);
            appOverOther.push_back(a->total / o->total);
        }
    }
    std::printf("Sign-in click to the home's first page loaded and painted, %d rounds, medians (platform %s)\n\n",
                rounds, qPrintable(env.value(u"QT_QPA_PLATFORM"_s)));
    std::printf("%-44s %10.1f ms\n", "bare web view set up before: load to painted", median(bareMs));
    mine.print("application");
    if (!otherPath.isEmpty()) {
        other.print("other build");
        std::printf("%-44s %10.2f x\n", "application / other build (median)", median(appOverOther));
    }
    service.terminate();
    service.waitForFinished(5000);
    return 0;
}
