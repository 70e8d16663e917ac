// The application told to stop by the operating system (the session ends, kill, Ctrl+C, the
// terminal goes) quits the normal way: the open practice is in the store with its answer, and the
// log's last queued line is on disk. The real application runs in a child process (this executable
// started again with --application) against the development service in this process.
#include "practice/ZDRPracticeDetailViewController.h"
#include "practice/ZDRPracticeHomeViewController.h"
#include "practice/ZDRPracticeScreen.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "platform/AppPaths.h"
#include "platform/SecretStore.h"
#include "shell/AppDelegate.h"
#include "shell/ZDRMainWindowController.h"
#include "base/util/ZDRAppUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <signal.h>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr char kChildFlag[] = "--application";
constexpr qint64 kUserId = 314;
constexpr quint64 kQuestionId = 10102; // the second question of knowledge point 101

bool g_childMode = false;

struct BlankPage : ZDRPracticePageHost
{
    QWidget *view() override { return nullptr; }
    void loadUrl(const QUrl &) override {}
    void loadHtml(const QString &) override {}
    void evaluateJavaScript(const QString &) override {}
    void detach() override {}
};

// In the child, once the launch is done: open a practice from the practice home in the main
// window, answer one question as the page would report it, and say so on stdout.
void driveApplication()
{
    ZDRAppUtils::setCurrentUserIdProvider([] { return kUserId; });
    auto *home = new ZDRPracticeHomeViewController;
    ZDRPracticeScreen::addChildScreen(AppDelegate::shared()->mainWindowC()->contentView(), home);
    ZDRReoprtKnowledgeModel point;
    point.setKnowledge_id(101);
    point.setName(u"一元一次方程"_s);
    home->showPracticeDetial(point);
    QPointer<ZDRPracticeDetailViewController> detail = home->findChild<ZDRPracticeDetailViewController *>();
    auto *poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, detail] {
        if (!detail || detail->viewModel()->datas().isEmpty())
            return;
        poll->stop();
        detail->shouldLoadNavigation(QUrl(
            u"client://zdr_report_practice_choosing_answers?param={\"question_id\":\"%1\",\"selected\":\"C\"}"_s.arg(
                kQuestionId)));
        std::printf("READY %llu\n", static_cast<unsigned long long>(detail->practice_id()));
        std::fflush(stdout);
    });
    poll->start();
}

void startDriver()
{
    if (g_childMode)
        QTimer::singleShot(0, qApp, &driveApplication);
}
Q_COREAPP_STARTUP_FUNCTION(startDriver)

QByteArray lastLine(const QString &dir)
{
    const QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
    if (files.isEmpty())
        return {};
    QFile f(dir + u'/' + files.last());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.last();
}

} // namespace

class TestQuitOnSignal : public QObject
{
    Q_OBJECT
private slots:
    void aStopRequestKeepsTheOpenPracticeAndTheLog_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aStopRequestKeepsTheOpenPracticeAndTheLog()
    {
        QFETCH(int, signalNumber);
        devservice::DevService service;
        QVERIFY(service.listen());
        devservice::registerAllEndpoints(service);
        QTemporaryDir docs;
        QVERIFY(docs.isValid());

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ZDR_SERVICE_URL"_s, service.baseUrl().toString());
        env.insert(u"ZDR_QUIT_TEST_DOCS"_s, docs.path());
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag)});
        QVERIFY(app.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += app.readAllStandardOutput()).contains('\n')
                                     || app.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(out.startsWith("READY "), out.constData());
        const quint64 practiceId = out.mid(6).trimmed().toULongLong();
        QVERIFY(practiceId != 0);

        QCOMPARE(::kill(pid_t(app.processId()), signalNumber), 0);
        QVERIFY(app.waitForFinished(60000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        // The store holds the practice, the answer under its question.
        QHash<quint64, QString> answers;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"quit-check"_s);
            db.setDatabaseName(docs.filePath(u"ZDR_DB/ZDR.DB"_s));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.prepare(u"SELECT question_id, user_answer FROM \"Practice_%1\" WHERE practice_id = ?"_s.arg(kUserId)));
            q.addBindValue(practiceId);
            QVERIFY(q.exec());
            while (q.next())
                answers.insert(q.value(0).toULongLong(), q.value(1).toString());
            db.close();
        }
        QSqlDatabase::removeDatabase(u"quit-check"_s);
        QCOMPARE(answers.size(), 3);
        QCOMPARE(answers.value(kQuestionId), u"C"_s);
        QCOMPARE(answers.value(10101), QString());

        // The line queued as the quit began made it to the file.
        const QByteArray last = lastLine(docs.filePath(u"ZDRTutorMacLog"_s));
        QVERIFY2(last.endsWith("quit on signal " + QByteArray::number(signalNumber)), last.constData());
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) {
        g_childMode = true;
        platform::AppPaths::setDocumentsDirForTesting(qEnvironmentVariable("ZDR_QUIT_TEST_DOCS"));
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
        ZDRPracticeDetailViewController::setPageHostFactoryForTesting(
            [](ZDRPracticeDetailViewController *) { return std::make_unique<BlankPage>(); });
        return AppDelegate::run(1, argv);
    }
    QCoreApplication app(argc, argv);
    TestQuitOnSignal t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_quitonsignal.moc"
