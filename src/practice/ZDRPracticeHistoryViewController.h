/*
 * Declares the history screen, which holds two lists and shows one of them at a time under its
 * left and right buttons. The local list holds the stored unfinished practices, and the remote
 * list holds the submitted practices in month sections. It takes the stored records and the pages
 * from ZDRPracticeHistoryViewModel, and keeps the month filter and the paging state itself. It
 * answers the month picker and the practice detail screen through the two delegate interfaces it
 * implements.
 */
#pragma once

// The practice history: the unfinished practices of the local store (each can be continued) and
// the submitted practices that the service lists by month (each with its report and its analysis),
// filtered to a month on demand and paged as the pupil scrolls to the end.

#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRPracticeDelegates.h"
#include "practice/ZDRPracticeHistoryViewModel.h"

#include "base/net/ZDRSignal.h"

#include <QPointer>
#include <QWidget>

#include <QLabel>
#include <QPushButton>
#include "practice/ZDRMonthView.h"
#include "practice/ZDRPracticeCollectionView.h"
#include "practice/ZDRReportPracticeResultViewModel.h"

class ZDRPracticeHistoryViewController : public ZDRPracticeViewController,
                                         public ZDRPracticeDetailViewControllerDelegate,
                                         public ZDRMonthViewDelegate
{
    Q_OBJECT
public:
    explicit ZDRPracticeHistoryViewController(QWidget *parent = nullptr);
    ~ZDRPracticeHistoryViewController() override;

    ZDRPracticeHistoryViewModel *viewModel();
    ZDRReportPracticeResultViewModel *resultViewModel();

    // Each child widget is held by a QPointer, so a getter returns null once its widget is gone
    // rather than a dangling pointer.
    QPushButton *backButton() const { return m_backButton; }
    QPushButton *leftButton() const { return m_leftButton; }
    QPushButton *rightButton() const { return m_rightButton; }
    QPushButton *monthButton() const { return m_monthButton; }
    QWidget *leftTipImageView() const { return m_leftTipImageView; }
    QWidget *rightTipImageView() const { return m_rightTipImageView; }
    ZDRPracticeCollectionView *collectionView() const { return m_collectionView; }
    ZDRPracticeCollectionView *localCollectionView() const { return m_localCollectionView; }
    ZDRMonthView *monthPicker() const { return m_monthPicker; }

    const ZDRPracticeHistorySections &datas() const { return m_datas; }
    const QList<ZDRReportPracticeModel> &localDatas() const { return m_localDatas; }
    // The month filter in epoch seconds: both values are 0 at the start, which lists every month.
    quint64 start_time() const { return m_startTime; }
    quint64 end_time() const { return m_endTime; }
    bool isRequsting() const { return m_isRequsting; }
    bool showRemoteRecords() const { return m_showRemoteRecords; }
    bool disableAction() const { return m_disableAction; }
    QString selectedYear() const { return m_selectedYear; }
    QString selectedMonth() const { return m_selectedMonth; }


    // ---- Actions
    void segmengButtonAction(int tag);
    void clickedMonthButton();
    void backButtonAction();
    void pushToDetail(const ZDRReportPracticeModel &model);
    void didClickedReportButton(const ZDRPracticeHistoryItemModel &item);
    void didClickedJiexiButton(const ZDRPracticeHistoryItemModel &item);

    // Asks for one page. With more set it continues the list already held, and times of zero send
    // no month filter, because the view model adds the times only when both are above zero.
    void fetchRecord(bool more, quint64 startTime, quint64 endTime);
    void reloadLocalRecords();

    // ---- Delegates
    void practiceDetailSubmitSuccess(const ZDRPracticeInfo &info) override;
    void didSelectedYear(const QString &year, const QString &month) override;

private:
    void viewDidLoad() override;
    void setLayers();
    void configureCollectionView(ZDRPracticeCollectionView *view, bool done);
    void checkTableViewData(bool more, const ZDRPracticeHistorySections &sections);
    // Starts the fresh list asked for while a request ran; false when none was.
    bool runPendingReload();
    void setShowRemoteRecords(bool show);
    void childrenChanged(int count);
    int rowWidth(ZDRPracticeCollectionView *view) const;

    QPointer<ZDRPracticeHistoryViewModel> m_viewModel;
    QPointer<ZDRReportPracticeResultViewModel> m_resultViewModel;
    quint64 m_startTime = 0;
    quint64 m_endTime = 0;
    ZDRPracticeHistorySections m_datas;
    QList<ZDRReportPracticeModel> m_localDatas;
    // True while a record request is under way. Together with m_reloadPending it makes a fresh
    // list asked for during a request wait for that request to end instead of running beside it.
    bool m_isRequsting = false;
    bool m_reloadPending = false;
    bool m_showRemoteRecords = false;
    bool m_disableAction = false;
    QString m_selectedYear;
    QString m_selectedMonth;
    // The record request and the analysis request under way, held so that the screen can drop
    // them.
    ZDRSubscription m_recordRequest;
    ZDRSubscription m_analysisRequest;

    QPointer<QWidget> m_containerView;
    QPointer<QPushButton> m_backButton;
    QPointer<QWidget> m_menuContainerView;
    QPointer<ZDRPracticeCollectionView> m_collectionView;
    QPointer<ZDRPracticeCollectionView> m_localCollectionView;
    QPointer<QWidget> m_leftTipImageView;
    QPointer<QWidget> m_rightTipImageView;
    QPointer<QPushButton> m_leftButton;
    QPointer<QPushButton> m_rightButton;
    QPointer<QPushButton> m_monthButton;
    QPointer<ZDRMonthView> m_monthPicker;
};
