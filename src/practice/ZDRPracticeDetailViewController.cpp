#include "practice/ZDRPracticeDetailViewController.h"

#include "practice/ZDRAnswerCardViewController.h"
#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRReportPracticeDetailViewModel.h"
#include "practice/store/ZDRDBManager.h"
#include "base/ZDRLoginManager.h"
#include "base/ZDRPageBridge.h"
#include "base/ZDRViewControllerHelper.h"
#include "base/ZDRPageStateView.h"
#include "base/ZDRWebProfile.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRStringHelper.h"
#include "base/util/ZDRViewHelper.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace ZDRPracticeScreen;

namespace {

ZDRPracticeDetailViewController::PageHostFactory &pageHostFactory()
{
    static ZDRPracticeDetailViewController::PageHostFactory factory;
    return factory;
}

// The practice page's web page: it asks the screen about every navigation and answers the page's
// alert and confirm panels through it.
class PracticeWebPage : public QWebEnginePage
{
public:
    PracticeWebPage(QWebEngineProfile *profile, ZDRPracticeDetailViewController *screen, QObject *parent)
        : QWebEnginePage(profile, parent), m_screen(screen)
    {
        connect(this, &QWebEnginePage::loadFinished, this, [this] { m_leaving = false; });
    }
    void detach() { m_screen = nullptr; }
    // A finished load reaches the screen while it is attached; the page outlives the slot that
    // calls this, as the page is the connection's context.
    void notifyLoadFinished()
    {
        if (m_screen)
            m_screen->webViewDidFinishLoad();
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        Q_UNUSED(type);
        // Without a screen only the page's own kind of links may load; bridge links never do.
        if (!m_screen)
            return !ZDRPageBridge::isBridgeLink(url.toString(QUrl::FullyEncoded));
        // An answer counts only from the practice page itself, in its main frame: not from a frame
        // inside it, nor from a page it has led to (or is on its way to).
        const auto trusted = [](const QUrl &page) {
            return zdr::service::isSameOrigin(page, ZDRPracticeDetailViewController::practicePageUrl());
        };
        const bool bridge = ZDRPageBridge::isBridgeLink(url.toString(QUrl::FullyEncoded));
        if (bridge && !ZDRWebProfile::acceptsBridgeCall(url, isMainFrame, this->url(), m_leaving, trusted))
            return false;
        const bool go = m_screen->shouldLoadNavigation(url);
        if (go && !bridge && isMainFrame)
            m_leaving = !trusted(url);
        return go;
    }
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override
    {
        Q_UNUSED(securityOrigin);
        if (m_screen)
            m_screen->runJavaScriptAlert(msg);
    }
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override
    {
        Q_UNUSED(securityOrigin);
        return m_screen ? m_screen->runJavaScriptConfirm(msg) : false;
    }

private:
    QPointer<ZDRPracticeDetailViewController> m_screen;
    // The main frame is on its way to a page of another origin (ZDRWebProfile::acceptsBridgeCall).
    bool m_leaving = false;
};

class WebPageHost : public ZDRPracticePageHost
{
public:
    explicit WebPageHost(ZDRPracticeDetailViewController *screen)
    {
        // The profile first: it readies the web engine before any of its widgets exists.
        QWebEngineProfile *profile = ZDRWebProfile::shared();
        m_view = new QWebEngineView;
        m_view->setContextMenuPolicy(Qt::NoContextMenu);
        auto *page = new PracticeWebPage(profile, screen, m_view);
        m_page = page;
        m_view->setPage(page);
        // A page that fails or whose render process ends says so in its place, with "重新加载".
        ZDRPageStateView::attach(m_view, {});
        // The view (and with it the page) may outlive this host by a deferred delete: the slot
        // must touch nothing but the page.
        QObject::connect(page, &QWebEnginePage::loadFinished, page, [page](bool) { page->notifyLoadFinished(); });
    }
    ~WebPageHost() override
    {
        detach();
        if (m_view)
            m_view->deleteLater();
    }
    QWidget *view() override { return m_view; }
    void loadUrl(const QUrl &url) override
    {
        if (m_view)
            m_view->load(url);
    }
    void loadHtml(const QString &html) override
    {
        if (m_view)
            m_view->setHtml(html);
    }
    void evaluateJavaScript(const QString &script) override
    {
        if (m_page && !m_detached)
            m_page->runJavaScript(script);
    }
    void handOverLoginToken() override
    {
        if (!m_detached)
            ZDRWebProfile::handTokenToPage(m_page);
    }
    void detach() override
    {
        m_detached = true;
        if (m_page)
            static_cast<PracticeWebPage *>(m_page.data())->detach();
    }

private:
    QPointer<QWebEngineView> m_view;
    QPointer<QWebEnginePage> m_page;
    bool m_detached = false;
};

// Ids beyond the signed range cannot be a JSON integer; they go as decimal text.
QJsonValue idValue(quint64 id)
{
    if (id <= quint64(std::numeric_limits<qint64>::max()))
        return QJsonValue(qint64(id));
    return QJsonValue(QString::number(id));
}

} // namespace

