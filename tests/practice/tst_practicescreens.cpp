// The practice screens offscreen, against the development service, with the practice page replaced
// by a recording stand-in (the page itself is covered by tst_practicepage).
#include "practice/ZDRAnswerCardViewController.h"
#include "practice/ZDRGradeSelectViewController.h"
#include "practice/ZDRMonthView.h"
#include "practice/ZDRPracticeCollectionView.h"
#include "practice/ZDRPracticeDetailViewController.h"
#include "practice/ZDRPracticeHistoryDoneCell.h"
#include "practice/ZDRPracticeHistoryViewController.h"
#include "practice/ZDRPracticeHomeViewController.h"
#include "practice/ZDRPracticeImageButton.h"
#include "practice/ZDRPracticeKnowledgeCell.h"
#include "practice/ZDRPracticeKnowledgeHeaderView.h"
#include "practice/ZDRPracticeResultCell.h"
#include "practice/ZDRPracticeResultViewController.h"
#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRReportResultStatisticsView.h"
#include "practice/store/ZDRDBManager.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"
#include "base/ZDRLoginManager.h"
#include "base/ZDRSpinnerView.h"
#include "base/ZDRToastView.h"
#include "base/ZDRToastWindowController.h"
#include "support/ModalAlerts.h"
#include <QPushButton>
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDREmptyView.h"
#include "base/util/ZDRPopover.h"
#include "base/util/ZDRViewHelper.h"

#include <QApplication>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using devservice::DevService;
using devservice::RecordedRequest;
using devservice::Reply;

namespace {

// Records what the screen hands the page. Its page finishes loading on the next turn of the loop,
// unless the test holds the loads and finishes them itself.
struct RecordingHost : ZDRPracticePageHost
{
    // Points at the test's own script list, which outlives every host, so each evaluateJavaScript
    // call the screen makes can be read back. initCalls then filters this list for the page's
    // initialisation calls.
    QStringList *scripts;
    QList<QUrl> *urls;
    // Read on every loadUrl rather than copied, so a test that sets m_holdLoads takes effect for
    // hosts that already exist.
    const bool *holdLoads;
    // A QPointer, so a screen deleted before its queued load finish runs reads as null instead of
    // being called.
    QPointer<ZDRPracticeDetailViewController> screen;
    RecordingHost(QStringList *s, QList<QUrl> *u, const bool *hold, ZDRPracticeDetailViewController *d)
        : scripts(s), urls(u), holdLoads(hold), screen(d)
    {
    }
    // Offers no widget to embed: the recording host draws nothing, and tests observe only the URLs
    // and scripts it records.
    QWidget *view() override { return nullptr; }
    // Every URL is recorded before the hold check, so m_urls lists what the screen asked for even
    // while loads are held.
    void loadUrl(const QUrl &url) override
    {
        urls->append(url);
        // With loads held, or the screen gone, nothing finishes: the test must call
        // webViewDidFinishLoad itself, as theQuestionWaitsForThePage does.
        if (*holdLoads || !screen)
            return;
        // The zero-delay timer makes the finish arrive after loadUrl has returned, on a later turn
        // of the event loop, so the screen never sees its page finish inside its own load call.
        // Using the screen as context cancels the timer if the screen is destroyed; the captured
        // QPointer is checked again as well.
        QTimer::singleShot(0, screen, [d = screen] {
            if (d)
                d->webViewDidFinishLoad();
        });
    }
    // Loading markup, handing over the login token and detaching are not recorded; no test here
    // looks at them.
    void loadHtml(const QString &) override {}
    void evaluateJavaScript(const QString &script) override { scripts->append(script); }
    void handOverLoginToken() override {}
    void detach() override {}
};

// The button of the modal alert window's first title (the confirming one).
QPushButton *firstButton(ZDRToastWindowController *w)
{
    // The button is picked by title count: with two or more titles the confirming button is
    // sureButton, and with one or none it is sureButton2.
    return w->buttonTitles().size() > 1 ? w->sureButton() : w->sureButton2();
}

// The id is inserted without quotes, so the caller chooses its JSON type. For example, "10101"
// gives a number and "\"10102\"" gives a string. answerParam("10101", "B") percent-encodes
// {"question_id":10101,"selected":"B"}, which is ready to append after param= in answerLink.
QString answerParam(const QString &questionId, const QString &selected)
{
    return QString::fromLatin1(
        QUrl::toPercentEncoding(u"{\"question_id\":%1,\"selected\":\"%2\"}"_s.arg(questionId, selected)));
}

// The JSON object that an initialisation call hands the page.
QJsonObject initArgument(const QString &script)
{
    // Only a script wrapped exactly in this prefix and suffix is parsed. Any other script gives an
    // empty object, so a later .value() yields an undefined value instead of failing.
    const QString prefix = u"(function(){zdrPracticeInit('"_s;
    const QString suffix = u"')}())"_s;
    if (!script.startsWith(prefix) || !script.endsWith(suffix))
        return {};
    // Keeps the text between the wrapper. Its length is the script size minus both the prefix and
    // the suffix length.
    QString body = script.mid(prefix.size(), script.size() - prefix.size() - suffix.size());
    // Undo the string-literal escaping (\\ and \').
    QString json;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body.at(i) == u'\\' && i + 1 < body.size())
            ++i;
        json += body.at(i);
    }
    // Text that is not valid JSON gives a null document, whose object() is empty.
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// paramText is appended unchanged, so the caller decides on percent-encoding. The tests send both
// encoded parameters and raw JSON through this link.
QUrl answerLink(const QString &paramText)
{
    return QUrl(u"client://zdr_report_practice_choosing_answers?param="_s + paramText);
}

// The id appears both as the question id and inside the markup. The right option is what the
// result screens compare user answers against.
ZDRReportPracticeItemModel question(quint64 id, const QString &right)
{
    ZDRReportPracticeItemModel item;
    item.setQuestionId(id);
    item.setAnswer_option(right);
    item.setQuestion_html(u"<p>第%1题</p>"_s.arg(id));
    return item;
}

// Builds questions 1..count, each with right answer "A". Answers are keyed by the question id as
// text. A practiceId of 0 leaves the id unset. For example, infoWith(3, {{"1","A"}}, 88) is three
// questions, the first answered right, in practice 88.
ZDRPracticeInfo infoWith(int count, const ZDRPracticeAnswers &answers, quint64 practiceId = 0)
{
    ZDRPracticeItems items;
    for (int i = 1; i <= count; ++i)
        items.append(question(i, u"A"_s));
    ZDRPracticeInfo info;
    ZDRPracticeInfoEntry::setQuestions(info, items);
    ZDRPracticeInfoEntry::setAnswers(info, answers);
    if (practiceId)
        ZDRPracticeInfoEntry::setPracticeId(info, practiceId);
    ZDRPracticeInfoEntry::setTitle(info, u"复习"_s);
    return info;
}

// Returns the first visible direct child of type T in findChildren order. Hidden children and
// grandchildren are skipped, and nullptr means none is showing.
template<typename T>
T *childScreen(QWidget *parent)
{
    const auto all = parent->findChildren<T *>(Qt::FindDirectChildrenOnly);
    for (T *t : all)
        if (t->isVisible())
            return t;
    return nullptr;
}

} // namespace

// Each test function runs against a fresh service, networking manager and window, built in init
// and torn down in cleanup. The page host is replaced once for the whole run.
class TestPracticeScreens : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    // The top-level window that every screen is added under. Resetting it in cleanup deletes all
    // screens a test left open.
    std::unique_ptr<QWidget> m_window;
    // m_scripts, m_urls and m_holdLoads are shared by pointer with every RecordingHost, and init
    // clears them so no test sees another's calls.
    QStringList m_scripts;
    QList<QUrl> m_urls;
    bool m_holdLoads = false;
    // init increments this before each test, so the first test runs as user 101 and each later one
    // as a new user.
    qint64 m_userId = 100;

    QWidget *window() { return m_window.get(); }

    // Adding the home as a child screen is what starts its first list request. Tests wait on its
    // item count right after.
    ZDRPracticeHomeViewController *showHome()
    {
        auto *home = new ZDRPracticeHomeViewController;
        ZDRPracticeScreen::addChildScreen(window(), home);
        return home;
    }

    // A new practice of point 101 (three questions: right answers B, C, AC) opened from the home.
    ZDRPracticeDetailViewController *openPractice(ZDRPracticeHomeViewController *home, quint64 point = 101)
    {
        // The knowledge name becomes the practice title; submittingAsksOnlyWithUnansweredQuestions
        // checks it on the result screen.
        ZDRReoprtKnowledgeModel k;
        k.setKnowledge_id(point);
        k.setName(u"一元一次方程"_s);
        home->showPracticeDetial(k);
        // Null if the home refused to open a practice, for example while another child screen is
        // showing.
        auto *detail = childScreen<ZDRPracticeDetailViewController>(home);
        if (detail)
            [&] { QTRY_VERIFY(detail->practice_id() != 0); }();
        return detail;
    }

    // Keeps only the initialisation calls. Other scripts the screen runs on the page are ignored.
    QStringList initCalls() const
    {
        QStringList out;
        for (const QString &s : m_scripts)
            if (s.contains(u"zdrPracticeInit"_s))
                out.append(s);
        return out;
    }

