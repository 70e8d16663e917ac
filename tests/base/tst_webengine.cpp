#include "devservice/DevService.h"
#include "shell/ZDRBaseWebViewController.h"
#include "base/ZDRClientScheme.h"
#include "base/ZDRPageStateView.h"
#include "base/ZDRWebEngine.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QPushButton>
#include <QTcpServer>
#include <QWebEngineSettings>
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
    // software renderer before the login window shows), and the pages never need it: they are drawn
    // in software, so that a web view entering a shown window does not make Qt re-create that
    // window's native window for OpenGL composition.
    void pagesAreDrawnInSoftwareWithoutTheSharedContext()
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
        QVERIFY(ZDRWebEngine::pagesDrawnInSoftware());
        QCOMPARE(QOpenGLContext::globalShareContext(), shared);
        QVERIFY(!shared->isValid());
    }

    // Only the root user loses the sandbox, with one warning line; an ordinary user's environment
    // is left exactly as it was.
    // The engine's lines that follow from the application's own choices go; every other line,
    // also one of the engine's, still reaches the console.
    void expectedEngineLinesAreDropped()
    {
        static QStringList seen;
        seen.clear();
        const QtMessageHandler before = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { seen << message; });
        ZDRWebEngine::quietExpectedMessages();
        qWarning("No suitable graphics backend found\n");
        qInfo("Sandboxing disabled by user.");
        qWarning("Sandboxing disabled by user, and more");
        qCritical("No suitable graphics backend found");
        qInstallMessageHandler(before);
        QCOMPARE(seen, (QStringList{u"Sandboxing disabled by user, and more"_s, u"No suitable graphics backend found"_s}));
    }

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

    // A render process that dies leaves the application running: the page's place says so, with
    // "重新加载", and loading the page again brings it back.
    void renderProcessDeathShowsTheFailureStateAndThePageComesBack()
    {
        ZDRBaseWebViewController host;
        host.resize(800, 600);
        host.show();
        QSignalSpy loaded(&host, &ZDRBaseWebViewController::pageLoadFinished);
        const QString url = service.baseUrl().toString() + u"/t/page"_s;
        host.loadRequest(url);
        QVERIFY(loaded.wait(kWaitMs));
        QCOMPARE(loaded.takeFirst().first().toBool(), true);
        ZDRPageStateView *state = ZDRPageStateView::of(host.webView());
        QVERIFY(state);
        QCOMPARE(state->state(), ZDRPageStateView::State::Hidden);

        QWebEnginePage *page = host.webView()->page();
        const qint64 pid = page->renderProcessPid();
        QVERIFY(pid > 0);
        QSignalSpy ended(page, &QWebEnginePage::renderProcessTerminated);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(ended.wait(kWaitMs));
        QCOMPARE(ended.first().first().value<QWebEnginePage::RenderProcessTerminationStatus>(),
                 QWebEnginePage::KilledTerminationStatus);
        QCOMPARE(state->state(), ZDRPageStateView::State::Failed);
        QVERIFY(state->isVisible());
        QCOMPARE(state->titleText(), u"页面加载失败"_s);
        QCOMPARE(state->reasonText(), u"页面意外退出，请重新加载"_s);

        state->reloadButton()->click();
        QVERIFY(loaded.wait(kWaitMs));
        QCOMPARE(loaded.takeFirst().first().toBool(), true);
        QCOMPARE(state->state(), ZDRPageStateView::State::Hidden);
        QVERIFY(page->renderProcessPid() > 0);
        QVERIFY(page->renderProcessPid() != pid);
    }

    // A page whose server is gone, or that never answers, shows the application's own state in the
    // page's place: loading first, then the reason and "重新加载" - never the engine's error page.
    void unreachablePagesShowTheApplicationsFailureState_data()
    {
        QTest::addColumn<bool>("answerNever");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << false << u"无法连接到服务器，请稍后重试"_s;
        QTest::newRow("timed out") << true << u"连接超时，请检查网络后重试"_s;
    }
    void unreachablePagesShowTheApplicationsFailureState()
    {
        QFETCH(bool, answerNever);
        QFETCH(QString, reason);
        // A port that refuses: listened on once and closed again. One that hangs: listened on,
        // connections accepted and never answered.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        if (!answerNever)
            server.close();
        ZDRPageStateView::setLoadTimeoutForTesting(1500);
        ZDRBaseWebViewController host;
        host.resize(800, 600);
        host.show();
        host.loadRequest(u"http://127.0.0.1:%1/t/page"_s.arg(port));
        ZDRPageStateView *state = ZDRPageStateView::of(host.webView());
        QVERIFY(state);
        if (answerNever)
            QTRY_COMPARE_WITH_TIMEOUT(state->state(), ZDRPageStateView::State::Loading, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), ZDRPageStateView::State::Failed, kWaitMs);
        ZDRPageStateView::setLoadTimeoutForTesting(0);
        QVERIFY(state->isVisible());
        QCOMPARE(state->reasonText(), reason);
        QCOMPARE(state->reloadButton()->text(), u"重新加载"_s);
        // Nothing of the engine's error scheme was loaded under it.
        QVERIFY(host.webView()->url().scheme() != "chrome-error"_L1);
        QCOMPARE(host.webView()->page()->settings()->testAttribute(QWebEngineSettings::ErrorPageEnabled), false);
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