void ZDRPracticeDetailViewController::setPageHostFactoryForTesting(PageHostFactory factory)
{
    pageHostFactory() = std::move(factory);
}

ZDRPracticeDetailViewController::ZDRPracticeDetailViewController(QWidget *parent) : ZDRPracticeViewController(parent)
{
    ZDRPracticeScreen::registerScreens();
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 0, 20, 20);
    root->setSpacing(0);

    auto *top = new QWidget(this);
    top->setFixedHeight(56);
    auto *topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    m_backButton = new QPushButton(u"    返回"_s, top);
    m_backButton->setFixedHeight(36);
    m_titleLabel = new QLabel(top);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setStyleSheet(u"color: #333333; font-size: 16px;"_s);
    // The knowledge point's name or the practice's title: the service's text, never markup.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_progressLabel = new QLabel(top);
    m_progressLabel->setTextFormat(Qt::RichText);
    m_answerCardButton = new QPushButton(u"答题卡"_s, top);
    m_answerCardButton->setFixedHeight(36);
    topLayout->addWidget(m_backButton);
    topLayout->addStretch();
    topLayout->addWidget(m_titleLabel);
    topLayout->addStretch();
    topLayout->addWidget(m_progressLabel);
    topLayout->addSpacing(16);
    topLayout->addWidget(m_answerCardButton);
    root->addWidget(top);

    m_containerView = new QWidget(this);
    // The page's place stays reserved while it is hidden (loading, a failed fetch, no questions),
    // so that the top bar and the button bar keep their places.
    QSizePolicy containerPolicy = m_containerView->sizePolicy();
    containerPolicy.setRetainSizeWhenHidden(true);
    m_containerView->setSizePolicy(containerPolicy);
    auto *containerLayout = new QVBoxLayout(m_containerView);
    containerLayout->setContentsMargins(1, 1, 1, 1);
    root->addWidget(m_containerView, 1);
    root->addSpacing(10);

    m_menuContainer = new QWidget(this);
    m_menuContainer->setFixedHeight(70);
    auto *menu = new QHBoxLayout(m_menuContainer);
    menu->addStretch();
    m_lastButton = new QPushButton(u"上一题"_s, m_menuContainer);
    m_firstNextButton = new QPushButton(u"下一题"_s, m_menuContainer);
    m_nextButton = new QPushButton(u"下一题"_s, m_menuContainer);
    for (QPushButton *b : {m_lastButton.data(), m_firstNextButton.data(), m_nextButton.data()}) {
        b->setFixedSize(120, 40);
        menu->addWidget(b);
    }
    menu->addStretch();
    root->addWidget(m_menuContainer);

    connect(m_backButton, &QPushButton::clicked, this, &ZDRPracticeDetailViewController::backButtonAction);
    connect(m_answerCardButton, &QPushButton::clicked, this, &ZDRPracticeDetailViewController::answerCardButtonAction);
    connect(m_lastButton, &QPushButton::clicked, this, &ZDRPracticeDetailViewController::lastButtonAction);
    connect(m_firstNextButton, &QPushButton::clicked, this, [this] {
        if (m_firstSubmits)
            submitAction();
        else
            nextButtonAction();
    });
    connect(m_nextButton, &QPushButton::clicked, this, [this] {
        if (m_nextSubmits)
            submitAction();
        else
            nextButtonAction();
    });
    m_nextButton->hide();
    m_lastButton->hide();

    // An unfinished practice is kept when the application quits or the pupil logs out, for as
    // long as the screen is open.
    m_quitConnection =
        connect(qApp, &QCoreApplication::aboutToQuit, this, &ZDRPracticeDetailViewController::savePractice);
    m_logoutConnection = connect(ZDRLoginManager::shareZDRLoginManager(), &ZDRLoginManager::loginStatusChanged,
                                 this, [this](quint64 status) {
                                     if (status == 2)
                                         savePractice();
                                 });
}

