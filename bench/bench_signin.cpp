// From the click on the login button to the home's first web page loaded and painted, against
// the floor: a bare QWebEngineView, set up and shown before the "click", loading the same page.
// Run by hand (-DZDR_BENCH=ON, Release); never a timed test.
//
// The development service runs as a child process. Each round starts both programs, in turn, in
// a fresh process with a private HOME (no remembered login); each waits SIGNIN_TYPING_MS (6 s,
// the time a pupil takes to type) after its first frame before its click, then signs in (the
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
#include <QTemporaryDir>

#include <algorithm>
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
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
    std::vector<double> appMs, bareMs, ratios, loginMs, tabsMs, homeMs, afterTabsRatios;
    for (int r = 0; r < rounds; ++r) {
        std::optional<Run> a, b;
        if (r % 2) {
            b = runOnce(barePath, env);
            a = runOnce(appPath, env);
        } else {
            a = runOnce(appPath, env);
            b = runOnce(barePath, env);
        }
        if (!a || !b)
            return 1;
        // The bare view draws the page at the size the home's view drew it (known from the first
        // round, where the application runs first): the same page at the same size is the same work.
        if (!a->viewSize.isEmpty())
            env.insert(u"SIGNIN_VIEW_SIZE"_s, QString::fromLatin1(a->viewSize));
        appMs.push_back(a->total);
        bareMs.push_back(b->total);
        ratios.push_back(a->total / b->total);
        loginMs.push_back(a->loginReply);
        tabsMs.push_back(a->tabsReply);
        homeMs.push_back(a->home);
        afterTabsRatios.push_back((a->total - a->tabsReply) / b->total);
    }
    std::printf("Sign-in click to the home's first page loaded and painted, %d rounds, medians (platform %s)\n\n",
                rounds, qPrintable(env.value(u"QT_QPA_PLATFORM"_s)));
    std::printf("%-44s %10.1f ms\n", "application: click to the home's page", median(appMs));
    std::printf("%-44s %10.1f ms\n", "bare web view set up before: load to painted", median(bareMs));
    std::printf("%-44s %10.2f x\n", "application / bare (median of round ratios)", median(ratios));
    // What the service's answers take, which the bare view does without: the home's first page
    // can only be asked for once the login and the tab list have come back.
    std::printf("%-44s %10.1f ms\n", "application: the login's reply came", median(loginMs));
    std::printf("%-44s %10.1f ms\n", "application: the tab list's reply came", median(tabsMs));
    std::printf("%-44s %10.1f ms\n", "application: the home became the content", median(homeMs));
    std::printf("%-44s %10.2f x\n", "(application - tab list's reply) / bare", median(afterTabsRatios));
    service.terminate();
    service.waitForFinished(5000);
    return 0;
}
