#include "devservice/DevService.h"
#include "shell/ZDRAlertView.h"
#include "shell/ZDRBaseWebViewController.h"
#include "shell/ZDRClientScheme.h"
#include "shell/ZDRWebEngine.h"

#include <QApplication>
#include <QLabel>
#include <QOpenGLContext>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <csignal>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

std::optional<QByteArray> sandboxVariable()
{
    if (!qEnvironmentVariableIsSet(ZDRWebEngine::kDisableSandboxVariable))
        return std::nullopt;
    return qgetenv(ZDRWebEngine::kDisableSandboxVariable);
}

void setSandboxVariable(const std::optional<QByteArray> &value)
{
    if (value)
        qputenv(ZDRWebEngine::kDisableSandboxVariable, *value);
    else
        qunsetenv(ZDRWebEngine::kDisableSandboxVariable);
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QByteArray>)

// This executable does not get the sandbox variable from the test harness: like the application,
// it switches the sandbox off itself when it runs as root (see main below).
class TestWebEngine : public QObject
{
    Q_OBJECT

    devservice::DevService service;

private slots:
    void initTestCase()
    {
        QVERIFY(service.listen());
        service.route("GET", u"/t/page"_s, [](const devservice::RecordedRequest &) {
            return devservice::Reply::text("<!DOCTYPE html><html><body><p>page</p></body></html>",
                                           "text/html; charset=utf-8");
        });
    }

