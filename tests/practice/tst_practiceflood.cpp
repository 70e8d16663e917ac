// The practice screens against a service that floods them (the longest texts and the most rows
// that the size bounds let through) or fails (a 5xx, an HTML page, broken JSON, a reply that
// trickles): each screen ends its wait in a bounded time, says what failed, and the main loop
// never stands still for longer than a frame or so.
#include "practice/ZDRPracticeCollectionView.h"
#include "practice/ZDRPracticeDetailViewController.h"
#include "practice/ZDRPracticeHistoryViewController.h"
#include "practice/ZDRPracticeHistoryViewModel.h"
#include "practice/ZDRPracticeHomeViewController.h"
#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRReoprtKnowledgeModel.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "platform/Defaults.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"
#include "base/ZDRToastView.h"
#include "base/ZDRToastWindowController.h"
#include "support/ModalAlerts.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"
#include "support/MainLoopWatchdog.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using devservice::DevService;
using devservice::Reply;
using devservice::Script;

Q_DECLARE_METATYPE(std::optional<devservice::Script>)

namespace {

// A reply of the object envelope around `data`, as compact JSON text made once (the development
// service runs on the test's own main loop, so it must not build large replies there).
QByteArray envelope(const QJsonValue &data)
{
    return QJsonDocument(QJsonObject{{u"meta"_s, QJsonObject{{u"status"_s, 0}}}, {u"data"_s, data}})
        .toJson(QJsonDocument::Compact);
}

// Just inside the endpoint's bound: one name as long as the reply allows (3 bytes a character).
QString longName(const QString &path)
{
    return QString(int((ZDRNetworkingManager::replyBudgetFor(QUrl(path)).maxBytes - 4096) / 3), u'名');
}

// As many small entries as the endpoint's bound lets through.
int manyEntries(const QString &path, int bytesPerEntry)
{
    return int((ZDRNetworkingManager::replyBudgetFor(QUrl(path)).maxBytes - 4096) / bytesPerEntry);
}

// The flat knowledge list: one item whose children are the rows.
QByteArray knowledgeReply(bool many)
{
    const QString path = zdr::service::knowledgeListPath();
    QJsonArray children;
    if (many) {
        const int n = manyEntries(path, 28);
        for (int i = 0; i < n; ++i)
            children.append(QJsonObject{{u"id"_s, i + 1}, {u"name"_s, u"点"_s}});
    } else {
        children.append(QJsonObject{{u"id"_s, 1}, {u"name"_s, longName(path)}});
    }
    return envelope(QJsonObject{{u"items"_s, QJsonArray{QJsonObject{{u"children"_s, children}}}}});
}

// The monthly records: months of submits.
QByteArray recordsReply(bool many)
{
    const QString path = zdr::service::practiceRecordListPath();
    QJsonArray months;
    if (many) {
        const int n = manyEntries(path, 34);
        QJsonArray submits;
        for (int i = 0; i < n; ++i) {
            submits.append(QJsonObject{{u"id"_s, i + 1}, {u"point"_s, u"p"_s}});
            if (submits.size() == 1000 || i == n - 1) {
                months.append(QJsonObject{{u"name"_s, u"%1月"_s.arg(months.size() + 1)}, {u"submits"_s, submits}});
                submits = QJsonArray();
            }
        }
    } else {
        months.append(QJsonObject{
            {u"name"_s, longName(path)},
            {u"submits"_s, QJsonArray{QJsonObject{{u"id"_s, 1}, {u"title"_s, u"t"_s}, {u"point"_s, u"p"_s}}}}});
    }
    return envelope(QJsonObject{{u"month"_s, months}});
}

// A practice: its questions, or one question whose HTML takes the whole reply.
QByteArray practiceReply(bool many)
{
    const QString path = zdr::service::practiceDetailPath();
    QJsonArray items;
    if (many) {
        const int n = manyEntries(path, 48);
        for (int i = 0; i < n; ++i)
            items.append(QJsonObject{{u"id"_s, i + 1}, {u"question_html"_s, u"<p>1+1=?</p>"_s}});
    } else {
        const QString text = longName(path);
        items.append(QJsonObject{{u"id"_s, 1}, {u"question_html"_s, u"<p>%1</p>"_s.arg(text.mid(110000))}});
    }
    // A knowledge title of 100000 characters, which becomes the screen's title.
    return envelope(QJsonObject{{u"practice_id"_s, 77}, {u"knowledge"_s, QString(100000, u'题')}, {u"items"_s, items}});
}

// The practice page's stand-in: it finishes loading on the next turn of the loop and keeps the
// scripts handed to it.
struct PageStandIn : ZDRPracticePageHost
{
    QPointer<ZDRPracticeDetailViewController> screen;
    QStringList *scripts;
    PageStandIn(ZDRPracticeDetailViewController *d, QStringList *s) : screen(d), scripts(s) {}
    QWidget *view() override { return nullptr; }
    void loadUrl(const QUrl &) override
    {
        QTimer::singleShot(0, screen, [d = screen] {
            if (d)
                d->webViewDidFinishLoad();
        });
    }
    void loadHtml(const QString &) override {}
    void evaluateJavaScript(const QString &script) override { scripts->append(script); }
    void detach() override {}
};

int rowCount(const ZDRPracticeHistorySections &sections)
{
    int n = 0;
    for (const auto &s : sections)
        n += int(s.rows.size());
    return n;
}

} // namespace