private slots:
    // Runs once for the whole run. It installs an in-memory secret store, a user id that follows
    // m_userId, and a factory that gives every detail screen a RecordingHost tied to this test's
    // lists.
    void initTestCase()
    {
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
        ZDRAppUtils::setCurrentUserIdProvider([this] { return m_userId; });
        // Each screen gets its own host, but all hosts share the same lists and hold flag through
        // the captured test object.
        ZDRPracticeDetailViewController::setPageHostFactoryForTesting([this](ZDRPracticeDetailViewController *d) {
            return std::make_unique<RecordingHost>(&m_scripts, &m_urls, &m_holdLoads, d);
        });
    }
    void init()
    {
        ++m_userId; // every test on its own table of the local store
        // The login manager installs its own provider when it is first used.
        ZDRAppUtils::setCurrentUserIdProvider([this] { return m_userId; });
        m_scripts.clear();
        m_urls.clear();
        m_holdLoads = false;
        // A new service per test, so routes and scripts set by one test never reach the next.
        // listen failing fails the test at once.
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->listen());
        // Registers the default replies; individual tests then replace endpoints with route or
        // script.
        devservice::registerAllEndpoints(*m_service);
        // Points the application at this test's service, and is set before the networking manager
        // below is created.
        qputenv("ZDR_SERVICE_URL", m_service->baseUrl().toString().toUtf8());
        // A fresh networking manager with a fake reachability for every test; cleanup removes it
        // again.
        ZDRNetworkingManager::setInstanceForTesting(
            std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>()));
        // Removing the stored grade and subject makes the home start on its default choice, which
        // firstStartShowsTheDefaultChoiceAndItsFlatList checks.
        platform::Defaults::standard().remove(kLocalSelectedGradeKey);
        platform::Defaults::standard().remove(kLocalSelectedSubjectKey);
        // The window is shown and exposed before any screen is added, so visibility checks in
        // childScreen and the tests hold.
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 620);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // The window goes first, so screens are deleted while the networking manager and service they
    // talk to still exist. The service goes after the manager, and the variable last.
    void cleanup()
    {
        m_window.reset();
        ZDRNetworkingManager::setInstanceForTesting(nullptr);
        m_service.reset();
        qunsetenv("ZDR_SERVICE_URL");
    }

    // ---- Practice home

    void firstStartShowsTheDefaultChoiceAndItsFlatList()
    {
        auto *home = showHome();
        QCOMPARE(home->gradeButton()->text(), u"     初中 数学"_s);
        // The list arrives asynchronously, hence the retrying compare. The default choice shows
        // five items in one flat section.
        QTRY_COMPARE(home->collectionView()->itemCount(0), 5);
        const auto requests = m_service->requestsTo(u"/wb/practice/knowledge_list"_s);
        QCOMPARE(requests.size(), 1);
        // The default subject goes to the service as "2". It is the flat list's endpoint, not the
        // grouped one, that is asked.
        QCOMPARE(requests.first().param(u"subject"_s), u"2"_s);
        // A flat list has no section header, and a list that arrived shows no empty view.
        QVERIFY(!home->collectionView()->headerAt(0));
        QVERIFY(!ZDRViewHelper::emptyView(home));
    }

    void aPrimaryGradeShowsChaptersWithGroupTitles()
    {
        // Replaces the grouped endpoint with two groups holding three chapters in all. The second
        // chapter has one child and the third has none.
        m_service->route("GET", u"/wb/practice/knowledge_list_v2"_s, [](const RecordedRequest &) {
            return devservice::objectEnvelope(0, QJsonDocument::fromJson(R"({"items":[
                {"name":"上学期","children":[{"id":1,"name":"第一章","children":[{"id":11,"name":"a"},{"id":12,"name":"b"}]},
                                          {"id":2,"name":"第二章","children":[{"id":21,"name":"c"}]}]},
                {"name":"下学期","children":[{"id":3,"name":"第三章"}]}]})")
                                                        .object());
        });
        auto *home = showHome();
        // One entry for the default flat list has to be on screen before the grade changes.
        QTRY_COMPARE(home->datas().size(), 1);
        home->didSelectedGrade(u"三年级"_s, u"英语"_s);
        QTRY_COMPARE(home->datas().size(), 5);
        const auto request = m_service->requestsTo(u"/wb/practice/knowledge_list_v2"_s).last();
        // The grade codes the service is asked for, sent as a JSON array in one parameter.
        QCOMPARE(request.param(u"grades"_s), u"[1008,1009]"_s);
        // The subject parameter is computed from the grade and subject names joined into one text.
        QCOMPARE(request.param(u"subject"_s), QString::number(ZDRAppUtils::numberOfPracticeGrade(u"三年级英语"_s)));
        QCOMPARE(platform::Defaults::standard().stringValue(kLocalSelectedGradeKey), u"三年级"_s);
        QCOMPARE(home->gradeButton()->text(), u"     三年级 英语"_s);

        // Section 0 holds a group title and section 1 the first chapter; both headers are asked
        // for by section index.
        auto *groupTitle = qobject_cast<ZDRPracticeKnowledgeHeaderView *>(home->collectionView()->headerAt(0));
        auto *chapter = qobject_cast<ZDRPracticeKnowledgeHeaderView *>(home->collectionView()->headerAt(1));
        QVERIFY(groupTitle && chapter);
        // A group title is 60 high, carries a tag, has no practice button and shows its title in
        // grey.
        QCOMPARE(groupTitle->height(), 60);
        QVERIFY(groupTitle->headerTag());
        QVERIFY(groupTitle->practiceButton()->isHidden());
        QCOMPARE(groupTitle->titleButton()->titleColor(), QColor(0x99, 0x99, 0x99));
        // A chapter header has a practice button, and the model behind it has the chapter's id.
        // The open-chapter image marks it as expandable.
        QVERIFY(!chapter->practiceButton()->isHidden());
        QCOMPARE(chapter->titleButton()->text(), u"第一章"_s);
        QCOMPARE(chapter->model()->knowledge_id(), 1u);
        QCOMPARE(chapter->titleButton()->imageName(), u"zdr_practice_knowlege_btn_open"_s);
        // An empty grade or subject changes nothing.
        home->didSelectedGrade(QString(), u"数学"_s);
        QCOMPARE(home->selectedGrade(), u"三年级"_s);
    }

    void theAccordionOpensOneChapterAtATime()
    {
        // One group with three chapters; the third has no children, so its header shows the
        // "clear" image instead of an open or closed one.
        m_service->route("GET", u"/wb/practice/knowledge_list_v2"_s, [](const RecordedRequest &) {
            return devservice::objectEnvelope(0, QJsonDocument::fromJson(R"({"items":[{"name":"g","children":[
                {"id":1,"name":"一","children":[{"id":11,"name":"a"}]},{"id":2,"name":"二","children":[{"id":21,"name":"b"}]},
                {"id":3,"name":"三"}]}]})").object());
        });
        // A stored primary grade makes the home ask the grouped endpoint from the start.
        platform::Defaults::standard().setString(kLocalSelectedGradeKey, u"一年级"_s);
        auto *home = showHome();
        QTRY_COMPARE(home->datas().size(), 3);
        // The first section starts open, showing its single child.
        QCOMPARE(home->currentSection(), 0);
        QCOMPARE(home->collectionView()->itemCount(0), 1);
        auto header = [&](int s) {
            return qobject_cast<ZDRPracticeKnowledgeHeaderView *>(home->collectionView()->headerAt(s));
        };
        QCOMPARE(header(0)->titleButton()->imageName(), u"zdr_practice_knowlege_btn_shutdown"_s);
        QCOMPARE(header(2)->titleButton()->imageName(), u"zdr_practice_knowlege_btn_clear"_s);
        // Clicking the open chapter closes it: currentSection becomes -1 and section 0 shows no
        // items.
        header(0)->titleButton()->click();
        QCOMPARE(home->currentSection(), -1);
        QCOMPARE(home->collectionView()->itemCount(0), 0);
        // Opening another chapter moves currentSection there and leaves section 0 closed: only one
        // section has items at a time.
        header(1)->titleButton()->click();
        QCOMPARE(home->currentSection(), 1);
        QCOMPARE(home->collectionView()->itemCount(0), 0);
        QCOMPARE(home->collectionView()->itemCount(1), 1);
        // The header after an open section from the second on draws the joining side lines.
        QVERIFY(header(2)->showTopLine());
        QVERIFY(!header(1)->showTopLine());
    }

    // Every refusal is a failure: a toast says what went wrong and the list stays on screen.
    void aListFailureKeepsTheList_data()
    {
        // kind chooses the failure: 0 drops the connection, 1 and 2 send status 7 with and without
        // a message, 3 sends JSON without the envelope, 4 an HTML 500 page, and 5 unparsable JSON.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no reply") << 0 << u"请求失败"_s;
        QTest::newRow("status with msg") << 1 << u"暂停服务"_s;
        QTest::newRow("status without msg") << 2 << u"不是免费视频"_s;
        QTest::newRow("no meta") << 3 << u"请求失败"_s;
        QTest::newRow("an HTML error page") << 4 << u"服务器异常"_s;
        QTest::newRow("broken JSON") << 5 << u"服务器异常"_s;
    }
    void aListFailureKeepsTheList()
    {
        QFETCH(int, kind);
        QFETCH(QString, toast);
        auto *home = showHome();
        QTRY_COMPARE(home->collectionView()->itemCount(0), 5);
        // Clears the shared toast label, so the retrying compare below can only match a toast
        // raised by this reload.
        ZDRToastView::shareZDRToastView()->titleLabel()->clear();
        const QString path = u"/wb/practice/knowledge_list"_s;
        if (kind == 0) {
            m_service->script(path, devservice::Script::resetConnection());
        } else if (kind == 4) {
            m_service->script(path, devservice::Script::html(500));
        } else if (kind == 5) {
            m_service->script(path, devservice::Script::badJson());
        } else {
            m_service->route("GET", path, [kind](const RecordedRequest &) {
                if (kind == 1)
                    return devservice::objectEnvelope(7, QJsonValue(QJsonValue::Undefined), u"暂停服务"_s);
                if (kind == 2)
                    return devservice::objectEnvelope(7);
                // kind 3: a reply that carries data but none of the envelope fields the other
                // replies have.
                return devservice::Reply::json(QJsonObject{{u"data"_s, QJsonObject{{u"items"_s, QJsonArray()}}}});
            });
        }
        // An explicit reload after the first list has arrived, so there is a list to keep.
        home->loadListDatas();
        QTRY_COMPARE(ZDRToastView::shareZDRToastView()->titleLabel()->text(), toast);
        // After the failure the earlier single flat entry and its five items are unchanged, and no
        // empty view took their place.
        QCOMPARE(home->datas().size(), 1);
        QCOMPARE(home->collectionView()->itemCount(0), 5);
        QVERIFY(!ZDRViewHelper::emptyView(home));
    }

    // A first list that fails leaves no list to keep: the failure stays in its place, in the
    // application's words, until a list arrives.
    void aFirstListFailureStaysOnScreen_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("no reply") << 0 << u"请求失败"_s;
        QTest::newRow("an HTML error page") << 4 << u"服务器异常"_s;
        QTest::newRow("broken JSON") << 5 << u"服务器异常"_s;
    }
    void aFirstListFailureStaysOnScreen()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        const QString path = u"/wb/practice/knowledge_list"_s;
        // The failure is scripted before the home is shown, so its very first request fails and
        // there is no earlier list.
        m_service->script(path, kind == 0   ? devservice::Script::resetConnection()
                                : kind == 4 ? devservice::Script::html(500)
                                            : devservice::Script::badJson());
        auto *home = showHome();
        QTRY_VERIFY(ZDRViewHelper::emptyView(home));
        QCOMPARE(ZDRViewHelper::emptyView(home)->titleLabel()->text(), text);
        QVERIFY(ZDRViewHelper::emptyView(home)->isVisible());
        // The failure text replaces the spinner: the loading indicator is hidden once the request
        // ended.
        QVERIFY(!home->loadingIndicator()->isVisible());
        // Removing the script restores the default endpoint. The reload then brings the five items
        // and takes the empty view away.
        m_service->clearScript(path);
        home->loadListDatas();
        QTRY_COMPARE(home->collectionView()->itemCount(0), 5);
        QVERIFY(!ZDRViewHelper::emptyView(home));
    }

    // A list the service is slow to send shows the spinner until it arrives.
    void aSlowListShowsTheSpinner()
    {
        // The list reply is held back 1500 ms, long enough to see the spinner.
        m_service->script(u"/wb/practice/knowledge_list"_s, devservice::Script::delay(1500));
        auto *home = showHome();
        QTRY_VERIFY(home->loadingIndicator()->isVisible() && home->loadingIndicator()->isAnimating());
        QCOMPARE(home->collectionView()->itemCount(0), 0);
        // The list area in home coordinates; the spinner must lie inside it.
        const QRect list(home->containerView()->mapTo(home, QPoint()), home->containerView()->size());
        QVERIFY(list.contains(home->loadingIndicator()->geometry()));
        // The longer timeout leaves room for the delayed reply.
        QTRY_COMPARE_WITH_TIMEOUT(home->collectionView()->itemCount(0), 5, 30000);
        QVERIFY(!home->loadingIndicator()->isVisible());
        QVERIFY(!home->loadingIndicator()->isAnimating());
    }

    void aPrimaryListWithoutGroupsShowsTheEmptyState()
    {
        m_service->route("GET", u"/wb/practice/knowledge_list_v2"_s, [](const RecordedRequest &) {
            // A grouped list with no groups at all; with a stored primary grade this is the first
            // list the home receives.
            return devservice::objectEnvelope(0, QJsonObject{{u"items"_s, QJsonArray()}});
        });
        platform::Defaults::standard().setString(kLocalSelectedGradeKey, u"一年级"_s);
        auto *home = showHome();
        QTRY_VERIFY(ZDRViewHelper::emptyView(home));
        QVERIFY(home->datas().isEmpty());
    }

    void withAChildScreenTheHomeDoesNothing()
    {
        auto *home = showHome();
        QTRY_COMPARE(home->collectionView()->itemCount(0), 5);
        // Opening the history adds a child screen. From then on the home's own controls are
        // disabled and its actions are ignored.
        home->historyButton()->click();
        QVERIFY(childScreen<ZDRPracticeHistoryViewController>(home));
        QVERIFY(!home->gradeButton()->isEnabled());
        QVERIFY(!home->historyButton()->isEnabled());
        // Asking for a practice from the first row while the history is open opens nothing.
        home->practiceButtonAction(home->datas().first().rows.first());
        QVERIFY(!childScreen<ZDRPracticeDetailViewController>(home));
        home->gradeButtonAction();
        QVERIFY(!home->gradePicker());
        // Leaving the history re-enables the grade button and makes the list selectable again.
        childScreen<ZDRPracticeHistoryViewController>(home)->backButtonAction();
        QVERIFY(home->gradeButton()->isEnabled());
        QVERIFY(home->collectionView()->isSelectable());
    }

    // ---- Grade and subject picker

    void thePickerMarksTheGradeAndReportsTheSubject()
    {
        auto *home = showHome();
        home->gradeButtonAction();
        // The picker exists only after gradeButtonAction; it is null otherwise, as
        // withAChildScreenTheHomeDoesNothing relies on.
        ZDRGradeSelectViewController *picker = home->gradePicker();
        QVERIFY(picker);
        // The picker is 233 by 432 and offers eight grades. With the default choice the seventh
        // grade (index 6) is marked, and none of its nine subjects is.
        QCOMPARE(picker->size(), QSize(233, 432));
        QCOMPARE(picker->grades().size(), 8);
        QVERIFY(picker->gradeCell(6)->isMarked());
        QCOMPARE(picker->subjectTableView()->rowCount(), 9);
        for (int r = 0; r < 9; ++r)
            QVERIFY(!picker->subjectCell(r)->isMarked());

        picker->gradeCell(4)->contentButton()->click(); // 五年级
        QCOMPARE(picker->subjects(), (QStringList{u"语文"_s, u"数学"_s, u"英语"_s}));
        QCOMPARE(picker->subjectTableView()->rowCount(), 3);
        QVERIFY(picker->gradeCell(4)->isMarked());
        QCOMPARE(home->selectedGrade(), u"初中"_s); // choosing a grade only marks it
        // The guard turns null when the picker is deleted, which shows it closed itself after the
        // choice.
        QPointer<ZDRGradeSelectViewController> guard(picker);
        // The third subject of the new grade is chosen. The home asks for that list, and only then
        // takes the new grade and subject.
        picker->subjectCell(2)->contentButton()->click();
        // The choice holds once its list arrived.
        QTRY_COMPARE(home->selectedGrade(), u"五年级"_s);
        QCOMPARE(home->selectedSubject(), u"英语"_s);
        QTRY_VERIFY(!guard);
    }

    // The picker is a popover of its own: a soft shadow around it over what lay beneath, and a
    // click on that shadow is a click outside, which closes it and reports nothing.
    void thePickerIsAPopoverWithAShadow()
    {
        auto *home = showHome();
        QTRY_COMPARE(home->collectionView()->itemCount(0), 5);
        home->gradeButtonAction();
        QPointer<ZDRGradeSelectViewController> picker = home->gradePicker();
        QVERIFY(picker);
        // The popover hosting the picker is looked up from the picker; the picker's top-level
        // window must be that popover.
        ZDRPopover *popover = ZDRPopover::of(picker);
        QVERIFY(popover);
        QCOMPARE(picker->window(), popover);
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        // The content's top-left corner is under the button's bottom-left corner.
        QCOMPARE(picker->mapToGlobal(QPoint(0, 0)),
                 home->gradeButton()->mapToGlobal(QPoint(0, home->gradeButton()->height())));
        // The content rectangle excludes the shadow margin around it and keeps the picker's own
        // size.
        const QRect content = popover->contentRect();
        QCOMPARE(content.size(), QSize(233, 432));
        // The nine subjects of 初中 fit: no scroller takes the column's width.
        QCOMPARE(picker->subjectTableView()->rowCount(), 9);
        // A scroll bar maximum of 0 means all nine rows fit without scrolling.
        QVERIFY(picker->subjectTableView()->verticalScrollBar()->maximum() == 0);

        // drawn is what the popover paints; beneath is the screen image it captured under itself,
        // used as the reference for the shadow.
        const QImage drawn = popover->grab().toImage();
        const QImage beneath = popover->backdrop().toImage();
        QVERIFY(!beneath.isNull());
        // Lightness is the grey value of one pixel, so shadow and fade are compared in the same
        // scale.
        auto lightness = [](const QImage &image, QPoint p) { return qGray(image.pixel(p)); };
        // Just below and just right of the content the shadow darkens what lay there...
        for (const QPoint p : {QPoint(content.center().x(), content.bottom() + 3),
                               QPoint(content.right() + 2, content.center().y())}) {
            // At 3 below and 2 to the right of the content, the drawn pixel must be more than 8
            // grey levels darker than what lay beneath.
            QVERIFY2(lightness(drawn, p) + 8 < lightness(beneath, p),
                     qPrintable(u"%1,%2: %3 over %4"_s.arg(p.x()).arg(p.y()).arg(lightness(drawn, p))
                                    .arg(lightness(beneath, p))));
        }
        // ...and fades out towards the popover's edges.
        const QPoint edge(content.center().x(), popover->height() - 1);
        // On the popover's bottom row the drawn pixel may differ from what lay beneath by at most
        // 3 grey levels.
        QVERIFY(qAbs(lightness(drawn, edge) - lightness(beneath, edge)) <= 3);

        const QString grade = home->selectedGrade();
        // The click lands 4 below the content, inside the shadow area of the popover rather than
        // on the picker.
        QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(content.center().x(), content.bottom() + 4));
        // The popover closes and the earlier grade stays selected.
        QTRY_VERIFY(!picker);
        QCOMPARE(home->selectedGrade(), grade);
    }

    // With the service down a new grade changes nothing: not the button, not the stored choice,
    // not the list, nor the grade codes a practice starts with. The change holds once its list
    // arrived.
    void aGradeChangeWaitsForItsList_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("toast");
        // The enum kinds are stored as int because the data column is int; the test casts them
        // back into a Script.
        QTest::newRow("dropped connection") << int(devservice::Script::Kind::ResetConnection) << u"请求失败"_s;
        QTest::newRow("server error") << int(devservice::Script::Kind::ServerError500) << u"服务器异常"_s;
    }
    void aGradeChangeWaitsForItsList()
    {
        QFETCH(int, kind);
        QFETCH(QString, toast);
        auto *home = showHome();
        QTRY_COMPARE(home->collectionView()->itemCount(0), 5);
        const QString v2 = u"/wb/practice/knowledge_list_v2"_s;
        // A Script built only from its kind, so the grouped endpoint fails the way this row asks.
        devservice::Script down;
        down.kind = devservice::Script::Kind(kind);
        m_service->script(v2, down);
        home->didSelectedGrade(u"三年级"_s, u"英语"_s);
        // Waits until the request has reached the service before checking the toast and the
        // unchanged state.
        QTRY_VERIFY(!m_service->requestsTo(v2).isEmpty());
        QTRY_COMPARE(ZDRToastView::shareZDRToastView()->titleLabel()->text(), toast);
        QCOMPARE(home->gradeButton()->text(), u"     初中 数学"_s);
        QCOMPARE(home->selectedGrade(), u"初中"_s);
        QCOMPARE(home->selectedSubject(), u"数学"_s);
        // The stored grade is still empty, as init left it: the failed change wrote nothing.
        QCOMPARE(platform::Defaults::standard().stringValue(kLocalSelectedGradeKey), QString());
        QCOMPARE(home->datas().size(), 1);
        QCOMPARE(home->collectionView()->itemCount(0), 5);
        QVERIFY(!home->isPrimary());

        // A practice opened after the failed change is fetched with the codes of the old grade and
        // subject, compared against the app's own code lookup.
        auto *detail = openPractice(home);
        QVERIFY(detail);
        const auto fetch = m_service->requestsTo(u"/wb/practice/detail"_s).last();
        QCOMPARE(fetch.param(u"grade"_s), QString::number(ZDRAppUtils::numberOfGrade(u"初中"_s)->toLongLong()));
        QCOMPARE(fetch.param(u"subject"_s), QString::number(ZDRAppUtils::numberOfSubject(u"数学"_s)->toLongLong()));
        detail->clearn();

        // With the script removed, the same grade change is answered and takes effect only after
        // the reply.
        m_service->clearScript(v2);
        home->didSelectedGrade(u"三年级"_s, u"英语"_s);
        QCOMPARE(home->gradeButton()->text(), u"     初中 数学"_s); // not before its list
        QTRY_COMPARE(home->gradeButton()->text(), u"     三年级 英语"_s);
        QCOMPARE(home->selectedGrade(), u"三年级"_s);
        QCOMPARE(platform::Defaults::standard().stringValue(kLocalSelectedGradeKey), u"三年级"_s);
        QCOMPARE(platform::Defaults::standard().stringValue(kLocalSelectedSubjectKey), u"英语"_s);
        QVERIFY(home->isPrimary());
    }

    // ---- Answering screen

    void theNavigationFollowsTheQuestion()
    {
        auto *home = showHome();
        auto *detail = openPractice(home);
        QVERIFY(detail);
        // The progress is read from the label's accessible name, as "location/count".
        QCOMPARE(detail->progressLabel()->accessibleName(), u"1/3"_s);
        // Waits until the page was asked for, either through a URL or an initialisation call.
        QTRY_VERIFY(!initCalls().isEmpty() || !m_urls.isEmpty());
        QCOMPARE(m_urls.last().path(), u"/web/fudao/pc/180118/exam.html"_s);
        // On the first question only the first-next button shows; the next and last buttons appear
        // from the second question on.
        QVERIFY(detail->firstNextButton()->isVisible());
        QVERIFY(!detail->nextButton()->isVisible());
        QVERIFY(!detail->lastButton()->isVisible());
        QCOMPARE(detail->firstNextButton()->text(), u"下一题"_s);

        // After the move, the page's initialisation call carries the second question of point 101,
        // which has id 10102 in the service's reply.
        detail->firstNextButton()->click();
        QTRY_COMPARE(detail->progressLabel()->accessibleName(), u"2/3"_s);
        QVERIFY(detail->nextButton()->isVisible() && detail->lastButton()->isVisible());
        QVERIFY(!detail->firstNextButton()->isVisible());
        QCOMPARE(initArgument(initCalls().last()).value("question_id"_L1).toInteger(), 10102);
        detail->nextButton()->click();
        QTRY_COMPARE(detail->progressLabel()->accessibleName(), u"3/3"_s);
        // On the last question the next button changes its text and submits instead of moving.
        QCOMPARE(detail->nextButton()->text(), u"提交"_s);
        QVERIFY(detail->nextButtonSubmits());

        // Out-of-range locations are clamped.
        detail->setLocation(10);
        // setLocation clamps to 1..count: with three questions, 10 becomes 3 and 0 becomes 1. The
        // page then shows the first question again.
        QCOMPARE(detail->location(), 3);
        detail->setLocation(0);
        QCOMPARE(detail->location(), 1);
        QTRY_COMPARE(detail->progressLabel()->accessibleName(), u"1/3"_s);
    }

    void aSingleQuestionSubmitsFromTheFirstButton()
    {
        auto *home = showHome();
        // Point 301 is answered with a single question, so the first question is also the last and
        // the first button submits.
        auto *detail = openPractice(home, 301);
        QVERIFY(detail);
        QTRY_COMPARE(detail->firstNextButton()->text(), u"提交"_s);
        QVERIFY(detail->firstNextButtonSubmits());
    }

    void reviewModeNeverSubmitsNorAsks()
    {
        // A screen in answer-showing mode built directly from local data: three questions, the
        // first answered, practice 88, opened on the last question.
        auto *detail = new ZDRPracticeDetailViewController;
        detail->setType(ZDRPracticeDetailViewController::kShowAnswer);
        detail->setPracticeInfo(infoWith(3, {{u"1"_s, u"A"_s}}, 88));
        detail->setLocation(3);
        ZDRPracticeScreen::addChildScreen(window(), detail);
        QTRY_COMPARE(detail->progressLabel()->accessibleName(), u"3/3"_s);
        QCOMPARE(detail->titleLabel()->text(), u"复习"_s);
        QCOMPARE(detail->backButton()->text(), u"    返回"_s);
        // In this mode the answer card button is hidden, and the next button keeps its moving
        // label even on the last question.
        QVERIFY(detail->answerCardButton()->isHidden());
        QCOMPARE(detail->nextButton()->text(), u"下一题"_s);
        // Clicking next on the last question leaves the location at 3: nothing moves and nothing
        // is submitted.
        detail->nextButton()->click();
        QCOMPARE(detail->location(), 3);
        QTRY_VERIFY(!initCalls().isEmpty());
        // The page is told to show the answers.
        QCOMPARE(initArgument(initCalls().last()).value("show_answer"_L1), QJsonValue(true));
        // Neither an answer nor quitting while reviewing a submitted practice stores anything.
        detail->shouldLoadNavigation(answerLink(u"{\"question_id\":\"2\",\"selected\":\"B\"}"_s));
        detail->savePractice();
        // Neither the answer link nor savePractice stored practice 88 as unfinished.
        QVERIFY(!ZDRDBManager::defaultManager()->isExitPracticeWithPracticeID(88));
        QPointer<ZDRPracticeDetailViewController> guard(detail);
        // Back closes the screen with no question asked.
        detail->backButton()->click();
        QTRY_VERIFY(!guard);
    }

    void answerLinksFillTheAnswerMap()
    {
        auto *home = showHome();
        auto *detail = openPractice(home);
        QVERIFY(detail);
        const QString page = u"http://127.0.0.1/web/fudao/pc/180118/exam.html"_s;
        // An ordinary page URL may load (true); a client link that is not an answer is refused and
        // records nothing.
        QVERIFY(detail->shouldLoadNavigation(QUrl(page)));
        QVERIFY(!detail->shouldLoadNavigation(QUrl(u"client://open_1v1course?param={}"_s)));
        QVERIFY(detail->viewModel()->userAnswers().isEmpty());

        // A percent-encoded link with the id as JSON text is stored under the id text "10102".
        QVERIFY(!detail->shouldLoadNavigation(
            answerLink(QString::fromLatin1(QUrl::toPercentEncoding(u"{\"question_id\":\"10102\",\"selected\":\"B\"}"_s)))));
        QCOMPARE(detail->viewModel()->userAnswers().value(u"10102"_s), u"B"_s);
        // A number works as well, and a later answer replaces the earlier one.
        QVERIFY(!detail->shouldLoadNavigation(answerLink(u"{\"question_id\":10102,\"selected\":\"C\"}"_s)));
        QCOMPARE(detail->viewModel()->userAnswers().value(u"10102"_s), u"C"_s);
        // Without readable parameters: no answer at all.
        QVERIFY(!detail->shouldLoadNavigation(answerLink(u"{broken"_s)));
        QCOMPARE(detail->viewModel()->userAnswers().keys(), QStringList{u"10102"_s});

        // The next initialisation call for that question carries the choice; a quote in it
        // reaches the page unchanged.
        QVERIFY(!detail->shouldLoadNavigation(
            answerLink(QString::fromLatin1(QUrl::toPercentEncoding(u"{\"question_id\":\"10102\",\"selected\":\"x');alert(1);//\"}"_s)))));
        // Moving to question 2 sends its initialisation call, which has to carry the stored
        // choice.
        detail->setLocation(2);
        QTRY_VERIFY(!initCalls().isEmpty()
                    && initArgument(initCalls().last()).value("question_id"_L1).toInteger() == 10102);
        const QJsonObject arg = initArgument(initCalls().last());
        // After initArgument undoes the script escaping and parses the JSON, the choice is back
        // exactly as given.
        QCOMPARE(arg.value("selected"_L1).toString(), u"x');alert(1);//"_s);
        QCOMPARE(arg.value("show_answer"_L1), QJsonValue(false));
        // The question markup reaches the page percent-encoded, so it starts with the encoded
        // "<p".
        QVERIFY(arg.value("question_html"_L1).toString().startsWith(u"%3Cp%3E"_s));
        // The quote is escaped inside the script text, so the raw choice never appears there as
        // written.
        QVERIFY(!initCalls().last().contains(u"x');"_s));
    }

    void submittingAsksOnlyWithUnansweredQuestions()
    {
        auto *home = showHome();
        auto *detail = openPractice(home);
        QVERIFY(detail);
        const quint64 practiceId = detail->practice_id();
        // Two of the three questions get answers; the third stays open, so submitting has to ask
        // first.
        detail->shouldLoadNavigation(answerLink(u"{\"question_id\":\"10101\",\"selected\":\"B\"}"_s));
        detail->shouldLoadNavigation(answerLink(u"{\"question_id\":\"10102\",\"selected\":\"A\"}"_s));
        QString title;
        QString filled;
        // The handler records the alert's title and its filled button, then presses Enter on the
        // focused widget or, failing that, on the alert.
        whenModalOpens([&](ZDRToastWindowController *w) {
            title = w->titleLabel()->text();
            filled = filledButton(w) ? filledButton(w)->text() : QString();
            // Enter at the prominent button keeps the practice open.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Return);
        });
        // The alert is handled before submitAction returns, so title and filled are already set
        // when it does.
        detail->submitAction();
        QCOMPARE(title, u"您还有未答的题\n确定要提交？"_s);
        QCOMPARE(filled, u"取消"_s);
        // Keeping the practice open sends nothing and leaves the screen free to submit again.
        QCOMPARE(m_service->requestsTo(u"/wb/practice/submit"_s).size(), 0);
        QVERIFY(!detail->isSubmitting());

        // storedOnQuit starts at -1, so an observer that never ran is told apart from one that
        // found nothing stored.
        int posted = 0;
        int storedOnQuit = -1;
        // The observer lives as long as this context object, which ends with the test function.
        QObject context;
        platform::NotificationCenter::defaultCenter().addObserver(
            kSubmitPracticeSuccessNotificationName, &context, [&](const QVariant &) {
                ++posted;
                // The screen has closed but is not deleted yet: a quit now must not store the
                // submitted practice as unfinished.
                QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection);
                storedOnQuit = ZDRDBManager::defaultManager()->isExitPracticeWithPracticeID(practiceId);
            });
        // With the third answer every question has one, so the next submission goes out without an
        // alert.
        detail->shouldLoadNavigation(answerLink(u"{\"question_id\":\"10103\",\"selected\":\"AC\"}"_s));
        QPointer<ZDRPracticeDetailViewController> guard(detail);
        detail->submitAction();
        // The screen marks itself as submitting as soon as the request is sent.
        QVERIFY(detail->isSubmitting());
        // After success the screen is deleted, and exactly one success notification was posted.
        QTRY_VERIFY(!guard);
        QCOMPARE(posted, 1);
        QCOMPARE(storedOnQuit, 0);
        const auto submit = m_service->requestsTo(u"/wb/practice/submit"_s);
        QCOMPARE(submit.size(), 1);
        QCOMPARE(submit.first().param(u"practice_id"_s), QString::number(practiceId));
        auto *result = childScreen<ZDRPracticeResultViewController>(home);
        QVERIFY(result);
        QCOMPARE(ZDRPracticeInfoEntry::title(result->practiceInfo()), u"一元一次方程"_s);
        // The answers B, A, AC against the right answers B, C, AC give questions 10101 and 10103
        // right and 10102 wrong: two right, one wrong.
        QCOMPARE(result->viewModel()->rightCount(), 2);
        QCOMPARE(result->viewModel()->wrongCount(), 1);
    }

    // While a submission runs nothing else goes out and nothing changes: a second click, an
    // answer link, back. A failed submission frees the screen again.
    void oneSubmissionAtATime_data()
    {
        QTest::addColumn<bool>("fromCard");
        QTest::newRow("answering screen") << false;
        QTest::newRow("answer card") << true;
    }
    void oneSubmissionAtATime()
    {
        QFETCH(bool, fromCard);
        auto *home = showHome();
        auto *detail = openPractice(home);
        QVERIFY(detail);
        // All three questions get their right answers, so no alert stands between a click and the
        // request.
        for (const auto &[id, choice] : {std::pair{u"10101"_s, u"B"_s}, {u"10102"_s, u"C"_s}, {u"10103"_s, u"AC"_s}})
            detail->shouldLoadNavigation(answerLink(answerParam(id, choice)));
        const QString submitPath = u"/wb/practice/submit"_s;
        ZDRAnswerCardViewController *card = nullptr;
        // Submits from the card when one is open, otherwise from the answering screen, so both
        // rows run the same steps.
        auto clickSubmit = [&] {
            if (card)
                card->submitButton()->click();
            else
                detail->submitAction();
        };
        if (fromCard) {
            detail->answerCardButtonAction();
            card = childScreen<ZDRAnswerCardViewController>(detail);
            QVERIFY(card);
        }

        // A refusal first: the error is shown, and the next click sends again.
        m_service->script(submitPath, devservice::Script::objectStatus(4));
        whenModalOpens([](ZDRToastWindowController *box) { firstButton(box)->click(); });
        clickSubmit();
        // The refusal frees the screen again after exactly one request.
        QTRY_VERIFY(!detail->isSubmitting());
        QCOMPARE(m_service->requestsTo(submitPath).size(), 1);

        // The reply is held back 150 ms, so the following clicks, back and answer all happen while
        // the request runs.
        m_service->script(submitPath, devservice::Script::delay(150));
        QPointer<ZDRPracticeDetailViewController> guard(detail);
        clickSubmit();
        QVERIFY(detail->isSubmitting());
        clickSubmit();
        detail->submitAction();
        detail->backButtonAction();
        detail->shouldLoadNavigation(answerLink(answerParam(u"10101"_s, u"D"_s)));
        // The answer link sent during the submission left the first answer at B.
        QCOMPARE(detail->viewModel()->userAnswers().value(u"10101"_s), u"B"_s);
        QTRY_VERIFY(!guard);
        // Two requests in all: the refused one and the one that succeeded; the clicks made in
        // between sent nothing.
        QCOMPARE(m_service->requestsTo(submitPath).size(), 2);
        auto *result = childScreen<ZDRPracticeResultViewController>(home);
        QVERIFY(result);
        QCOMPARE(result->viewModel()->rightCount(), 3);
    }

    // Links that answer no question of this practice never count toward "all answered".
    void strayLinksLeaveQuestionsOpen_data()
    {
        // param is the text after param=; an empty value stands for a link with no parameters at
        // all.
        QTest::addColumn<QString>("param");
        QTest::newRow("no parameters") << QString();
        QTest::newRow("bad json") << u"{broken"_s;
        QTest::newRow("foreign question") << answerParam(u"42"_s, u"A"_s);
        // The id as JSON text with a leading space inside the quotes.
        QTest::newRow("padded id text") << answerParam(u"\" 10101\""_s, u"A"_s);
        QTest::newRow("no question id") << QString::fromLatin1(QUrl::toPercentEncoding(u"{\"selected\":\"A\"}"_s));
    }
    void strayLinksLeaveQuestionsOpen()
    {
        QFETCH(QString, param);
        auto *home = showHome();
        auto *detail = openPractice(home);
        QVERIFY(detail);
        detail->shouldLoadNavigation(answerLink(answerParam(u"10101"_s, u"B"_s)));
        // The second answer uses the id as JSON text instead of a number.
        detail->shouldLoadNavigation(answerLink(answerParam(u"\"10102\""_s, u"C"_s)));
        const QUrl stray = param.isEmpty() ? QUrl(u"client://zdr_report_practice_choosing_answers"_s) : answerLink(param);
        QVERIFY(!detail->shouldLoadNavigation(stray));
        // Only the two questions answered have entries (a padded id is the same question).
        QCOMPARE(detail->viewModel()->userAnswers().keys(), (QStringList{u"10101"_s, u"10102"_s}));

        QString title;
        // The handler records the title and cancels, so nothing is sent.
        whenModalOpens([&](ZDRToastWindowController *w) {
            title = w->titleLabel()->text();
            w->cancelButton()->click();
        });
        // Question 10103 still has no entry, so submitting asks.
        detail->submitAction();
        QCOMPARE(title, u"您还有未答的题\n确定要提交？"_s);
        QCOMPARE(m_service->requestsTo(u"/wb/practice/submit"_s).size(), 0);
    }

    // Nothing is submitted without questions, whichever way the practice came to have none.
    void aPracticeWithoutQuestionsIsNeverSubmitted_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("before the fetch answered") << u"pending"_s;
        QTest::newRow("after the fetch failed") << u"failed"_s;
        QTest::newRow("no questions") << u"empty"_s;
    }
    void aPracticeWithoutQuestionsIsNeverSubmitted()
    {
        QFETCH(QString, state);
        const QString detailPath = u"/wb/practice/detail"_s;
        // A reply held for 60 s stays pending for the rest of the test.
        if (state == u"pending"_s)
            m_service->script(detailPath, devservice::Script::delay(60000));
        else if (state == u"failed"_s)
            m_service->script(detailPath, devservice::Script::objectStatus(4));
        auto *home = showHome();
        ZDRReoprtKnowledgeModel k;
        // Point 999 is answered with a practice without questions; the other states fetch point
        // 101.
        k.setKnowledge_id(state == u"empty"_s ? 999 : 101);
        bool errorShown = false;
        // The handler is set before the practice opens, so the error alert of the failed fetch is
        // recorded and closed.
        if (state == u"failed"_s)
            whenModalOpens([&](ZDRToastWindowController *box) {
                errorShown = true;
                firstButton(box)->click();
            });
        home->showPracticeDetial(k);
        auto *detail = childScreen<ZDRPracticeDetailViewController>(home);
        QVERIFY(detail);
        // Exactly one detail request has gone out, whichever state the fetch ended in.
        QTRY_COMPARE(m_service->requestsTo(detailPath).size(), 1);
        if (state == u"failed"_s)
            QTRY_VERIFY(errorShown);
        if (state == u"empty"_s)
            QTRY_VERIFY(ZDRViewHelper::emptyView(detail));

        // Without questions the screen opens no card; a card handed the empty practice anyway
        // submits nothing either.
        detail->answerCardButtonAction();
        QVERIFY(!childScreen<ZDRAnswerCardViewController>(detail));
        // A card built by hand with an empty practice and the screen as its delegate, added under
        // the screen.
        auto *card = new ZDRAnswerCardViewController;
        ZDRPracticeInfo info;
        ZDRPracticeInfoEntry::setQuestions(info, {});
        ZDRPracticeInfoEntry::setAnswers(info, {});
        card->setPracticeInfo(info);
        card->setDelegate(detail);
        ZDRPracticeScreen::addChildScreen(detail, card);
        QVERIFY(childScreen<ZDRAnswerCardViewController>(detail) == card);
        QCOMPARE(card->collectionView()->itemCount(0), 0);
        card->submitButton()->click();
        // The click neither starts a submission nor opens an alert.
        QVERIFY(!card->isSubmitting());
        QVERIFY(!QApplication::activeModalWidget());
        card->backButtonAction();
        detail->submitAction();
        QVERIFY(!detail->isSubmitting());
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(detail->isVisible());
        QCOMPARE(m_service->requestsTo(u"/wb/practice/submit"_s).size(), 0);
    }

    // Texts of the service are shown as they are: markup neither renders nor makes links.
    void serviceTextsShowAsPlainText()
    {
        // Markup with a link, which would render and become clickable if shown as rich text.
        const QString markup = u"<a href=\"http://example.invalid/\">点我</a>"_s;
        ZDRPracticeKnowledgeCell cell;
        ZDRReoprtKnowledgeModel k;
        k.setName(markup);
        cell.setEntity(k);
        // The label keeps the markup as its text and is set to plain text.
        QCOMPARE(cell.titleLabel()->text(), markup);
        QCOMPARE(cell.titleLabel()->textFormat(), Qt::PlainText);

        ZDRPracticeHistoryDoneCell row;
        ZDRPracticeHistoryItemModel item;
        item.setTitle(markup);
        item.setPoint(markup);
        // The history row is handed the markup as both title and point; its knowledge label is
        // plain text.
        row.setEntity(item);
        QCOMPARE(row.knowledgeLabel()->textFormat(), Qt::PlainText);
        ZDRPracticeHistoryDoneHeaderView header;
        header.updateTitle(u"2020年2月"_s, markup);
        QCOMPARE(header.titleLabel()->text(), markup);
        QCOMPARE(header.titleLabel()->textFormat(), Qt::PlainText);

        // An answer-showing screen titled with the markup; its title label is plain text.
        auto *detail = new ZDRPracticeDetailViewController;
        detail->setType(ZDRPracticeDetailViewController::kShowAnswer);
        ZDRPracticeInfo info = infoWith(1, {});
        ZDRPracticeInfoEntry::setTitle(info, markup);
        detail->setPracticeInfo(info);
        ZDRPracticeScreen::addChildScreen(window(), detail);
        QCOMPARE(detail->titleLabel()->text(), markup);
        QCOMPARE(detail->titleLabel()->textFormat(), Qt::PlainText);
        // The alert and the confirm path each open an alert. The handler finds the label holding
        // the markup, records its format and closes the alert.
        for (bool confirm : {false, true}) {
            QString shown;
            // Starts as rich text, so an alert without the markup label fails the format check.
            Qt::TextFormat format = Qt::RichText;
            whenModalOpens([&](ZDRToastWindowController *box) {
                for (QLabel *label : box->findChildren<QLabel *>())
                    if (label->text() == markup) {
                        shown = label->text();
                        format = label->textFormat();
                    }
                firstButton(box)->click();
            });
            if (confirm)
                detail->runJavaScriptConfirm(markup);
            else
                detail->runJavaScriptAlert(markup);
            QCOMPARE(shown, markup);
            QCOMPARE(format, Qt::PlainText);
        }
    }

    void leavingAsksOnlyAfterAnAnswerAndStoresOnce()
    {
        auto *home = showHome();
        auto *detail = openPractice(home);
        QVERIFY(detail);
        QPointer<ZDRPracticeDetailViewController> guard(detail);
        const quint64 unanswered = detail->practice_id();
        // Without an answer: closes at once and stores nothing.
        detail->backButton()->click();
        QTRY_VERIFY(!guard);
        QVERIFY(!ZDRDBManager::defaultManager()->isExitPracticeWithPracticeID(unanswered));

        detail = openPractice(home);
        guard = detail;
        const quint64 practiceId = detail->practice_id();
        // An answer makes back ask first. Cancelling keeps the screen open.
        detail->shouldLoadNavigation(answerLink(u"{\"question_id\":\"10101\",\"selected\":\"B\"}"_s));
        whenModalOpens([](ZDRToastWindowController *w) { w->cancelButton()->click(); });
        detail->backButton()->click();
        QVERIFY(guard);
        // Stored with its answer when it was given; "取消" leaves it so.
        QVERIFY(ZDRDBManager::defaultManager()->isExitPracticeWithPracticeID(practiceId));
        QString content;
        // Confirming the alert with its sure button closes the screen; the alert's content text is
        // checked on the way.
        whenModalOpens([&](ZDRToastWindowController *w) {
            content = w->contentLabel()->text();
            w->sureButton()->click();
        });
        detail->backButton()->click();
        QCOMPARE(content, u"退出后您可在【做题记录】里继续答题"_s);
        QTRY_VERIFY(!guard);
        QVERIFY(ZDRDBManager::defaultManager()->isExitPracticeWithPracticeID(practiceId));
        // The fetch callback runs before the fetch returns, so stored is set in time for the check
        // below.
        int stored = 0;
        ZDRDBManager::defaultManager()->fetchLocalPracticeRecord([&](const ZDRDBManager::Practices &p) {
            stored = int(p.size());
            // One stored practice with its three rows, and the first row carries the answer B.
            QCOMPARE(p.first().size(), 3);
            QCOMPARE(p.first().first().user_answer(), u"B"_s);
        });
        QCOMPARE(stored, 1);
    }

    void quittingStoresANewPracticeEvenWithoutAnswers()
    {
        auto *home = showHome();
        auto *detail = openPractice(home);
        QVERIFY(detail);
        const quint64 practiceId = detail->practice_id();
        // invokeMethod returns true once the signal is found and emitted; the new practice is
        // stored even without answers.
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        QVERIFY(ZDRDBManager::defaultManager()->isExitPracticeWithPracticeID(practiceId));
        // Stored already: not stored a second time.
        detail->savePractice();
        // Still three rows: savePractice added no second copy.
        ZDRDBManager::defaultManager()->fetchLocalPracticeRecord(
            [](const ZDRDBManager::Practices &p) { QCOMPARE(p.first().size(), 3); });

        // Logging out keeps the open practice the same way.
        auto *second = openPractice(home);
        // The second practice has a new id, so its storing is told apart from the first.
        QVERIFY(second && second->practice_id() != practiceId);
        ZDRLoginManager::shareZDRLoginManager()->logoutAccountWithCompletion({});
        QVERIFY(ZDRDBManager::defaultManager()->isExitPracticeWithPracticeID(second->practice_id()));
    }

    void anEmptyPracticeShowsTheEmptyState()
    {
        auto *home = showHome();
        ZDRReoprtKnowledgeModel k;
        k.setKnowledge_id(999);
        home->showPracticeDetial(k);
        auto *detail = childScreen<ZDRPracticeDetailViewController>(home);
        QVERIFY(detail);
        // Point 999 has no questions: the screen shows its empty view.
        QTRY_VERIFY(ZDRViewHelper::emptyView(detail));
        // The page container stays hidden, and no initialisation script exists for the page.
        QVERIFY(detail->containerView()->isHidden());
        QCOMPARE(detail->initialisationScript(), QString());
    }

    // Loading, a failed fetch and a practice without questions: the top bar and the button bar
    // stay where a practice with questions has them, the progress shows nothing and neither
    // the navigation nor the answer card does anything.
    void theBarsStayWithoutQuestions_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("loading") << 0;
        QTest::newRow("failed fetch") << 1;
        QTest::newRow("no questions") << 2;
    }
    void theBarsStayWithoutQuestions()
    {
        QFETCH(int, state);
        auto *home = showHome();
        // A widget's rectangle in the coordinates of its screen, so positions on two screens can
        // be compared.
        auto place = [](QWidget *screen, QWidget *w) { return QRect(w->mapTo(screen, QPoint()), w->size()); };
        auto *reference = openPractice(home);
        QVERIFY(reference);
        // The reference is a practice with questions, measured once its page container shows and
        // its progress has text.
        QTRY_VERIFY(reference->containerView()->isVisible() && reference->progressLabel()->text().size() > 0);
        const QRect back = place(reference, reference->backButton());
        const QRect card = place(reference, reference->answerCardButton());
        const QRect next = place(reference, reference->firstNextButton());

        const QString detailPath = u"/wb/practice/detail"_s;
        bool errorShown = false;
        // A reply held for ten minutes keeps the second fetch loading for the whole test.
        if (state == 0)
            m_service->script(detailPath, devservice::Script::delay(600000));
        if (state == 1) {
            // The fetch is refused with status 5. A timer checks every 5 ms for a modal alert,
            // records it, stops itself and closes the alert. It is parented to the window, which
            // cleanup deletes.
            m_service->script(detailPath, devservice::Script::objectStatus(5));
            auto *timer = new QTimer(window());
            timer->setInterval(5);
            connect(timer, &QTimer::timeout, timer, [timer, &errorShown] {
                if (auto *box = qobject_cast<ZDRToastWindowController *>(QApplication::activeModalWidget())) {
                    errorShown = true;
                    timer->stop();
                    firstButton(box)->click();
                }
            });
            timer->start();
        }
        ZDRReoprtKnowledgeModel k;
        k.setKnowledge_id(state == 2 ? 999 : 101);
        home->showPracticeDetial(k);
        auto *detail = childScreen<ZDRPracticeDetailViewController>(home);
        // The new screen is a different one from the still-open reference.
        QVERIFY(detail && detail != reference);
        if (state == 0)
            QTRY_COMPARE(m_service->requestsTo(detailPath).size(), 2);
        if (state == 1)
            QTRY_VERIFY(errorShown);
        if (state == 2)
            QTRY_VERIFY(ZDRViewHelper::emptyView(detail));
        QVERIFY(detail->containerView()->isHidden());
        // Retried because the layout may settle after the state change; from then on each bar
        // button must stand where the reference had it.
        QTRY_COMPARE(place(detail, detail->backButton()), back);
        QCOMPARE(place(detail, detail->answerCardButton()), card);
        QCOMPARE(place(detail, detail->firstNextButton()), next);
        QCOMPARE(detail->progressLabel()->text(), QString());

        // The number of initialisation calls so far, to show the actions below add none.
        const qsizetype calls = initCalls().size();
        // Both the direct actions and real mouse clicks are tried; the location stays 1 and no
        // card is added.
        detail->nextButtonAction();
        detail->answerCardButtonAction();
        QTest::mouseClick(detail->firstNextButton(), Qt::LeftButton);
        QTest::mouseClick(detail->answerCardButton(), Qt::LeftButton);
        QCOMPARE(detail->location(), 1);
        QVERIFY(!detail->findChild<ZDRAnswerCardViewController *>());
        QCOMPARE(initCalls().size(), calls);
        QCOMPARE(detail->progressLabel()->text(), QString());
    }

    // On resume and review the question reaches the page only once the page has loaded, and again
    // after every later load.
    void theQuestionWaitsForThePage()
    {
        // Loads are held, so the host never finishes a page load by itself.
        m_holdLoads = true;
        auto *detail = new ZDRPracticeDetailViewController;
        // An answer-showing screen with three questions in practice 66, opened on the second
        // question.
        detail->setType(ZDRPracticeDetailViewController::kShowAnswer);
        detail->setPracticeInfo(infoWith(3, {}, 66));
        detail->setLocation(2);
        ZDRPracticeScreen::addChildScreen(window(), detail);
        QTRY_COMPARE(detail->progressLabel()->accessibleName(), u"2/3"_s);
        detail->nextButton()->click();
        QTRY_COMPARE(detail->progressLabel()->accessibleName(), u"3/3"_s);
        // Moving to question 3 before any page load finished sent nothing to the page.
        QVERIFY(initCalls().isEmpty());

        // The first finished load sends exactly one call, for the question shown now: 3.
        detail->webViewDidFinishLoad();
        QCOMPARE(initCalls().size(), 1);
        QCOMPARE(initArgument(initCalls().last()).value("question_id"_L1).toInteger(), 3);
        // The page has now loaded once, so moving back sends question 2 without another finish
        // from the host.
        detail->lastButton()->click();
        QTRY_COMPARE(initCalls().size(), 2);
        QCOMPARE(initArgument(initCalls().last()).value("question_id"_L1).toInteger(), 2);
    }

    // Every answer goes into the store as it is given: the first one of a new practice stores the
    // practice with it (no leaving, quitting or logging out needed), the later ones set the stored
    // rows; leaving afterwards stores nothing a second time.
    void everyAnswerIsStoredAsItIsGiven()
    {
        // Any warning matching these patterns fails the test, as the store reports its failures
        // that way.
        QTest::failOnWarning(QRegularExpression(u"no such table|not stored"_s));
        auto *home = showHome();
        auto *detail = openPractice(home);
        QVERIFY(detail);
        const quint64 practiceId = detail->practice_id();
        // Flattens every stored row into (practice id, answer) pairs in the order the store
        // returns them.
        auto stored = [&] {
            QList<QPair<quint64, QString>> rows;
            ZDRDBManager::defaultManager()->fetchLocalPracticeRecord([&](const ZDRDBManager::Practices &p) {
                for (const auto &practice : p)
                    for (const auto &row : practice)
                        rows.append({row.practice_id(), row.user_answer()});
            });
            return rows;
        };
        // Three rows of this practice with no answers, the baseline the expected lists are built
        // from.
        const QList<QPair<quint64, QString>> none{{practiceId, QString()}, {practiceId, QString()},
                                                  {practiceId, QString()}};
        // Opening the practice stored nothing yet.
        QVERIFY(!ZDRDBManager::defaultManager()->isExitPracticeWithPracticeID(practiceId));

        // The first answer stores the whole practice: all three rows, the first holding B.
        detail->shouldLoadNavigation(answerLink(u"{\"question_id\":\"10101\",\"selected\":\"B\"}"_s));
        QList<QPair<quint64, QString>> expected = none;
        expected[0].second = u"B"_s;
        QCOMPARE(stored(), expected);
        detail->shouldLoadNavigation(answerLink(u"{\"question_id\":\"10103\",\"selected\":\"AC\"}"_s));
        // A later answer for question 10101 replaces B with C in its stored row.
        detail->shouldLoadNavigation(answerLink(u"{\"question_id\":\"10101\",\"selected\":\"C\"}"_s));
        expected[0].second = u"C"_s;
        expected[2].second = u"AC"_s;
        QCOMPARE(stored(), expected);

        QPointer<ZDRPracticeDetailViewController> guard(detail);
        // Confirming the exit closes the screen. The stored rows are still exactly the expected
        // three.
        whenModalOpens([](ZDRToastWindowController *w) { w->sureButton()->click(); });
        detail->backButton()->click();
        QTRY_VERIFY(!guard);
        QCOMPARE(stored(), expected);
    }

    // ---- Answer card

    void theCardMarksAnswersJumpsAndSubmits()
    {
        // A narrower window, so the card's twelve cells wrap into more than one row.
        m_window->resize(600, 500);
        auto *detail = new ZDRPracticeDetailViewController;
        // A resumed practice built from a fetched model: practice 4242, questions 1 to 12, each
        // with right answer A, opened on the first.
        detail->setType(ZDRPracticeDetailViewController::kResumed);
        ZDRReportPracticeModel practice;
        practice.setPractice_id(4242);
        for (int i = 1; i <= 12; ++i)
            practice.items().append(question(i, u"A"_s));
        detail->fetchDetailSuccess(practice);
        detail->setLocation(1);
        ZDRPracticeScreen::addChildScreen(window(), detail);
        for (int i = 1; i <= 12; ++i)
            detail->shouldLoadNavigation(
                answerLink(u"{\"question_id\":\"%1\",\"selected\":\"%2\"}"_s.arg(i).arg(i == 3 ? QString() : u"A"_s)));
        detail->answerCardButtonAction();
        auto *card = childScreen<ZDRAnswerCardViewController>(detail);
        QVERIFY(card);
        ZDRPracticeCollectionView *grid = card->collectionView();
        QCOMPARE(grid->itemCount(0), 12);
        // Rows of as many 60-point cells as fit between the 50-point insets, 10 apart.
        const int perRow = (grid->viewport()->width() - 100 + 10) / 70;
        // Worked example: a 500-wide viewport gives (500 - 100 + 10) / 70 = 5 cells per row, since
        // five cells need 5×60 + 4×10 = 340 of the 400 left between the insets.
        QVERIFY(perRow > 1 && perRow < 12);
        // The first cell sits at the insets (50, 50). The second is 50 + 60 + 10 = 120 across, and
        // the first cell of the second row is 120 down.
        QCOMPARE(grid->itemRect(0, 0).topLeft(), QPoint(50, 50));
        QCOMPARE(grid->itemRect(0, 1).x(), 120);
        QCOMPARE(grid->itemRect(0, perRow).topLeft(), QPoint(50, 120));
        auto cell = [&](int i) { return qobject_cast<ZDRPracticeResultCell *>(grid->itemAt(0, i)); };
        QCOMPARE(cell(0)->contentButton()->text(), u"1"_s);
        // Question 1's answer A matches its right answer, so the cell shows the right background.
        QCOMPARE(cell(0)->contentButton()->imageName(), u"zdr_practice_right_cell_bg"_s);
        // An empty answer shows as unanswered...
        QCOMPARE(cell(2)->contentButton()->imageName(), u"zdr_practice_default_cell_bg"_s);

        QPointer<ZDRAnswerCardViewController> guard(card);
        // Clicking the fifth cell closes the card and moves the screen to question 5.
        cell(4)->contentButton()->click();
        QTRY_VERIFY(!guard);
        QCOMPARE(detail->location(), 5);

        // ...but counts for the submit rule: every question has an entry, so no question is asked.
        detail->answerCardButtonAction();
        // A reopened card; a successful submit reply is routed before its submit button is
        // clicked.
        card = childScreen<ZDRAnswerCardViewController>(detail);
        m_service->route("POST", u"/wb/practice/submit"_s,
                         [](const RecordedRequest &) { return devservice::objectEnvelope(0, QJsonObject()); });
        QPointer<ZDRPracticeDetailViewController> detailGuard(detail);
        card->submitButton()->click();
        // The submission went out with no alert and closed the screen.
        QTRY_VERIFY(!detailGuard);
        QCOMPARE(m_service->requestsTo(u"/wb/practice/submit"_s).size(), 1);
    }

    // ---- Result screen

    void theResultShowsTheShareOfRightAndWrongAnswers()
    {
        ZDRPracticeAnswers answers;
        // Questions 1 to 7 are answered right. Question 8 answers "a" and question 9 answers "B",
        // so both are wrong, and question 10 stays unanswered.
        for (int i = 1; i <= 7; ++i)
            answers.insert(QString::number(i), u"A"_s);
        answers.insert(u"8"_s, u"a"_s); // differs only in case: wrong
        answers.insert(u"9"_s, u"B"_s);
        auto *result = new ZDRPracticeResultViewController;
        result->setPracticeInfo(infoWith(10, answers));
        ZDRPracticeScreen::addChildScreen(window(), result);
        QTRY_VERIFY(result->statistics());
        // Seven right of ten gives 7/10 × 360 = 252 degrees; two wrong give 2/10 × 360 = 72. The
        // unanswered question takes neither.
        QCOMPARE(result->statistics()->rightSweepDegrees(), 252.0);
        QCOMPARE(result->statistics()->wrongSweepDegrees(), 72.0);
        QCOMPARE(result->rightButton()->accessibleName(), u" 答对/7道"_s);
        QCOMPARE(result->wrongButton()->accessibleName(), u" 答错/2道"_s);
        // The ring's side is 60 percent of the statistics view's width, truncated to an integer.
        const int ringSide = int(result->statisticsView()->width() * 0.6);
        QCOMPARE(result->statistics()->size(), QSize(ringSide, ringSide));
        auto status = [&](int i) {
            return qobject_cast<ZDRPracticeResultCell *>(result->collectionView()->itemAt(0, i))->status();
        };
        // Cell index 7 is question 8 (wrong) and index 9 is question 10 (unanswered).
        QCOMPARE(status(0), quint64(ZDRPracticeResultCell::kRight));
        QCOMPARE(status(7), quint64(ZDRPracticeResultCell::kWrong));
        QCOMPARE(status(9), quint64(ZDRPracticeResultCell::kUnanswered));
        QCOMPARE(ZDRPracticeResultCell::imageNameForStatus(9), u"zdr_practice_default_cell_bg"_s);

        // Clicking the fifth result cell opens an answer-showing screen on question 5.
        qobject_cast<ZDRPracticeResultCell *>(result->collectionView()->itemAt(0, 4))->contentButton()->click();
        auto *detail = childScreen<ZDRPracticeDetailViewController>(result);
        QVERIFY(detail);
        QCOMPARE(detail->type(), quint64(ZDRPracticeDetailViewController::kShowAnswer));
        QCOMPARE(detail->location(), 5);
    }

    void aResultBySubmitIdWithoutQuestionsDrawsNothing()
    {
        // The wildcard route answers any submit id with no items.
        m_service->route("GET", u"/api/practice/result/*"_s, [](const RecordedRequest &) {
            return devservice::objectEnvelope(0, QJsonObject{{u"items"_s, QJsonArray()}});
        });
        auto *result = new ZDRPracticeResultViewController;
        // Without local practice info the screen fetches its result by submit id; the default
        // title is used when nothing else gives one.
        result->setSubmitID(31);
        result->setDefaultTitle(u"分数"_s);
        ZDRPracticeScreen::addChildScreen(window(), result);
        QTRY_VERIFY(result->statistics());
        // With no questions the sum is 0 and no sweep is drawn.
        QCOMPARE(result->statistics()->sum(), 0);
        QCOMPARE(result->statistics()->rightSweepDegrees(), 0.0);
        QCOMPARE(result->collectionView()->itemCount(0), 0);
        QCOMPARE(ZDRPracticeInfoEntry::title(result->practiceInfo()), u"分数"_s);
        QCOMPARE(m_service->requestsTo(u"/api/practice/result/31"_s).size(), 1);
    }

    // ---- Practice history

    void theDoneListPagesAndFiltersByMonth()
    {
        auto *history = new ZDRPracticeHistoryViewController;
        history->resize(1000, 620);
        ZDRPracticeScreen::addChildScreen(window(), history);
        // The history opens on the local undone list: the month button is hidden and the done list
        // is not asked for yet.
        QVERIFY(!history->showRemoteRecords());
        QVERIFY(history->monthButton()->isHidden());
        QCOMPARE(m_service->requestsTo(u"/wb/practice/record_list"_s).size(), 0);
        // Switching to the done list shows the month button and sends the first request, without a
        // submit_id.
        history->rightButton()->click();
        QVERIFY(history->monthButton()->isVisible());
        QTRY_VERIFY(!history->datas().isEmpty());
        QVERIFY(history->localCollectionView()->isHidden());
        auto requests = m_service->requestsTo(u"/wb/practice/record_list"_s);
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.first().param(u"submit_id"_s));

        // Scrolling to the last row asks for the next page after it.
        const quint64 last = history->datas().last().rows.last().knowledge_id();
        const int rows = [&] { int n = 0; for (const auto &s : history->datas()) n += int(s.rows.size()); return n; }();
        // The first page holds 100 rows across its months.
        QCOMPARE(rows, 100);
        history->collectionView()->verticalScrollBar()->setValue(history->collectionView()->verticalScrollBar()->maximum());
        QTRY_COMPARE(m_service->requestsTo(u"/wb/practice/record_list"_s).size(), 2);
        QCOMPARE(m_service->requestsTo(u"/wb/practice/record_list"_s).last().param(u"submit_id"_s),
                 QString::number(last));
        // Waits until the second page has been merged in.
        QTRY_VERIFY(!history->isRequsting());
        // The page's first month continues the last month on screen.
        QStringList names;
        for (const auto &s : history->datas())
            names.append(s.name);
        // removeDuplicates returns how many names it dropped. 0 means each month appears once, so
        // the page's first month joined the last one on screen.
        QCOMPARE(names.removeDuplicates(), 0);

        // Choosing February 2020 relabels the month button and starts a fresh list without
        // submit_id. It asks for 100 rows over the month's range from monthRange.
        history->didSelectedYear(u"2020"_s, u"2"_s);
        QCOMPARE(history->monthButton()->text(), u"   2020年 2月"_s);
        QTRY_COMPARE(m_service->requestsTo(u"/wb/practice/record_list"_s).size(), 3);
        const auto filtered = m_service->requestsTo(u"/wb/practice/record_list"_s).last();
        QCOMPARE(filtered.param(u"count"_s), u"100"_s);
        QVERIFY(!filtered.param(u"submit_id"_s));
        const auto [start, end] = ZDRPracticeHistoryViewModel::monthRange(u"2020"_s, u"2"_s);
        QCOMPARE(filtered.param(u"start_time"_s), QString::number(start));
        QCOMPARE(filtered.param(u"end_time"_s), QString::number(end));
        // Nothing in that month: the done list shows its empty state.
        QTRY_VERIFY(ZDRViewHelper::emptyView(history->collectionView()));
    }

    // A fresh list asked for while a request runs is fetched when that request ends.
    void aReloadDuringARequestRunsAfterIt_data()
    {
        QTest::addColumn<bool>("monthPicked");
        QTest::newRow("month picked") << true;
        QTest::newRow("practice submitted") << false;
    }
    void aReloadDuringARequestRunsAfterIt()
    {
        QFETCH(bool, monthPicked);
        const QString path = u"/wb/practice/record_list"_s;
        auto *history = new ZDRPracticeHistoryViewController;
        ZDRPracticeScreen::addChildScreen(window(), history);
        // In this row the month is chosen first, so the reload the notification triggers already
        // carries the month's range.
        if (!monthPicked)
            history->didSelectedYear(u"2020"_s, u"2"_s);
        QTRY_VERIFY(!history->isRequsting());
        const qsizetype before = m_service->requestsTo(path).size();
        // The next reply is held back 150 ms, so the reload below arrives while the request runs.
        m_service->script(path, devservice::Script::delay(150));
        // Starts a request with the current range, which is still running when the reload is asked
        // for.
        history->fetchRecord(false, history->start_time(), history->end_time());
        QVERIFY(history->isRequsting());
        if (monthPicked)
            history->didSelectedYear(u"2020"_s, u"2"_s);
        else
            platform::NotificationCenter::defaultCenter().post(kSubmitPracticeSuccessNotificationName);
        // Exactly two more requests: the running one and the reload it deferred.
        QTRY_COMPARE(m_service->requestsTo(path).size(), before + 2);
        QTRY_VERIFY(!history->isRequsting());
        const auto [start, end] = ZDRPracticeHistoryViewModel::monthRange(u"2020"_s, u"2"_s);
        const auto last = m_service->requestsTo(path).last();
        // The last request carries the month's range.
        QCOMPARE(last.param(u"start_time"_s), QString::number(start));
        QCOMPARE(last.param(u"end_time"_s), QString::number(end));
        // The list is the month's (nothing in it), not the one of the earlier request.
        QVERIFY(history->datas().isEmpty());
        // No further request followed the deferred one.
        QCOMPARE(m_service->requestsTo(path).size(), before + 2);
    }

    // A first load that fails leaves no blank list: behind the error alert, and after it, the
    // done list says it has nothing.
    void aFailedFirstLoadShowsTheEmptyState()
    {
        const QString path = u"/wb/practice/record_list"_s;
        // The done list's first request is refused with status 4.
        m_service->script(path, devservice::Script::objectStatus(4));
        auto *history = new ZDRPracticeHistoryViewController;
        ZDRPracticeScreen::addChildScreen(window(), history);
        bool emptyBehindAlert = false;
        bool closed = false;
        // The handler records whether the empty view already stood behind the alert, then closes
        // the alert.
        whenModalOpens([&](ZDRToastWindowController *box) {
            emptyBehindAlert = ZDRViewHelper::emptyView(history->collectionView()) != nullptr;
            firstButton(box)->click();
            closed = true;
        });
        history->rightButton()->click();
        QTRY_VERIFY(closed);
        QVERIFY(emptyBehindAlert);
        QTRY_VERIFY(!history->isRequsting());
        QVERIFY(history->datas().isEmpty());
        QVERIFY(ZDRViewHelper::emptyView(history->collectionView()));
    }

    void aChildScreenFreezesTheHistoryAndItsCloseRefreshesTheUndoneList()
    {
        // Two questions, 700 and 701, of practice 70. The store gets them with only question 700
        // answered.
        ZDRPracticeItems items;
        for (int i = 0; i < 2; ++i) {
            ZDRReportPracticeItemModel item = question(700 + i, u"A"_s);
            item.setPractice_id(70);
            item.setSubject(u"数学"_s);
            item.setPoint(u"分数的加减"_s);
            items.append(item);
        }
        QVERIFY(ZDRDBManager::defaultManager()->insertPractice(items, {{u"700"_s, u"A"_s}}));
        auto *history = new ZDRPracticeHistoryViewController;
        ZDRPracticeScreen::addChildScreen(window(), history);
        // One undone practice is listed.
        QCOMPARE(history->localDatas().size(), 1);
        auto *row = qobject_cast<ZDRPracticeHistoryDoneCell *>(history->localCollectionView()->itemAt(0, 0));
        QVERIFY(row);
        // The undone row offers to continue at question 2 and has no report button, no right count
        // and a bottom line.
        QCOMPARE(row->jiexiButton()->text(), u"继续做题"_s);
        QCOMPARE(row->countlabel()->text(), u"做到第2题"_s);
        QVERIFY(row->reportButton()->isHidden());
        QCOMPARE(row->rightLabel()->text(), QString());
        QVERIFY(row->isBottomLineVisible());

        // Continuing opens the practice on question 2 with the stored answer for 700 loaded.
        row->jiexiButton()->click();
        auto *detail = childScreen<ZDRPracticeDetailViewController>(history);
        QVERIFY(detail);
        QCOMPARE(detail->location(), 2);
        QCOMPARE(detail->viewModel()->userAnswers().value(u"700"_s), u"A"_s);
        // While the child is open the history ignores switching lists and opening the month
        // picker.
        QVERIFY(history->disableAction());
        history->rightButton()->click();
        QVERIFY(!history->showRemoteRecords());
        history->clickedMonthButton();
        QVERIFY(!history->monthPicker());

        // An answer in the resumed practice is written through to its stored rows; submitting
        // removes it, and the undone list follows when the child closes.
        detail->shouldLoadNavigation(answerLink(u"{\"question_id\":\"701\",\"selected\":\"A\"}"_s));
        ZDRDBManager::defaultManager()->fetchLocalPracticeRecord(
            [](const ZDRDBManager::Practices &p) { QCOMPARE(p.first().at(1).user_answer(), u"A"_s); });
        m_service->route("POST", u"/wb/practice/submit"_s,
                         [](const RecordedRequest &) { return devservice::objectEnvelope(0, QJsonObject()); });
        // A successful submission opens the result screen under the history and removes practice
        // 70 from the store.
        detail->submitAction();
        QTRY_VERIFY(childScreen<ZDRPracticeResultViewController>(history));
        QVERIFY(!ZDRDBManager::defaultManager()->isExitPracticeWithPracticeID(70));
        // The submission also reloads the done list.
        QTRY_COMPARE(m_service->requestsTo(u"/wb/practice/record_list"_s).size(), 1);
        // Closing the result re-enables the history; the undone list is reloaded empty and shows
        // its empty view.
        childScreen<ZDRPracticeResultViewController>(history)->backButtonAction();
        QTRY_VERIFY(!history->disableAction());
        QVERIFY(history->localDatas().isEmpty());
        QVERIFY(ZDRViewHelper::emptyView(history->localCollectionView()));
    }

    void aReusedRowLosesItsBottomLine()
    {
        ZDRPracticeCollectionView list;
        list.resize(800, 400);
        // One count per section: one section of two rows here.
        QList<int> rows{2};
        // The callbacks capture rows by reference, so each reloadData sees the counts current at
        // that time.
        list.numberOfSections = [&] { return int(rows.size()); };
        list.numberOfItems = [&](int s) { return rows.at(s); };
        list.itemSize = [](int, int) { return QSize(700, 40); };
        // A widget handed back for reuse is reset with prepareForReuse before its data is set;
        // otherwise a new cell is made.
        list.itemWidget = [&](int s, int i, QWidget *reused) -> QWidget * {
            auto *cell = qobject_cast<ZDRPracticeHistoryDoneCell *>(reused);
            if (cell)
                cell->prepareForReuse();
            else
                cell = new ZDRPracticeHistoryDoneCell;
            ZDRPracticeHistoryItemModel item;
            item.setTotal_count(5);
            item.setRight_count(3);
            item.setGrade(2);
            item.setSubject(2);
            item.setPoint(u"分数"_s);
            cell->setEntity(item);
            // Only the last row of the first section gets the bottom line, and only when there is
            // one section. With {2} row 1 gets it; with {3, 1} no row does.
            cell->setShowBottomLayer(s == 0 && i == rows.at(s) - 1 && rows.size() == 1);
            return cell;
        };
        list.reloadData();
        auto *second = qobject_cast<ZDRPracticeHistoryDoneCell *>(list.itemAt(0, 1));
        QVERIFY(second->isBottomLineVisible());
        // The labels come from the model: five done, three right, grade 2 shown as its grade name,
        // and the point.
        QCOMPARE(second->countlabel()->text(), u"做了5道"_s);
        QCOMPARE(second->rightLabel()->text(), u"做对3道"_s);
        QCOMPARE(second->gradeLabel()->text(), u"初中"_s);
        QCOMPARE(second->knowledgeLabel()->text(), u"分数"_s);
        QVERIFY(!second->reportButton()->isHidden());
        rows = {3, 1};
        list.reloadData();
        // The same widget now stands in the middle of its month.
        QCOMPARE(list.itemAt(0, 1), second);
        QVERIFY(!second->isBottomLineVisible());
        // The side lines and separators sit 20 inside the row, the dashes another 20 in.
        QCOMPARE(second->leftLineRect().x(), 20);
        QCOMPARE(second->dashLine().x1(), 40.0);
        // The bottom line ends 20 before the 700-wide row's right edge, at 680.
        QCOMPARE(second->bottomLine().x2(), 680.0);

        ZDRPracticeHistoryDoneHeaderView header;
        header.resize(800, 60);
        header.updateTitle(u"2020年2月"_s, u"本月共答3道题目，正确率50%"_s);
        QCOMPARE(header.monthButton()->text(), u"   2020年2月"_s);
        QCOMPARE(header.titleLabel()->text(), u"本月共答3道题目，正确率50%"_s);
        // The header's month button is placed 30 from the left.
        QCOMPARE(header.monthButton()->x(), 30);
    }

    // ---- Month picker

    void theMonthPickerShowsAndReportsTheChoice()
    {
        // Records the last year and month the month view reported.
        struct Delegate : QObject, ZDRMonthViewDelegate
        {
            QStringList got;
            void didSelectedYear(const QString &y, const QString &m) override { got = {y, m}; }
        } delegate;
        ZDRMonthView fresh;
        // A view with no year set shows the current year.
        QCOMPARE(fresh.titleLabel()->text(), u"%1 年"_s.arg(QDate::currentDate().year()));
        // The grid stands in the middle: as far from the left edge as from the right one, and
        // every month inside the view.
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        // Months come in two rows of six, tags 1 to 6 and 7 to 12. The first and last of each row
        // must be inside the view and at most 1 pixel from centred.
        for (int row = 0; row < 2; ++row) {
            const QRect first = fresh.monthButton(row * 6 + 1)->geometry();
            const QRect last = fresh.monthButton(row * 6 + 6)->geometry();
            QVERIFY(first.left() > 0 && last.right() < fresh.width() - 1);
            QVERIFY2(qAbs(first.left() - (fresh.width() - 1 - last.right())) <= 1,
                     qPrintable(u"%1 left, %2 right"_s.arg(first.left()).arg(fresh.width() - 1 - last.right())));
        }
        fresh.hide();
        // With no month selected no month is marked.
        for (int tag = 1; tag <= 12; ++tag)
            QVERIFY(fresh.monthButton(tag)->imageName().isEmpty());

        ZDRMonthView picker;
        picker.setDelegate(&delegate);
        picker.setSelectedYear(u"2018"_s);
        picker.setSelectedMonth(u"3"_s);
        QCOMPARE(picker.titleLabel()->text(), u"2018 年"_s);
        // The selected month of the selected year is marked with the background image and white
        // text.
        QCOMPARE(picker.monthButton(3)->imageName(), u"zdr_practice_month_item_bg"_s);
        QCOMPARE(picker.monthButton(3)->titleColor(), QColor(Qt::white));
        // One year back the mark is gone, since it belongs to 2018, and nothing is reported.
        picker.lastYearButton()->click();
        QCOMPARE(picker.titleLabel()->text(), u"2017 年"_s);
        QVERIFY(picker.monthButton(3)->imageName().isEmpty());
        QVERIFY(delegate.got.isEmpty());
        // Twelve steps forward from 2017 give 2029.
        for (int i = 0; i < 12; ++i)
            picker.nextYearButton()->click();
        QCOMPARE(picker.selectedYear(), u"2029"_s);
        // Clicking a month reports the shown year and that month.
        picker.monthButton(11)->click();
        QCOMPARE(delegate.got, (QStringList{u"2029"_s, u"11"_s}));
    }
};

// Creates the application and runs every private slot. The moc include is needed because the
// Q_OBJECT class is defined in this file.
QTEST_MAIN(TestPracticeScreens)
#include "tst_practicescreens.moc"