ZDRPracticeDetailViewController::~ZDRPracticeDetailViewController()
{
    m_fetchDetailDisposable.dispose();
    m_submitDisposable.dispose();
    if (m_pageHost)
        m_pageHost->detach();
}

ZDRReportPracticeDetailViewModel *ZDRPracticeDetailViewController::viewModel()
{
    if (!m_viewModel)
        m_viewModel = new ZDRReportPracticeDetailViewModel(this);
    return m_viewModel;
}

void ZDRPracticeDetailViewController::setPracticeInfo(const ZDRPracticeInfo &info)
{
    m_practiceInfo = info;
    viewModel()->setPracticeInfo(info);
    updateProgress();
}

void ZDRPracticeDetailViewController::setPractice_id(quint64 id)
{
    m_practiceId = id;
    ZDRPracticeInfoEntry::setPracticeId(viewModel()->practiceInfo(), id);
}

void ZDRPracticeDetailViewController::setLocation(qint64 location)
{
    const qsizetype count = viewModel()->datas().size();
    if (location <= 0)
        location = 1;
    else if (count > 0 && location > count)
        location = count;
    m_location = location;
    if (isViewLoaded())
        locationAnnounced(location);
}

void ZDRPracticeDetailViewController::locationAnnounced(qint64 location)
{
    if (location < 1 || location > viewModel()->datas().size())
        return;
    // Shown on a later turn of the loop, as the page expects one call per question change.
    QPointer<ZDRPracticeDetailViewController> self(this);
    QTimer::singleShot(0, this, [self, location] {
        if (self && !self->m_closed)
            self->showLocation(location);
    });
}

void ZDRPracticeDetailViewController::showLocation(qint64 location)
{
    Q_UNUSED(location);
    updateNavigationButtons();
    updateProgress();
    sendInitialisationCall();
}

void ZDRPracticeDetailViewController::viewDidLoad()
{
    setBackground(this, 0xFBFBFB);
    setBackground(m_containerView, 0xFFFFFF, 0xE1E1E1);
    setBackground(m_menuContainer, 0xFFFFFF, 0xE1E1E1);
    styleButton(m_backButton, 0x333333);
    styleButton(m_answerCardButton, 0x39B844);
    styleButton(m_firstNextButton, 0xFFFFFF, 0x39B844, std::nullopt, 4);
    styleButton(m_nextButton, 0xFFFFFF, 0x39B844, std::nullopt, 4);
    styleButton(m_lastButton, 0x39B844, 0xFFFFFF, 0x39B844, 4, 2);
    // Until questions arrive these buttons do nothing, and look so.
    for (QPushButton *b : {m_firstNextButton.data(), m_nextButton.data()})
        b->setStyleSheet(b->styleSheet() + u" QAbstractButton:disabled { background-color: #A8DDB0; }"_s);
    for (QPushButton *b : {m_lastButton.data(), m_answerCardButton.data()})
        b->setStyleSheet(b->styleSheet() + u" QAbstractButton:disabled { color: #B5B5B5; }"_s);

    m_titleLabel->setText(m_model.name());
    loadPracticePage();

    if (m_type == kResumed || m_type == kShowAnswer) {
        setPractice_id(viewModel()->practice_id());
        m_titleLabel->setText(ZDRPracticeInfoEntry::title(m_practiceInfo));
        m_backButton->setText(m_type == kResumed ? u"    答题记录"_s : u"    返回"_s);
        if (m_type == kShowAnswer)
            m_answerCardButton->hide();
    } else {
        setLocation(1);
        fetchDetail();
    }
    updateNavigationButtons();
    // The observations deliver the current values once when they are set up.
    updateProgress();
    locationAnnounced(m_location);
}