class TestPracticeFlood : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    std::unique_ptr<QWidget> m_window;
    QStringList m_scripts;

    // Scripts the endpoint; a trickling reply gets a short overall deadline, so that it ends
    // within the test.
    void script(const QString &path, const Script &script)
    {
        m_service->script(path, script);
        if (script.kind != Script::Kind::Trickle)
            return;
        ZDRNetworkingManager::ZDRNetManagerInstance()->setReplyBudgetPolicy([](const QUrl &url) {
            ZDRReplyBudget budget = ZDRNetworkingManager::replyBudgetFor(url);
            budget.deadlineMs = 1000;
            return budget;
        });
    }

    // Failures of a request: what the pupil is told.
    static void addFailureRows(const QString &other)
    {
        QTest::addColumn<std::optional<Script>>("script");
        QTest::addColumn<bool>("many");
        QTest::addColumn<QString>("message");
        QTest::newRow("longest name") << std::optional<Script>() << false << QString();
        QTest::newRow("most rows") << std::optional<Script>() << true << QString();
        QTest::newRow("html 500") << std::optional(Script::html(500)) << false << u"服务器异常"_s;
        QTest::newRow("html 200") << std::optional(Script::html(200)) << false << u"服务器异常"_s;
        QTest::newRow("broken json") << std::optional(Script::badJson()) << false << u"服务器异常"_s;
        QTest::newRow("oversized") << std::optional(Script::unbounded(qint64(1) << 30)) << false << u"服务器异常"_s;
        QTest::newRow("trickle") << std::optional(Script::trickle(100)) << false << other;
        QTest::newRow("dropped") << std::optional(Script::resetConnection()) << false << other;
    }

