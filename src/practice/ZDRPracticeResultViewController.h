#pragma once

// The result of a submitted practice: the ring of right and wrong answers, the two counts and a
// grid with one numbered cell per question; a cell opens the question in answer-viewing mode.
// Opened with the practice info of a practice just submitted, or with the submit id of an earlier
// one, which it then fetches.

#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRPracticeInfo.h"

#include "base/net/ZDRSignal.h"

#include <QPointer>
#include <QWidget>

#include <QLabel>
#include <QPushButton>
#include "practice/ZDRPracticeCollectionView.h"
#include "practice/ZDRReportPracticeResultViewModel.h"
#include "practice/ZDRReportResultStatisticsView.h"

class ZDRPracticeResultViewController : public ZDRPracticeViewController
{
    Q_OBJECT
public:
    explicit ZDRPracticeResultViewController(QWidget *parent = nullptr);
    ~ZDRPracticeResultViewController() override;

    const ZDRPracticeInfo &practiceInfo() const { return m_practiceInfo; }
    // Also hands the info to the view model.
    void setPracticeInfo(const ZDRPracticeInfo &info);
    quint64 submitID() const { return m_submitID; }
    void setSubmitID(quint64 id) { m_submitID = id; }
    QString defaultTitle() const { return m_defaultTitle; }
    void setDefaultTitle(const QString &title) { m_defaultTitle = title; }

    ZDRReportPracticeResultViewModel *viewModel();
    ZDRReportResultStatisticsView *statistics() const { return m_statistics; }
    QPushButton *backButton() const { return m_backButton; }
    QPushButton *rightButton() const { return m_rightButton; }
    QPushButton *wrongButton() const { return m_wrongButton; }
    QWidget *statisticsView() const { return m_statisticsView; }
    ZDRPracticeCollectionView *collectionView() const { return m_collectionView; }

    // " 答对/7道": the label in 0x666666, the rest in 0xD0D0D0 (rich text).
    static QString countTextHtml(const QString &label, qint64 count);
    // The grid status of a question: 4 unanswered, 2 right, 3 wrong (also without a right answer).
    quint64 statusOfQuestion(int index);

    void cellButtonAction(int tag);
    void backButtonAction();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void viewDidLoad() override;
    void fetchDetail();
    void setupViews();
    void setCountButton(QPushButton *button, const QString &label, qint64 count);
    void layoutStatistics();

    ZDRPracticeInfo m_practiceInfo;
    quint64 m_submitID = 0;
    QString m_defaultTitle;
    QPointer<ZDRReportPracticeResultViewModel> m_viewModel;
    ZDRSubscription m_fetch;

    QPointer<ZDRReportResultStatisticsView> m_statistics;
    QPointer<QPushButton> m_backButton;
    QPointer<QWidget> m_containerView;
    QPointer<QWidget> m_menuContainerView;
    QPointer<ZDRPracticeCollectionView> m_collectionView;
    QPointer<QPushButton> m_rightButton;
    QPointer<QPushButton> m_wrongButton;
    QPointer<QWidget> m_statisticsView;
};