void ZDRPracticeDetailViewController::fetchDetail()
{
    m_containerView->hide();
    const auto grade = ZDRAppUtils::numberOfGrade(m_model.grade());
    const auto subject = ZDRAppUtils::numberOfSubject(m_model.subject());
    const QVariantMap parameters{
        {u"id_type"_s, m_idType},
        {u"point_id"_s, QVariant::fromValue(knowledge_id())},
        {u"grade"_s, grade ? grade->toLongLong() : 0},
        {u"subject"_s, subject ? subject->toLongLong() : 0},
    };
    QPointer<ZDRPracticeDetailViewController> self(this);
    m_fetchDetailDisposable = viewModel()->fetchPraticeDetail(parameters).subscribe(
        this,
        [self](const std::optional<ZDRReportPracticeModel> &practice) {
            if (!self)
                return;
            ZDRViewControllerHelper::dismissToastView(self);
            self->fetchDetailSuccess(practice);
        },
        [self](const ZDRError &error) {
            if (!self)
                return;
            ZDRViewControllerHelper::dismissToastView(self);
            ZDRViewControllerHelper::showError(self, error);
        });
    ZDRViewControllerHelper::showToastViewTitle(this, u"加载中..."_s);
}

void ZDRPracticeDetailViewController::fetchDetailSuccess(const std::optional<ZDRReportPracticeModel> &practice)
{
    if (practice && !practice->knowledge().isEmpty())
        ZDRPracticeInfoEntry::setTitle(m_practiceInfo, practice->knowledge());
    const quint64 id = practice ? practice->practice_id() : 0;
    setPractice_id(id);
    ZDRPracticeItems items;
    if (practice) {
        for (ZDRReportPracticeItemModel item : practice->items()) {
            if (!m_model.grade().isEmpty())
                item.setGrade(m_model.grade());
            if (!m_model.subject().isEmpty())
                item.setSubject(m_model.subject());
            if (!m_model.name().isEmpty())
                item.setPoint(m_model.name());
            item.setPractice_id(id);
            items.append(item);
        }
    }
    setQuestions(items);
    if (!items.isEmpty()) {
        updateNavigationButtons();
        ZDRViewHelper::hiddenEmptyView(this);
        if (isViewLoaded())
            loadPracticePage();
    } else {
        ZDRViewHelper::showEmptyWithTitle(this, u"暂时没有相关习题"_s);
    }
    if (m_type == kResumed) {
        for (const auto &item : std::as_const(items))
            if (!item.submit_answer().isEmpty())
                viewModel()->userAnswers().insert(QString::number(item.questionId()), item.submit_answer());
    }
}

void ZDRPracticeDetailViewController::setQuestions(const ZDRPracticeItems &items)
{
    viewModel()->setDatas(items);
    updateProgress();
}

void ZDRPracticeDetailViewController::updateProgress()
{
    // Without questions there is no position to show ("1/0" would be one).
    if (viewModel()->datas().isEmpty()) {
        m_progressLabel->clear();
        m_progressLabel->setAccessibleName(QString());
        return;
    }
    const QString current = QString::number(m_location);
    const QString rest = u"/%1"_s.arg(viewModel()->datas().size());
    m_progressLabel->setText(u"<span style=\"font-size: 20px; color: #6fb3ff;\">%1</span>"
                             u"<span style=\"font-size: 14px; color: #999999;\">%2</span>"_s.arg(current, rest));
    m_progressLabel->setAccessibleName(current + rest);
}

