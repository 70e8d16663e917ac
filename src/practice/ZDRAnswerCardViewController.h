#pragma once

// The answer card: one numbered cell per question, green when it has an answer. A cell returns to
// the answering screen at that question; the card can also submit the practice. It works on copies
// of the questions and answers taken when it opens.

#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRPracticeInfo.h"

#include "base/net/ZDRSignal.h"

#include <QPointer>
#include <QWidget>

#include <QPushButton>
#include "practice/ZDRPracticeCollectionView.h"
#include "practice/ZDRReportPracticeResultViewModel.h"

class ZDRAnswerCardViewController : public ZDRPracticeViewController
{
    Q_OBJECT
public:
    explicit ZDRAnswerCardViewController(QWidget *parent = nullptr);
    ~ZDRAnswerCardViewController() override;

    const ZDRPracticeInfo &practiceInfo() const { return m_practiceInfo; }
    void setPracticeInfo(const ZDRPracticeInfo &info);
    QObject *delegate() const { return m_delegate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }

    ZDRReportPracticeResultViewModel *viewModel();
    ZDRPracticeCollectionView *collectionView() const { return m_collectionView; }
    QPushButton *submitButton() const { return m_submitButton; }
    QPushButton *backButton() const { return m_backButton; }

    void cellButtonAction(int tag);
    void submitAction();
    void backButtonAction();
    // A submission from the card runs; until it failed the card and its buttons do nothing.
    bool isSubmitting() const { return m_submitting; }

private:
    void viewDidLoad() override;
    void submit();
    // The card leaves its parent and goes.
    void closeCard();

    ZDRPracticeInfo m_practiceInfo;
    QPointer<QObject> m_delegate;
    QPointer<ZDRReportPracticeResultViewModel> m_viewModel;
    ZDRSubscription m_submitDisposable;
    bool m_submitting = false;

    QPointer<QWidget> m_containerView;
    QPointer<QWidget> m_menuContainerView;
    QPointer<ZDRPracticeCollectionView> m_collectionView;
    QPointer<QPushButton> m_submitButton;
    QPointer<QPushButton> m_backButton;
};
