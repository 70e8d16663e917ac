// The answering screen with the real web view and the development service's practice page: the
// page gets its question and the login token, and a click on an option comes back as an answer.
#include "practice/ZDRPracticeDetailViewController.h"
#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRReportPracticeDetailViewModel.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"
#include "base/ZDRClientScheme.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRLogManager.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

using namespace Qt::StringLiterals;

class TestPracticePage : public QObject
{
    Q_OBJECT

    std::unique_ptr<devservice::DevService> m_service;
    std::unique_ptr<devservice::DevService> m_foreign; // another origin: never one of the service's hosts

    static QVariant evaluate(QWebEnginePage *page, const QString &script)
    {
        // Shared with the callback: a page that answers after the wait has given up must not
        // write into this frame.
        struct Answer
        {
            QVariant value;
            bool done = false;
        };
        const auto answer = std::make_shared<Answer>();
        page->runJavaScript(script, [answer](const QVariant &v) {
            answer->value = v;
            answer->done = true;
        });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(answer->done, 20000); }();
        return answer->value;
    }

private slots:
    void initTestCase()
    {
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
        ZDRAppUtils::setCurrentUserIdProvider([] { return 9; });
        m_service = std::make_unique<devservice::DevService>();
        QVERIFY(m_service->listen());
        devservice::registerAllEndpoints(*m_service);
        qputenv("ZDR_SERVICE_URL", m_service->baseUrl().toString().toUtf8());
        m_foreign = std::make_unique<devservice::DevService>();
        QVERIFY(m_foreign->listen());
        m_foreign->route("GET", u"/t/page"_s, [](const devservice::RecordedRequest &) {
            return devservice::Reply::text("<!DOCTYPE html><html><body><a href=\"#\">x</a></body></html>",
                                           "text/html; charset=utf-8");
        });
        // A page of the other origin that calls the page bridge itself with the link in its fragment.
        m_foreign->route("GET", u"/t/bridge"_s, [](const devservice::RecordedRequest &) {
            return devservice::Reply::text(
                "<!DOCTYPE html><html><body><script>"
                "location.href = decodeURIComponent(location.hash.slice(1));</script></body></html>",
                "text/html; charset=utf-8");
        });
        ZDRNetworkingManager::setInstanceForTesting(
            std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>()));
    }
    void cleanupTestCase()
    {
        ZDRNetworkingManager::setInstanceForTesting(nullptr);
        m_foreign.reset();
        m_service.reset();
    }

    void thePageAnswersThroughTheBridge()
    {
        const QString token = u"jwt'with\\quote"_s;
        ZDRAppUtils::ZDRUtilsInstance()->saveJSONWebToken(
            QString::fromUtf8(QJsonDocument(QJsonObject{{u"token"_s, token}}).toJson(QJsonDocument::Compact)));
        QCOMPARE(ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken(), token);
        QWidget window;
        window.resize(900, 600);
        window.show();
        auto *detail = new ZDRPracticeDetailViewController;
        ZDRReoprtKnowledgeModel k;
        k.setKnowledge_id(101);
        k.setName(u"一元一次方程"_s);
        detail->setModel(k);
        ZDRPracticeScreen::addChildScreen(&window, detail);
        QTRY_VERIFY(detail->pageHost());
        auto *view = qobject_cast<QWebEngineView *>(detail->pageHost()->view());
        QVERIFY(view);
        QWebEnginePage *page = view->page();

        // The page has been handed question 1 and the token.
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, u"window.zdrInitCalls ? window.zdrInitCalls.length : 0"_s).toInt() >= 1,
                                 20000);
        QCOMPARE(evaluate(page, u"JSON.parse(window.zdrInitCalls[window.zdrInitCalls.length - 1]).question_id"_s).toInt(),
                 10101);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, u"localStorage.getItem('Authorization')"_s).toString(), token, 20000);

        // A click on the second option is an answer; the page itself stays.
        evaluate(page, u"document.querySelectorAll('.opt')[1].click(); 1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(detail->viewModel()->userAnswers().value(u"10101"_s), u"B"_s, 20000);
        QCOMPARE(page->url().path(), u"/web/fudao/pc/180118/exam.html"_s);
        QVERIFY(evaluate(page, u"document.querySelectorAll('.opt').length"_s).toInt() == 4);
    }

    // Answers count only from the practice page's own main frame: neither a frame of another
    // origin inside it, nor a page of another origin it led to, nor that origin's redirect to the
    // link on the way there can answer.
    void answersComeOnlyFromThePracticePage_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("frame of another origin") << u"frame"_s;
        QTest::newRow("page of another origin") << u"page"_s;
        QTest::newRow("redirect of another origin") << u"redirect"_s;
    }
    void answersComeOnlyFromThePracticePage()
    {
        QFETCH(QString, road);
        const auto logText = [] {
            ZDRLogManager::shareZDRLogManager().waitForWrites();
            QFile f(ZDRLogManager::shareZDRLogManager().fetchLogFilePath());
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        const qsizetype logBefore = logText().size();
        QWidget window;
        window.show();
        auto *detail = new ZDRPracticeDetailViewController;
        ZDRReoprtKnowledgeModel k;
        k.setKnowledge_id(101);
        detail->setModel(k);
        ZDRPracticeScreen::addChildScreen(&window, detail);
        QTRY_VERIFY(detail->pageHost());
        QWebEnginePage *page = qobject_cast<QWebEngineView *>(detail->pageHost()->view())->page();
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, u"window.zdrInitCalls ? window.zdrInitCalls.length : 0"_s).toInt() >= 1,
                                 20000);

        const QString link = u"client://zdr_report_practice_choosing_answers?param="_s
            + QString::fromLatin1(QUrl::toPercentEncoding(uR"({"question_id":"10101","selected":"C"})"_s));
        const QString caller = m_foreign->baseUrl().toString() + u"/t/bridge#"_s
            + QString::fromLatin1(QUrl::toPercentEncoding(link));
        if (road == "frame"_L1) {
            evaluate(page, u"var f = document.createElement('iframe'); f.src = '%1'; document.body.appendChild(f); 1"_s.arg(caller));
        } else if (road == "page"_L1) {
            evaluate(page, u"location.href = '%1'; 1"_s.arg(caller));
        } else {
            m_foreign->route("GET", u"/t/to-bridge"_s, [link](const devservice::RecordedRequest &) {
                return devservice::Reply::empty(302).withHeader("Location", link.toUtf8());
            });
            evaluate(page, u"location.href = '%1/t/to-bridge'; 1"_s.arg(m_foreign->baseUrl().toString()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            logText().mid(logBefore).contains(u"page bridge call \"zdr_report_practice_choosing_answers\" ignored"_s),
            20000);
        QVERIFY(!detail->viewModel()->userAnswers().contains(u"10101"_s));
    }

    // A question with several right answers: its options read as letter and text, and each pick
    // adds to (or takes from) one answer in letter order.
    void severalChoicesMakeOneAnswer()
    {
        QWidget window;
        window.resize(900, 600);
        window.show();
        auto *detail = new ZDRPracticeDetailViewController;
        ZDRReoprtKnowledgeModel k;
        k.setKnowledge_id(101);
        detail->setModel(k);
        ZDRPracticeScreen::addChildScreen(&window, detail);
        QTRY_VERIFY(detail->pageHost());
        QWebEnginePage *page = qobject_cast<QWebEngineView *>(detail->pageHost()->view())->page();
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, u"window.zdrInitCalls ? window.zdrInitCalls.length : 0"_s).toInt() >= 1,
                                 20000);
        detail->setLocation(3);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, u"current ? current.question_id : 0"_s).toInt(), 10103, 20000);
        QCOMPARE(evaluate(page, u"document.querySelectorAll('.opt')[0].textContent"_s).toString(), u"A.x + 1 = 0"_s);

        evaluate(page, u"document.querySelectorAll('.opt')[2].click(); 1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(detail->viewModel()->userAnswers().value(u"10103"_s), u"C"_s, 20000);
        evaluate(page, u"document.querySelectorAll('.opt')[0].click(); 1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(detail->viewModel()->userAnswers().value(u"10103"_s), u"AC"_s, 20000);
        evaluate(page, u"document.querySelectorAll('.opt')[2].click(); 1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(detail->viewModel()->userAnswers().value(u"10103"_s), u"A"_s, 20000);
    }

    // A link in a question leads the page's frame to another origin: that page never gets the token.
    void aForeignPageGetsNoToken()
    {
        ZDRAppUtils::ZDRUtilsInstance()->saveJSONWebToken(u"{\"token\":\"jwt-secret\"}"_s);
        QWidget window;
        window.show();
        auto *detail = new ZDRPracticeDetailViewController;
        ZDRReoprtKnowledgeModel k;
        k.setKnowledge_id(101);
        detail->setModel(k);
        ZDRPracticeScreen::addChildScreen(&window, detail);
        QTRY_VERIFY(detail->pageHost());
        QWebEnginePage *page = qobject_cast<QWebEngineView *>(detail->pageHost()->view())->page();
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, u"localStorage.getItem('Authorization')"_s).toString(),
                                  u"jwt-secret"_s, 20000);

        // The screen's own handler of the finished load runs before this one, and the scripts it
        // starts run in the page before the check below.
        const QUrl foreignPage(m_foreign->baseUrl().toString() + u"/t/page"_s);
        bool foreignLoaded = false;
        connect(page, &QWebEnginePage::loadFinished, this,
                [&](bool ok) { foreignLoaded = foreignLoaded || (ok && page->url() == foreignPage); });
        evaluate(page, u"location.href = '%1'; 1"_s.arg(foreignPage.toString()));
        QTRY_VERIFY_WITH_TIMEOUT(foreignLoaded, 20000);
        QCOMPARE(m_foreign->requestsTo(u"/t/page"_s).size(), 1);
        QVERIFY(!m_foreign->requestsTo(u"/t/page"_s).first().hasHeader("Authorization"));
        QVERIFY(evaluate(page, u"localStorage.getItem('Authorization')"_s).isNull());
    }
};

int main(int argc, char *argv[])
{
    // The scheme must be known before the application object exists.
    registerClientScheme();
    QApplication app(argc, argv);
    TestPracticePage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_practicepage.moc"