    // The application object was built without the pages' OpenGL context (making it may load a
    // software renderer before the login window shows): the context in its place is made when the
    // first page's profile is, and that page loads.
    void sharedGraphicsContextWaitsForTheFirstPage()
    {
        QOpenGLContext *shared = QOpenGLContext::globalShareContext();
        QVERIFY(shared);
        QVERIFY(!shared->isValid());
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));

        ZDRBaseWebViewController host;
        host.resize(800, 600);
        host.show();
        QSignalSpy loaded(&host, &ZDRBaseWebViewController::pageLoadFinished);
        host.loadRequest(service.baseUrl().toString() + u"/t/page"_s);
        QVERIFY(loaded.wait(kWaitMs));
        QCOMPARE(loaded.takeFirst().first().toBool(), true);
        // The same context, asked for by now (valid wherever the machine can make one).
        QCOMPARE(QOpenGLContext::globalShareContext(), shared);
    }

    // Only the root user loses the sandbox, with one warning line; an ordinary user's environment
    // is left exactly as it was.
    void sandboxIsSwitchedOffOnlyForRoot_data()
    {
        QTest::addColumn<uint>("euid");
        QTest::addColumn<std::optional<QByteArray>>("before");
        QTest::addColumn<bool>("switched");
        QTest::addColumn<std::optional<QByteArray>>("after");
        const std::optional<QByteArray> unset;
        QTest::newRow("root") << 0u << unset << true << std::optional<QByteArray>("1");
        QTest::newRow("root, already off") << 0u << std::optional<QByteArray>("1") << false
                                           << std::optional<QByteArray>("1");
        QTest::newRow("root, asked to keep it") << 0u << std::optional<QByteArray>("0") << true
                                                << std::optional<QByteArray>("1");
        QTest::newRow("user") << 1000u << unset << false << unset;
        QTest::newRow("user with a value") << 1000u << std::optional<QByteArray>("0") << false
                                           << std::optional<QByteArray>("0");
    }
    void sandboxIsSwitchedOffOnlyForRoot()
    {
        QFETCH(uint, euid);
        QFETCH(std::optional<QByteArray>, before);
        QFETCH(bool, switched);
        QFETCH(std::optional<QByteArray>, after);
        const std::optional<QByteArray> saved = sandboxVariable();
        setSandboxVariable(before);
        const QRegularExpression warning(u"^Running as root: the web engine's sandbox"_s);
        if (switched)
            QTest::ignoreMessage(QtWarningMsg, warning);
        else
            QTest::failOnWarning(warning);
        const bool result = ZDRWebEngine::switchSandboxOffForRoot(euid);
        const std::optional<QByteArray> now = sandboxVariable();
        setSandboxVariable(saved);
        QCOMPARE(result, switched);
        QCOMPARE(now, after);
    }

    // Without the sandbox the pages start without the zygote, whose failure to start would end the
    // application; with the sandbox the zygote stays, since it is what sandboxes them.
    void noZygoteOnlyWithoutTheSandbox_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("sandboxOff");
        QTest::addColumn<std::optional<QByteArray>>("flags");
        QTest::addColumn<std::optional<QByteArray>>("after");
        const std::optional<QByteArray> unset;
        QTest::newRow("sandbox off") << std::optional<QByteArray>("1") << unset
                                     << std::optional<QByteArray>("--no-zygote");
        QTest::newRow("sandbox off, other flags") << std::optional<QByteArray>("1")
                                                  << std::optional<QByteArray>("--disable-gpu")
                                                  << std::optional<QByteArray>("--disable-gpu --no-zygote");
        QTest::newRow("sandbox off, flag there") << std::optional<QByteArray>("1")
                                                 << std::optional<QByteArray>("--no-zygote --disable-gpu")
                                                 << std::optional<QByteArray>("--no-zygote --disable-gpu");
        QTest::newRow("sandbox on") << unset << std::optional<QByteArray>("--disable-gpu")
                                    << std::optional<QByteArray>("--disable-gpu");
        QTest::newRow("sandbox asked for") << std::optional<QByteArray>("0") << unset << unset;
    }
    void noZygoteOnlyWithoutTheSandbox()
    {
        QFETCH(std::optional<QByteArray>, sandboxOff);
        QFETCH(std::optional<QByteArray>, flags);
        QFETCH(std::optional<QByteArray>, after);
        const std::optional<QByteArray> savedSandbox = sandboxVariable();
        const std::optional<QByteArray> savedFlags = qEnvironmentVariableIsSet(ZDRWebEngine::kChromiumFlagsVariable)
            ? std::optional<QByteArray>(qgetenv(ZDRWebEngine::kChromiumFlagsVariable))
            : std::nullopt;
        setSandboxVariable(sandboxOff);
        if (flags)
            qputenv(ZDRWebEngine::kChromiumFlagsVariable, *flags);
        else
            qunsetenv(ZDRWebEngine::kChromiumFlagsVariable);
        const bool added = ZDRWebEngine::startPagesWithoutZygoteWhenUnsandboxed();
        const std::optional<QByteArray> now = qEnvironmentVariableIsSet(ZDRWebEngine::kChromiumFlagsVariable)
            ? std::optional<QByteArray>(qgetenv(ZDRWebEngine::kChromiumFlagsVariable))
            : std::nullopt;
        setSandboxVariable(savedSandbox);
        if (savedFlags)
            qputenv(ZDRWebEngine::kChromiumFlagsVariable, *savedFlags);
        else
            qunsetenv(ZDRWebEngine::kChromiumFlagsVariable);
        QCOMPARE(now, after);
        QCOMPARE(added, now != flags);
    }

    // A render process that dies leaves the application running: the pupil sees that the page could
    // not be shown, and loading the page again brings it back.
    void renderProcessDeathShowsTheTipAndThePageComesBack()
    {
        ZDRBaseWebViewController host;
        host.resize(800, 600);
        host.show();
        QSignalSpy loaded(&host, &ZDRBaseWebViewController::pageLoadFinished);
        const QString url = service.baseUrl().toString() + u"/t/page"_s;
        host.loadRequest(url);
        QVERIFY(loaded.wait(kWaitMs));
        QCOMPARE(loaded.takeFirst().first().toBool(), true);
        QVERIFY(!host.findChild<ZDRAlertView *>());

        QWebEnginePage *page = host.webView()->page();
        const qint64 pid = page->renderProcessPid();
        QVERIFY(pid > 0);
        QSignalSpy ended(page, &QWebEnginePage::renderProcessTerminated);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(ended.wait(kWaitMs));
        QCOMPARE(ended.first().first().value<QWebEnginePage::RenderProcessTerminationStatus>(),
                 QWebEnginePage::KilledTerminationStatus);
        auto *tip = host.findChild<ZDRAlertView *>();
        QVERIFY(tip);
        QCOMPARE(tip->titleTextField()->text(), u"页面无法显示\n请稍后重试"_s);

        host.loadRequest(url);
        QVERIFY(loaded.wait(kWaitMs));
        QCOMPARE(loaded.takeFirst().first().toBool(), true);
        QVERIFY(page->renderProcessPid() > 0);
        QVERIFY(page->renderProcessPid() != pid);
    }
};

int main(int argc, char *argv[])
{
    // What the application does before its web engine starts.
    ZDRWebEngine::switchSandboxOffForRoot();
    ZDRWebEngine::startPagesWithoutZygoteWhenUnsandboxed();
    registerClientScheme();
    ZDRWebEngine::deferSharedGraphicsContext();
    QApplication app(argc, argv);
    TestWebEngine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webengine.moc"
