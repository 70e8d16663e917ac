#pragma once

// The answering screen: one question at a time, shown by the service's practice page in a web view.
// The screen hands the page each question through zdrPracticeInit(...) and learns the pupil's
// choice from "client://zdr_report_practice_choosing_answers" links. It owns the answers while it
// is open and puts each one into the local store as it is given (a new practice is stored with its
// first answer), stores an unfinished practice when the pupil leaves, quits or logs out, and
// submits.
//
// Modes (`type`): 0 new practice (fetches the questions of `model`), 1 answer review of a submitted
// practice, 2 a practice resumed from the local store.

#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRPracticeDelegates.h"
#include "practice/ZDRPracticeInfo.h"
#include "practice/ZDRReoprtKnowledgeModel.h"
#include "practice/ZDRReportPracticeModel.h"

#include "base/net/ZDRSignal.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include <QLabel>
#include <QPushButton>
#include "practice/ZDRReportPracticeDetailViewModel.h"

// What the screen needs of its web view; tests put a recording stand-in in place.
class ZDRPracticePageHost
{
public:
    virtual ~ZDRPracticePageHost() = default;
    // The view to show (null for a stand-in without one).
    virtual QWidget *view() = 0;
    virtual void loadUrl(const QUrl &url) = 0;
    virtual void loadHtml(const QString &html) = 0;
    virtual void evaluateJavaScript(const QString &script) = 0;
    // Writes the login token into the loaded page, if the page is one of the service's (a stand-in
    // without a page has nothing to write into).
    virtual void handOverLoginToken() {}
    // After this the host calls nothing back.
    virtual void detach() = 0;
};

class ZDRAnswerCardViewController;

class ZDRPracticeDetailViewController : public ZDRPracticeViewController, public ZDRAnswerCardViewControllerDelegate
{
    Q_OBJECT
public:
    enum Type : quint64 { kNewPractice = 0, kShowAnswer = 1, kResumed = 2 };
    static constexpr char kAnswerHost[] = "zdr_report_practice_choosing_answers";

    using PageHostFactory = std::function<std::unique_ptr<ZDRPracticePageHost>(ZDRPracticeDetailViewController *)>;
    // Tests: the page host of every screen made from now on (empty: the web view).
    static void setPageHostFactoryForTesting(PageHostFactory factory);

    explicit ZDRPracticeDetailViewController(QWidget *parent = nullptr);
    ~ZDRPracticeDetailViewController() override;

    // ---- Set-up by the opener, before the screen is shown
    quint64 type() const { return m_type; }
    void setType(quint64 type) { m_type = type; }
    const ZDRReoprtKnowledgeModel &model() const { return m_model; }
    void setModel(const ZDRReoprtKnowledgeModel &model) { m_model = model; }
    qint64 id_type() const { return m_idType; }
    void setId_type(qint64 v) { m_idType = v; }
    QObject *delegate() const { return m_delegate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    const ZDRPracticeInfo &practiceInfo() const { return m_practiceInfo; }
    // Also hands a copy to the view model, which takes the questions and answers from it.
    void setPracticeInfo(const ZDRPracticeInfo &info);
    quint64 practice_id() const { return m_practiceId; }
    // Also kept in the view model's practice info.
    void setPractice_id(quint64 id);

    quint64 knowledge_id() const { return m_model.knowledge_id(); }
    bool isShowAnswer() const { return m_type == kShowAnswer; }
    bool isHistory() const { return m_type == kResumed; }

    // The question shown, 1-based; clamped to the questions once there are any.
    qint64 location() const { return m_location; }
    void setLocation(qint64 location);

    ZDRReportPracticeDetailViewModel *viewModel();


    // ---- Operations
    void fetchDetailSuccess(const std::optional<ZDRReportPracticeModel> &practice);
    void savePractice();
    void lastButtonAction();
    void nextButtonAction();
    void submitAction();
    void answerCardButtonAction();
    void backButtonAction();
    // Closes the screen: the page goes blank, requests are dropped and the screen leaves its parent.
    void clearn();

    // ---- The page's side, called by the page host
    // Whether the web view may load `url`; "client://" links never load and may carry an answer.
    bool shouldLoadNavigation(const QUrl &url);
    void webViewDidFinishLoad();
    void runJavaScriptAlert(const QString &message);
    bool runJavaScriptConfirm(const QString &message);

    // ---- ZDRAnswerCardViewControllerDelegate
    void didClickedAnswerdCardItem(qint64 number) override;
    void didSubmitAnswerdSuccess() override;

    // The page's URL.
    static QUrl practicePageUrl();
    // The initialisation call for the current question; empty when the location is outside the
    // questions.
    QString initialisationScript();

    QWidget *containerView() const { return m_containerView; }
    QPushButton *backButton() const { return m_backButton; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *progressLabel() const { return m_progressLabel; }
    QPushButton *answerCardButton() const { return m_answerCardButton; }
    QPushButton *firstNextButton() const { return m_firstNextButton; }
    QPushButton *nextButton() const { return m_nextButton; }
    QPushButton *lastButton() const { return m_lastButton; }
    ZDRPracticePageHost *pageHost() const { return m_pageHost.get(); }
    // Which action the two forward buttons run now.
    bool firstNextButtonSubmits() const { return m_firstSubmits; }
    bool nextButtonSubmits() const { return m_nextSubmits; }
    // A submission of this practice runs, from this screen or from its answer card: the answers
    // are frozen and the buttons do nothing until it failed (on success the screen closes).
    bool isSubmitting() const;

private:
    void viewDidLoad() override;
    void fetchDetail();
    void setQuestions(const ZDRPracticeItems &items);
    void locationAnnounced(qint64 location);
    void showLocation(qint64 location);
    void updateNavigationButtons();
    void updateProgress();
    void loadPracticePage();
    void sendInitialisationCall();
    void handleAnswer(const std::optional<QJsonObject> &params);
    bool hasQuestion(quint64 questionId) const;
    void submit();
    void pushToResultVC();
    ZDRPracticeDetailViewControllerDelegate *detailDelegate() const;

    quint64 m_type = kNewPractice;
    ZDRReoprtKnowledgeModel m_model;
    qint64 m_idType = 0;
    quint64 m_practiceId = 0;
    QPointer<QObject> m_delegate;
    ZDRPracticeInfo m_practiceInfo;
    qint64 m_location = 0;
    bool m_closed = false;
    bool m_submitting = false;
    QMetaObject::Connection m_quitConnection;
    QMetaObject::Connection m_logoutConnection;
    QPointer<ZDRAnswerCardViewController> m_answerCard;
    // The practice page has finished its last load: only then does it define the function that
    // takes a question.
    bool m_pageLoaded = false;
    bool m_firstSubmits = false;
    bool m_nextSubmits = false;

    QPointer<ZDRReportPracticeDetailViewModel> m_viewModel;
    ZDRSubscription m_fetchDetailDisposable;
    ZDRSubscription m_submitDisposable;
    std::unique_ptr<ZDRPracticePageHost> m_pageHost;

    QPointer<QWidget> m_containerView;
    QPointer<QPushButton> m_backButton;
    QPointer<QLabel> m_titleLabel;
    QPointer<QLabel> m_progressLabel;
    QPointer<QPushButton> m_answerCardButton;
    QPointer<QWidget> m_menuContainer;
    QPointer<QPushButton> m_firstNextButton;
    QPointer<QPushButton> m_nextButton;
    QPointer<QPushButton> m_lastButton;
};