void ZDRPracticeDetailViewController::updateNavigationButtons()
{
    const qsizetype count = viewModel()->datas().size();
    // Until questions arrive there is nowhere to go and nothing to show on a card.
    const bool haveQuestions = count > 0;
    for (QPushButton *b : {m_firstNextButton.data(), m_nextButton.data(), m_lastButton.data(),
                           m_answerCardButton.data()})
        b->setEnabled(haveQuestions);
    const bool first = m_location <= 1;
    m_firstNextButton->setVisible(first);
    m_nextButton->setVisible(!first);
    m_lastButton->setVisible(!first);
    m_firstSubmits = false;
    m_nextSubmits = false;
    m_firstNextButton->setText(u"下一题"_s);
    if (m_location == count && count > 0 && m_type != kShowAnswer) {
        if (first) {
            m_firstNextButton->setText(u"提交"_s);
            m_firstSubmits = true;
        } else {
            m_nextButton->setText(u"提交"_s);
            m_nextSubmits = true;
        }
    } else {
        m_nextButton->setText(u"下一题"_s);
    }
}

QUrl ZDRPracticeDetailViewController::practicePageUrl()
{
    return QUrl(u"%1/web/fudao/pc/180118/exam.html"_s.arg(zdr::service::whiteboardHostURL()));
}

void ZDRPracticeDetailViewController::loadPracticePage()
{
    if (!m_pageHost) {
        m_pageHost = pageHostFactory() ? pageHostFactory()(this) : std::make_unique<WebPageHost>(this);
        if (QWidget *view = m_pageHost->view())
            m_containerView->layout()->addWidget(view);
    }
    m_containerView->show();
    m_pageLoaded = false;
    m_pageHost->loadUrl(practicePageUrl());
}

void ZDRPracticeDetailViewController::webViewDidFinishLoad()
{
    if (m_closed || !m_pageHost)
        return;
    m_pageLoaded = true;
    sendInitialisationCall();
    m_pageHost->handOverLoginToken();
}

QString ZDRPracticeDetailViewController::initialisationScript()
{
    const auto &items = viewModel()->datas();
    if (m_location < 1 || m_location > items.size())
        return {};
    const ZDRReportPracticeItemModel &item = items.at(m_location - 1);
    const QString key = QString::number(item.questionId());
    const QJsonObject o{
        {u"question_html"_s, ZDRStringHelper::URLEncodedString(item.question_html())},
        {u"option_html"_s, ZDRStringHelper::URLEncodedString(item.option_html())},
        {u"jieda"_s, ZDRStringHelper::URLEncodedString(item.jieda())},
        {u"knowledge_point"_s, ZDRStringHelper::URLEncodedString(item.knowledge_point())},
        {u"answer_option"_s, ZDRStringHelper::URLEncodedString(item.answer_option())},
        {u"show_answer"_s, m_type == kShowAnswer},
        {u"question_id"_s, idValue(item.questionId())},
        {u"selected"_s, viewModel()->userAnswers().value(key)},
    };
    // The JSON text reaches the page unchanged: it is escaped only for the string literal it
    // travels in, so an answer holding a quote cannot end the literal and run as script.
    const QString json = QString::fromUtf8(zdr::json::compact(o));
    return u"(function(){zdrPracticeInit('%1')}())"_s.arg(ZDRPageBridge::escapeForSingleQuotedString(json));
}

void ZDRPracticeDetailViewController::sendInitialisationCall()
{
    // A question handed over while the page still loads would meet no "zdrPracticeInit"; the
    // finished load sends the current one.
    if (!m_pageLoaded)
        return;
    const QString script = initialisationScript();
    if (!script.isEmpty() && m_pageHost)
        m_pageHost->evaluateJavaScript(script);
}

bool ZDRPracticeDetailViewController::shouldLoadNavigation(const QUrl &url)
{
    const auto call = ZDRPageBridge::bridgeCall(url);
    if (!call)
        return true;
    if (m_closed)
        return false;
    if (call->name.compare(QLatin1StringView(kAnswerHost), Qt::CaseInsensitive) == 0)
        handleAnswer(call->params);
    return false;
}

