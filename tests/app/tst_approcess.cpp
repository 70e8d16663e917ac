#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/HomeEndpoints.h"
#include "devservice/LoginEndpoints.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"
#include "base/ZDRLoginManager.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The application builds its web engine and signs in on a loaded machine: generous, never slept.
constexpr int kWaitMs = 90000;

const QString kRenderedPath = u"/t/rendered"_s;

// The first tab's page: it reports back once its script has run and the application has written
// the login token into its localStorage, which happens only after the page has loaded.
devservice::Reply reportingPage(const devservice::RecordedRequest &)
{
    return devservice::Reply::text(R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><p>课程</p>
<script>
 var poll = setInterval(function () {
   if (localStorage.getItem('Authorization')) { clearInterval(poll); fetch('/t/rendered'); }
 }, 50);
</script></body></html>)",
                                   "text/html; charset=utf-8");
}

// Every line of the application's log files under `documents`.
QString logText(const QString &documents)
{
    QString text;
    QDirIterator it(documents + u"/ZDRTutorMacLog"_s, {u"ZDRTutorLog_*.txt"_s}, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

// The build's program, or an installed one (the package check runs its desktop entry's command).
QString appUnderTest()
{
    const QString installed = qEnvironmentVariable("ZDR_APP_UNDER_TEST");
    return installed.isEmpty() ? QStringLiteral(ZDR_APP_EXE) : installed;
}

} // namespace

// Runs the real application as the user the tests run as (root on a fresh machine and in CI),
// without any of the variables that switch the web engine's sandbox off, against the development
// service, and signs in with a remembered password.
class TestAppProcess : public QObject
{
    Q_OBJECT

    devservice::DevService service;

private slots:
    void initTestCase()
    {
        QVERIFY(service.listen());
        // The login view signs in by itself with a remembered password; the keychain is the test's
        // private one, which the application reaches through the same session bus.
        QVERIFY(platform::SecretStore::instance().write(QString::fromLatin1(kLocalPasswordKey),
                                                        devservice::demoPupil().password.toUtf8()));
    }

    // The application's environment with `home` as the user's home: its own settings (the demo
    // pupil's phone number remembered), Documents and runtime folder.
    QProcessEnvironment appEnvironment(const QTemporaryDir &home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"QTWEBENGINE_DISABLE_SANDBOX"_s);
        env.remove(u"QTWEBENGINE_CHROMIUM_FLAGS"_s);
        env.remove(u"ZDR_DEV_UPDATE"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"ZDR_SERVICE_URL"_s, service.baseUrl().toString());
        env.insert(u"HOME"_s, home.path());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
        const QString runtime = home.filePath(u"XDG_RUNTIME_DIR"_s);
        [&] {
            QVERIFY(QDir().mkpath(runtime));
            QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(QDir().mkpath(home.filePath(u"Documents"_s)));
            platform::Defaults defaults(home.filePath(u"XDG_CONFIG_HOME/ZDRTutorMac/defaults.ini"_s));
            defaults.setString(QString::fromLatin1(kLocalPhoneNumberKey), devservice::demoPupil().phone);
            QVERIFY(defaults.flush());
        }();
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        return env;
    }

    void init()
    {
        service.reset();
        devservice::registerAllEndpoints(service);
        service.route("GET", devservice::homePagePrefix() + u"courses"_s, reportingPage);
    }

    void signsInAndKeepsRunning_data()
    {
        QTest::addColumn<QString>("engineProcess");
        QTest::addColumn<bool>("pageShows");
        QTest::newRow("the home's page shows") << QString() << true;
        // A render process that cannot start must cost the page only.
        QTest::newRow("the page cannot be shown") << u"/bin/false"_s << false;
    }
    void signsInAndKeepsRunning()
    {
        QFETCH(QString, engineProcess);
        QFETCH(bool, pageShows);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = appEnvironment(home);
        if (!engineProcess.isEmpty())
            env.insert(u"QTWEBENGINEPROCESS_PATH"_s, engineProcess);
        const QString documents = home.filePath(u"Documents"_s);

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(appUnderTest(), {});
        QVERIFY(app.waitForStarted());
        const auto stop = qScopeGuard([&app] {
            app.terminate();
            if (!app.waitForFinished(15000))
                app.kill();
            app.waitForFinished();
        });
        const auto gone = [&app] { return app.state() == QProcess::NotRunning; };
        QByteArray output;
        // Waits until `done` holds, giving up early when the application has ended.
        const auto waitFor = [&](const std::function<bool()> &done) {
            (void)QTest::qWaitFor([&] { return done() || gone(); }, kWaitMs);
            output += app.readAll();
            // First, so that the test's message, cut to its first kilobyte, keeps it.
            if (!done() && gone()) {
                output.prepend(QByteArray("[the application ended: exit status %1, code %2]\n")
                                   .replace("%1", app.exitStatus() == QProcess::CrashExit ? "crash" : "normal")
                                   .replace("%2", QByteArray::number(app.exitCode())));
                // The whole of it, where the web engine's own last words are.
                qWarning().noquote() << QString::fromUtf8(output);
            }
            return done();
        };

        // Signed in: the home asks for its tabs, and the first tab's page is requested.
        QVERIFY2(waitFor([&] { return !service.requestsTo(devservice::homeTabsPath()).isEmpty(); }),
                 output.constData());
        QVERIFY(!service.requestsTo(devservice::loginPath()).isEmpty());
        if (pageShows) {
            QVERIFY2(waitFor([&] { return !service.requestsTo(kRenderedPath).isEmpty(); }), output.constData());
        } else {
            QVERIFY2(waitFor([&] { return logText(documents).contains(u"render process ended"_s); }),
                     output.constData());
            QVERIFY(service.requestsTo(kRenderedPath).isEmpty());
        }
        QVERIFY2(!gone(), output.constData());

        // As root the application says once why the sandbox is off; as anyone else, nothing.
        output += app.readAll();
        QCOMPARE(output.count("Running as root: the web engine's sandbox"), geteuid() == 0 ? 1 : 0);
    }

    // One instance per user: a second start asks the running one to come to the front and ends
    // without signing in or writing a log of its own. Killed with -9, the running one leaves its
    // socket behind; the next start runs all the same.
    void aSecondStartRaisesTheFirstAndEnds()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QProcessEnvironment env = appEnvironment(home);
        const QString documents = home.filePath(u"Documents"_s);
        const QString logDir = documents + u"/ZDRTutorMacLog"_s;

        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(appUnderTest(), {});
        QVERIFY(first.waitForStarted());
        const auto stop = qScopeGuard([&first] {
            first.kill();
            first.waitForFinished();
        });
        QVERIFY2(QTest::qWaitFor([&] { return !service.requestsTo(devservice::homeTabsPath()).isEmpty(); }, kWaitMs),
                 first.readAll().constData());
        QCOMPARE(service.requestsTo(devservice::loginPath()).size(), 1);

        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(appUnderTest(), {});
        QVERIFY(second.waitForFinished(kWaitMs));
        const QByteArray said = second.readAll();
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 0, said.constData());
        QVERIFY2(said.contains("running already; its window was brought to the front"), said.constData());
        QVERIFY(first.state() == QProcess::Running);
        QTRY_VERIFY_WITH_TIMEOUT(logText(documents).contains(u"another start asked for the window"_s), kWaitMs);
        QCOMPARE(service.requestsTo(devservice::loginPath()).size(), 1);
        QCOMPARE(QDir(logDir).entryList(QDir::Files).size(), 1); // the first one's

        first.kill();
        QVERIFY(first.waitForFinished(kWaitMs));
        QVERIFY(QFileInfo::exists(env.value(u"XDG_RUNTIME_DIR"_s) + u"/ZDRTutorMac.socket"_s));
        QProcess third;
        third.setProcessEnvironment(env);
        third.setProcessChannelMode(QProcess::MergedChannels);
        third.start(appUnderTest(), {});
        QVERIFY(third.waitForStarted());
        const auto stopThird = qScopeGuard([&third] {
            third.terminate();
            if (!third.waitForFinished(15000))
                third.kill();
            third.waitForFinished();
        });
        QVERIFY2(QTest::qWaitFor([&] { return service.requestsTo(devservice::loginPath()).size() == 2
                                              || third.state() == QProcess::NotRunning; },
                                 kWaitMs),
                 third.readAll().constData());
        QCOMPARE(service.requestsTo(devservice::loginPath()).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestAppProcess)

#include "tst_approcess.moc"