private slots:
    void initTestCase()
    {
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
        ZDRAppUtils::setCurrentUserIdProvider([] { return qint64(100); });
        ZDRPracticeDetailViewController::setPageHostFactoryForTesting([this](ZDRPracticeDetailViewController *d) {
            return std::make_unique<PageStandIn>(d, &m_scripts);
        });
    }
    void init()
    {
        m_scripts.clear();
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->listen());
        devservice::registerAllEndpoints(*m_service);
        qputenv("ZDR_SERVICE_URL", m_service->baseUrl().toString().toUtf8());
        ZDRNetworkingManager::setInstanceForTesting(
            std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>()));
        platform::Defaults::standard().remove(kLocalSelectedGradeKey);
        platform::Defaults::standard().remove(kLocalSelectedSubjectKey);
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 620);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup()
    {
        m_window.reset();
        ZDRNetworkingManager::setInstanceForTesting(nullptr);
        m_service.reset();
        qunsetenv("ZDR_SERVICE_URL");
    }

    void knowledgeList_data() { addFailureRows(u"请求失败"_s); }
    void knowledgeList()
    {
        QFETCH(std::optional<Script>, script);
        QFETCH(bool, many);
        QFETCH(QString, message);
        auto *home = new ZDRPracticeHomeViewController;
        ZDRPracticeScreen::addChildScreen(m_window.get(), home);
        QTRY_VERIFY(home->collectionView()->itemCount(0) > 0);
        ZDRToastView::shareZDRToastView()->titleLabel()->clear();
        const QString path = zdr::service::knowledgeListPath();
        if (script) {
            this->script(path, *script);
        } else {
            const QByteArray body = knowledgeReply(many);
            m_service->route("GET", path, [body](const auto &) { return Reply::text(body, "application/json"); });
        }
        MainLoopWatchdog watchdog;
        home->loadListDatas();
        if (message.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(home->datas().value(0).rows.size() == (many ? ZDRReoprtKnowledgeModel::kMaxChildren : 1), 10000);
            for (const auto &row : home->datas().first().rows)
                QVERIFY(row.name().size() <= zdr::json::kMaxNameChars);
            // Shown, and laid out: scroll through it as the pupil would.
            QScrollBar *bar = home->collectionView()->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
            bar->setValue(bar->maximum());
            QTest::qWait(50);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(ZDRToastView::shareZDRToastView()->titleLabel()->text(), message, 5000);
        }
        QVERIFY2(watchdog.longestTurnMs() < MainLoopWatchdog::kFreezeMs, qPrintable(QString::number(watchdog.longestTurnMs())));
    }

    // A knowledge list at its endpoint's bound, shaped for the most points (2,000 under the top,
    // each with its children: some 680,000 in all), takes a good tenth of a second of processor
    // time to read and some 10 ms to let go of. Read twice, the second replacing the first, none of
    // that falls on the main thread: its longest turn stays that of laying out a page.
    void knowledgeListAtItsBoundLeavesTheMainThreadFree()
    {
        const QString path = zdr::service::knowledgeListPath();
        const qsizetype bytes = ZDRNetworkingManager::replyBudgetFor(QUrl(path)).maxBytes - 4096;
        constexpr int kTop = ZDRReoprtKnowledgeModel::kMaxChildren;
        QByteArray nodes;
        for (int t = 0; t < kTop; ++t) {
            QByteArray node = R"({"id":1,"name":"n","children":[)";
            while (node.size() + 4 < (bytes - 200) / kTop)
                node += "{},";
            node.chop(1);
            node += "]},";
            nodes += node;
        }
        nodes.chop(1);
        const QByteArray body = R"({"meta":{"status":0},"data":{"items":[{"children":[)" + nodes + "]}]}}";
        QVERIFY(body.size() < bytes + 4096);
        m_service->route("GET", path, [body](const auto &) { return Reply::text(body, "application/json"); });
        auto *home = new ZDRPracticeHomeViewController;
        ZDRPracticeScreen::addChildScreen(m_window.get(), home);
        int arrived = 0;
        MainLoopWatchdog watchdog;
        for (int round = 1; round <= 2; ++round) {
            home->loadListDatas(home->selectedGrade(), home->selectedSubject(), [&arrived] { ++arrived; });
            QTRY_COMPARE_WITH_TIMEOUT(arrived, round, 30000);
            QTRY_COMPARE(home->datas().value(0).rows.size(), kTop);
        }
        QVERIFY(home->datas().first().rows.first().children().size() > 100);
        QTest::qWait(50);
        // Laid out, the longest turn is some 12 ms; with the list read here, 240 ms.
        constexpr qint64 kTurnMs = 100;
        QVERIFY2(watchdog.longestTurnMs() < kTurnMs, qPrintable(QString::number(watchdog.longestTurnMs())));
    }

    void practiceDetail_data() { addFailureRows(u"请求失败"_s); }
    void practiceDetail()
    {
        QFETCH(std::optional<Script>, script);
        QFETCH(bool, many);
        QFETCH(QString, message);
        const QString path = zdr::service::practiceDetailPath();
        if (script) {
            this->script(path, *script);
        } else {
            const QByteArray body = practiceReply(many);
            m_service->route("POST", path, [body](const auto &) { return Reply::text(body, "application/json"); });
        }
        auto *home = new ZDRPracticeHomeViewController;
        ZDRPracticeScreen::addChildScreen(m_window.get(), home);
        QTRY_VERIFY(home->collectionView()->itemCount(0) > 0);
        QString shown;
        whenModalOpens(home, [&](ZDRToastWindowController *w) {
            shown = w->contentLabel()->text();
            w->sureButton2()->click();
        });
        MainLoopWatchdog watchdog;
        ZDRReoprtKnowledgeModel point;
        point.setKnowledge_id(101);
        point.setName(u"一元一次方程"_s);
        home->showPracticeDetial(point);
        auto *detail = home->findChild<ZDRPracticeDetailViewController *>();
        QVERIFY(detail);
        if (message.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(detail->practice_id() == 77, 10000);
            QCOMPARE(detail->viewModel()->datas().size(), many ? ZDRReportPracticeModel::kMaxItems : 1);
            QVERIFY(ZDRPracticeInfoEntry::title(detail->practiceInfo()).size() <= zdr::json::kMaxNameChars);
            // The page has its questions.
            QTRY_VERIFY(!m_scripts.isEmpty());
            QTest::qWait(50);
            QCOMPARE(shown, QString());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(shown, message, 5000);
        }
        QVERIFY2(watchdog.longestTurnMs() < MainLoopWatchdog::kFreezeMs, qPrintable(QString::number(watchdog.longestTurnMs())));
    }

    void practiceHistory_data() { addFailureRows(u"请求失败"_s); }
    void practiceHistory()
    {
        QFETCH(std::optional<Script>, script);
        QFETCH(bool, many);
        QFETCH(QString, message);
        const QString path = zdr::service::practiceRecordListPath();
        if (script) {
            this->script(path, *script);
        } else {
            // One page: the further page that the list asks for once its last row shows is empty,
            // so that the rows counted below are that page's whenever the further one comes.
            const QByteArray body = recordsReply(many);
            const QByteArray none = envelope(QJsonObject{{u"month"_s, QJsonArray()}});
            m_service->route("GET", path, [body, none](const devservice::RecordedRequest &r) {
                return Reply::text(r.query.hasQueryItem(u"submit_id"_s) ? none : body, "application/json");
            });
        }
        auto *history = new ZDRPracticeHistoryViewController;
        history->resize(1000, 620);
        ZDRPracticeScreen::addChildScreen(m_window.get(), history);
        // The history tells of a failure in a modal alert; the test reads and closes it.
        QString shown;
        whenModalOpens(history, [&](ZDRToastWindowController *w) {
            shown = w->contentLabel()->text();
            w->sureButton2()->click();
        });
        MainLoopWatchdog watchdog;
        history->rightButton()->click();
        if (message.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!history->datas().isEmpty(), 10000);
            QCOMPARE(rowCount(history->datas()), many ? ZDRPracticeHistoryViewModel::kMaxRowsPerPage : 1);
            for (const auto &section : history->datas())
                QVERIFY(section.name.size() <= zdr::json::kMaxNameChars);
            QScrollBar *bar = history->collectionView()->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
            QTest::qWait(50);
            QCOMPARE(shown, QString());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(shown, message, 5000);
        }
        QTRY_VERIFY(!history->isRequsting());
        QVERIFY2(watchdog.longestTurnMs() < MainLoopWatchdog::kFreezeMs, qPrintable(QString::number(watchdog.longestTurnMs())));
    }
};

QTEST_MAIN(TestPracticeFlood)
#include "tst_practiceflood.moc"