void ZDRPracticeDetailViewController::handleAnswer(const std::optional<QJsonObject> &params)
{
    // The answers sent are the answers shown: none change while a submission runs.
    if (isSubmitting() || !params)
        return;
    // Only an answer to a question of this practice counts, under the id's one decimal form;
    // anything else would make the all-answered rule pass with questions still open.
    const std::optional<quint64> id = zdr::json::toUInt64(params->value("question_id"_L1));
    if (!id || !hasQuestion(*id))
        return;
    const std::optional<QString> selected = zdr::json::toText(params->value("selected"_L1));
    viewModel()->userAnswers().insert(QString::number(*id), selected.value_or(QString()));
    // Every answer is in the store the moment it is given, so that a process that ends without
    // leaving the screen (killed, crashed, the machine switched off) loses none: a stored practice
    // takes the answer, a new one is stored with its answers so far. The store writes on its own
    // queue; the window does not wait for the disk. A submitted practice under review is never
    // stored anew: only a stored copy of it would follow the answer.
    if (m_practiceId != 0) {
        const bool mayStore = m_type != kShowAnswer;
        ZDRDBManager::defaultManager()->storeAnswerWithQuestionID(
            m_practiceId, *id, selected, mayStore ? viewModel()->datas() : ZDRPracticeItems(),
            mayStore ? viewModel()->userAnswers() : ZDRPracticeAnswers());
    }
}

bool ZDRPracticeDetailViewController::hasQuestion(quint64 questionId) const
{
    if (!m_viewModel)
        return false;
    const ZDRPracticeItems &items = m_viewModel->datas();
    return std::any_of(items.cbegin(), items.cend(),
                       [questionId](const ZDRReportPracticeItemModel &item) { return item.questionId() == questionId; });
}

bool ZDRPracticeDetailViewController::isSubmitting() const
{
    return m_submitting || (m_answerCard && m_answerCard->isSubmitting());
}

// "提示" with the page's text below it, in the application's own alert window; its labels show the
// text as it is (markup neither renders nor makes live links).
void ZDRPracticeDetailViewController::runJavaScriptAlert(const QString &message)
{
    ZDRViewControllerHelper::showModalAlertWithTitle(this, u"提示"_s, message, QString(), {u"确定"_s}, nullptr);
}

bool ZDRPracticeDetailViewController::runJavaScriptConfirm(const QString &message)
{
    // The screen may go while the alert runs its loop; the answer then stays "no".
    bool confirmed = false;
    ZDRViewControllerHelper::showModalAlertWithTitle(this, u"提示"_s, message, QString(), {u"确定"_s, u"取消"_s},
                                                     [&confirmed](QPushButton *, int tag) { confirmed = tag == 0; });
    return confirmed;
}

void ZDRPracticeDetailViewController::lastButtonAction()
{
    if (isSubmitting() || viewModel()->datas().isEmpty())
        return;
    setLocation(m_location - 1);
}

void ZDRPracticeDetailViewController::nextButtonAction()
{
    if (isSubmitting() || viewModel()->datas().isEmpty())
        return;
    setLocation(m_location + 1);
}

void ZDRPracticeDetailViewController::submitAction()
{
    // One submission at a time, and none of a practice without questions.
    if (m_closed || isSubmitting() || viewModel()->datas().isEmpty())
        return;
    QPointer<ZDRPracticeDetailViewController> self(this);
    submitAfterConfirming(this, everyQuestionAnswered(viewModel()->datas(), viewModel()->userAnswers()), [self] {
        if (self && !self->m_closed && !self->isSubmitting())
            self->submit();
    });
}

void ZDRPracticeDetailViewController::submit()
{
    m_submitting = true;
    QPointer<ZDRPracticeDetailViewController> self(this);
    submitPractice(
        this, viewModel(), m_submitDisposable, [self] { self->pushToResultVC(); },
        [self] { self->m_submitting = false; });
}

ZDRPracticeDetailViewControllerDelegate *ZDRPracticeDetailViewController::detailDelegate() const
{
    return dynamic_cast<ZDRPracticeDetailViewControllerDelegate *>(m_delegate.data());
}

