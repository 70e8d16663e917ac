// A process killed while the pupil answers a new practice (kill -9: no quit work, no leaving the
// screen) loses none of the answers given: the next start offers the practice with them.
//
// The answering runs in a child process, this program started again with "--answer-three": the
// practice home and the answering screen against the development service, with the practice page
// replaced by a stand-in that reports the pupil's choices through the screen's link handling, as
// the page's links do. The test reads what the next start finds through the history's own view
// model.
#include "practice/ZDRPracticeDetailViewController.h"
#include "practice/ZDRPracticeHistoryViewModel.h"
#include "practice/ZDRPracticeHomeViewController.h"
#include "practice/ZDRPracticeScreen.h"
#include "practice/store/ZDRDBManager.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"
#include "base/ZDRLoginManager.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kPupilId = 100;
constexpr quint64 kPointId = 101; // three questions: 10101, 10102, 10103
// Starting the child and fetching the practice on a loaded machine: generous, never slept.
constexpr int kWaitMs = 60000;

const QList<QPair<quint64, QString>> kAnswers{{10101, u"B"_s}, {10102, u"A"_s}, {10103, u"AC"_s}};

// The practice page's stand-in: every load finishes on the next turn of the loop.
struct InstantPage : ZDRPracticePageHost
{
    QPointer<ZDRPracticeDetailViewController> screen;
    explicit InstantPage(ZDRPracticeDetailViewController *d) : screen(d) {}
    QWidget *view() override { return nullptr; }
    void loadUrl(const QUrl &) override
    {
        QTimer::singleShot(0, screen, [d = screen] {
            if (d)
                d->webViewDidFinishLoad();
        });
    }
    void loadHtml(const QString &) override {}
    void evaluateJavaScript(const QString &) override {}
    void handOverLoginToken() override {}
    void detach() override {}
};

QUrl answerLink(quint64 questionId, const QString &selected)
{
    const QString param = u"{\"question_id\":%1,\"selected\":\"%2\"}"_s.arg(questionId).arg(selected);
    return QUrl(u"client://zdr_report_practice_choosing_answers?param="_s
                + QString::fromLatin1(QUrl::toPercentEncoding(param)));
}

void usePupil()
{
    // The login manager puts its own provider in place when it is first used.
    ZDRLoginManager::shareZDRLoginManager();
    ZDRAppUtils::setCurrentUserIdProvider([] { return kPupilId; });
}

// The child: opens a new practice, gives three answers and waits to be killed.
int answerThree(int argc, char *argv[])
{
    QApplication app(argc, argv);
    platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    usePupil();
    ZDRNetworkingManager::setInstanceForTesting(
        std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>()));
    ZDRPracticeDetailViewController::setPageHostFactoryForTesting(
        [](ZDRPracticeDetailViewController *d) { return std::make_unique<InstantPage>(d); });

    QWidget window;
    window.resize(1000, 620);
    window.show();
    auto *home = new ZDRPracticeHomeViewController;
    ZDRPracticeScreen::addChildScreen(&window, home);
    ZDRReoprtKnowledgeModel point;
    point.setKnowledge_id(kPointId);
    point.setName(u"一元一次方程"_s);
    home->showPracticeDetial(point);
    auto *detail = home->findChild<ZDRPracticeDetailViewController *>();
    if (!detail)
        return 2;

    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&poll, detail] {
        if (detail->practice_id() == 0 || detail->viewModel()->datas().size() < kAnswers.size())
            return;
        poll.stop();
        for (const auto &[question, selected] : kAnswers)
            detail->shouldLoadNavigation(answerLink(question, selected));
        // The answers are handed to the store's queue as they are given; the kill is to land after
        // that queue has written them (a moment later), not between hand-over and write.
        ZDRDBManager::defaultManager()->waitForQueue();
        std::printf("answered %llu\n", static_cast<unsigned long long>(detail->practice_id()));
        std::fflush(stdout);
    });
    poll.start();
    return app.exec();
}

} // namespace

class TestPracticeKill : public QObject
{
    Q_OBJECT

private slots:
    void answersOfANewPracticeSurviveAKill()
    {
        devservice::DevService service;
        QVERIFY(service.listen());
        devservice::registerAllEndpoints(service);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ZDR_SERVICE_URL"_s, service.baseUrl().toString());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {u"--answer-three"_s});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        const bool answered = QTest::qWaitFor(
            [&] {
                out += child.readAllStandardOutput();
                return out.contains('\n') || child.state() == QProcess::NotRunning;
            },
            kWaitMs);
        QVERIFY2(answered && out.startsWith("answered "), out.constData());
        const quint64 practiceId = out.mid(9).trimmed().toULongLong();
        QVERIFY(practiceId != 0);
        QVERIFY(child.state() == QProcess::Running);

        child.kill(); // SIGKILL: nothing of the child's own runs any more
        QVERIFY(child.waitForFinished(kWaitMs));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // The next start: the history's undone list offers the practice with its three answers.
        usePupil();
        QList<ZDRReportPracticeModel> offered;
        bool called = false;
        ZDRPracticeHistoryViewModel history;
        history.fetchLocalUndonePractice(false, [&](const QList<ZDRReportPracticeModel> &practices) {
            called = true;
            offered = practices;
        });
        QVERIFY(called);
        QCOMPARE(offered.size(), 1);
        QCOMPARE(offered.first().practice_id(), practiceId);
        QList<QPair<quint64, QString>> answers;
        for (const auto &item : offered.first().items())
            answers.append({item.questionId(), item.submit_answer()});
        QCOMPARE(answers, kAnswers);
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--answer-three") == 0)
        return answerThree(argc, argv);
    QApplication app(argc, argv);
    TestPracticeKill t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_practicekill.moc"