void ZDRPracticeDetailViewController::pushToResultVC()
{
    ZDRDBManager::defaultManager()->removePracticeWithPracticeID(m_practiceId);
    if (auto *d = detailDelegate()) {
        ZDRPracticeInfo info;
        ZDRPracticeInfoEntry::setQuestions(info, viewModel()->datas());
        ZDRPracticeInfoEntry::setAnswers(info, viewModel()->userAnswers());
        ZDRPracticeInfoEntry::setTitle(info, m_model.name());
        const ZDRPracticeInfo &vmInfo = viewModel()->practiceInfo();
        for (auto it = vmInfo.cbegin(); it != vmInfo.cend(); ++it)
            info.insert(it.key(), it.value());
        for (auto it = m_practiceInfo.cbegin(); it != m_practiceInfo.cend(); ++it)
            info.insert(it.key(), it.value());
        d->practiceDetailSubmitSuccess(info);
    }
    clearn();
}

void ZDRPracticeDetailViewController::backButtonAction()
{
    // Leaving would drop the reply of a submission under way, whatever the service made of it.
    if (isSubmitting())
        return;
    const bool mayKeep = m_type == kNewPractice || m_type == kResumed;
    if (mayKeep && !viewModel()->datas().isEmpty() && !viewModel()->userAnswers().isEmpty()) {
        QPointer<ZDRPracticeDetailViewController> self(this);
        ZDRViewControllerHelper::showModalAlertWithTitle(this, u"确定退出答题?"_s,
                                                         u"退出后您可在【做题记录】里继续答题"_s, u"退出练习"_s,
                                                         {u"确定"_s, u"取消"_s}, [self](QPushButton *, int tag) {
                                                             if (!self || tag != 0)
                                                                 return;
                                                             self->savePractice();
                                                             self->clearn();
                                                         });
        return;
    }
    clearn();
}

void ZDRPracticeDetailViewController::savePractice()
{
    // A submitted practice under review is no unfinished one: storing it would offer it again
    // for answering.
    // A closed screen saves nothing: after a submission its practice is no unfinished one.
    if (m_closed || m_type == kShowAnswer || m_practiceId == 0)
        return;
    // A practice stored already (resumed, or stored with its first answer) keeps its rows, which
    // took every answer as it came.
    ZDRDBManager::defaultManager()->storePracticeUnlessStored(m_practiceId, viewModel()->datas(),
                                                              viewModel()->userAnswers());
}

void ZDRPracticeDetailViewController::answerCardButtonAction()
{
    if (isSubmitting() || viewModel()->datas().isEmpty())
        return;
    auto *card = qobject_cast<ZDRAnswerCardViewController *>(
        ZDRViewControllerHelper::addChildViewControllerWithName(this, u"ZDRAnswerCardViewController"_s));
    if (!card)
        return;
    ZDRPracticeInfo info;
    ZDRPracticeInfoEntry::setQuestions(info, viewModel()->datas());
    ZDRPracticeInfoEntry::setAnswers(info, viewModel()->userAnswers());
    const ZDRPracticeInfo &vmInfo = viewModel()->practiceInfo();
    for (auto it = vmInfo.cbegin(); it != vmInfo.cend(); ++it)
        info.insert(it.key(), it.value());
    card->setPracticeInfo(info);
    card->setDelegate(this);
    m_answerCard = card;
    addChildScreen(this, card);
}

void ZDRPracticeDetailViewController::didClickedAnswerdCardItem(qint64 number)
{
    if (isSubmitting())
        return;
    setLocation(number);
}

void ZDRPracticeDetailViewController::didSubmitAnswerdSuccess()
{
    pushToResultVC();
}

void ZDRPracticeDetailViewController::clearn()
{
    if (m_closed)
        return;
    m_closed = true;
    disconnect(m_quitConnection);
    disconnect(m_logoutConnection);
    if (m_pageHost) {
        m_pageHost->detach();
        m_pageHost->loadHtml(QString());
    }
    m_fetchDetailDisposable.dispose();
    m_submitDisposable.dispose();
    ZDRViewControllerHelper::dismissToastView(this);
    ZDRViewControllerHelper::dismissAlertView(this);
    removeFromParent(this);
}
