/*
 * Runs the practice history screen: two lists stacked in one container, the unfinished practices
 * from the local store and the submitted ones from the service, grouped by month. The submitted
 * list loads in pages: showing its last row asks for the next page, with the last row's submit id
 * as the cursor. One flag, `m_isRequsting`, covers both a page request and an analysis request.
 * While it is set, a fresh list that is asked for is only marked pending and starts as soon as the
 * running request ends. Opening a child screen (resume, report, analysis) freezes the controls
 * until the child closes. Each close reloads the unfinished list, and a submission elsewhere
 * reloads the submitted one.
 */
#include "practice/ZDRPracticeHistoryViewController.h"

#include "platform/NotificationCenter.h"
#include "practice/ZDRMonthView.h"
#include "practice/ZDRPracticeCollectionView.h"
#include "practice/ZDRPracticeDetailViewController.h"
#include "practice/ZDRPracticeHistoryDoneCell.h"
#include "practice/ZDRPracticeResultViewController.h"
#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRReportPracticeResultViewModel.h"
#include "base/ZDRViewControllerHelper.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRConstraint.h"
#include "base/util/ZDRPopover.h"
#include "base/util/ZDRViewHelper.h"

#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace ZDRPracticeScreen;

namespace {
constexpr int kDoneRowHeight = 40;
constexpr int kUndoneRowHeight = 52;
constexpr int kHeaderWidth = 110;
constexpr int kHeaderHeight = 60;

// Frozen while a child screen covers the list.
void logDisabled()
{
    qDebug().noquote() << u"略略略"_s;
}
} // namespace

ZDRPracticeHistoryViewController::ZDRPracticeHistoryViewController(QWidget *parent) : ZDRPracticeViewController(parent)
{
    // The child screens are registered first, so they can be created by name when a row opens
    // them.
    ZDRPracticeScreen::registerScreens();
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_menuContainerView = new QWidget(this);
    m_menuContainerView->setFixedHeight(60);
    auto *menu = new QGridLayout(m_menuContainerView);
    menu->setContentsMargins(20, 0, 20, 0);
    m_backButton = new QPushButton(u"    返回"_s, m_menuContainerView);
    m_backButton->setFixedHeight(36);
    m_leftButton = new QPushButton(u"未完成"_s, m_menuContainerView);
    m_rightButton = new QPushButton(u"已完成"_s, m_menuContainerView);
    // These tags match the values that `segmengButtonAction` receives: 0 is the unfinished list
    // and 1 the submitted one.
    m_leftButton->setProperty("tag", 0);
    m_rightButton->setProperty("tag", 1);
    auto *segments = new QGridLayout;
    segments->setVerticalSpacing(2);
    segments->setHorizontalSpacing(30);
    m_leftTipImageView = new QWidget(m_menuContainerView);
    m_rightTipImageView = new QWidget(m_menuContainerView);
    int column = 0;
    for (auto [button, tip] : {std::pair{m_leftButton.data(), m_leftTipImageView.data()},
                               std::pair{m_rightButton.data(), m_rightTipImageView.data()}}) {
        button->setFixedSize(80, 32);
        tip->setFixedSize(40, 3);
        setBackground(tip, 0x39B844);
        segments->addWidget(button, 0, column, Qt::AlignHCenter);
        segments->addWidget(tip, 1, column, Qt::AlignHCenter);
        ++column;
    }
    m_monthButton = new QPushButton(u"   选择月份"_s, m_menuContainerView);
    m_monthButton->setFixedSize(130, 32);
    menu->addWidget(m_backButton, 0, 0, Qt::AlignLeft);
    menu->addLayout(segments, 0, 1, Qt::AlignCenter);
    menu->addWidget(m_monthButton, 0, 2, Qt::AlignRight);
    menu->setColumnStretch(0, 1);
    menu->setColumnStretch(2, 1);
    root->addWidget(m_menuContainerView);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 10, 20, 20);
    m_containerView = new QWidget(body);
    auto *containerLayout = new QVBoxLayout(m_containerView);
    containerLayout->setContentsMargins(50, 10, 50, 10);
    m_collectionView = new ZDRPracticeCollectionView(m_containerView);
    containerLayout->addWidget(m_collectionView);
    // The undone list lies over the done list and hides it while it is shown.
    m_localCollectionView = new ZDRPracticeCollectionView(m_containerView);
    bodyLayout->addWidget(m_containerView);
    root->addWidget(body, 1);
    ZDRConstraint::addTopConstraints(m_containerView, m_localCollectionView, 10);
    ZDRConstraint::addLeftConstraints(m_containerView, m_localCollectionView, 50);
    ZDRConstraint::addRightConstraints(m_containerView, m_localCollectionView, -50);
    ZDRConstraint::addBottomConstraints(m_containerView, m_localCollectionView, -10);

    connect(m_backButton, &QPushButton::clicked, this, &ZDRPracticeHistoryViewController::backButtonAction);
    connect(m_leftButton, &QPushButton::clicked, this, [this] { segmengButtonAction(0); });
    connect(m_rightButton, &QPushButton::clicked, this, [this] { segmengButtonAction(1); });
    connect(m_monthButton, &QPushButton::clicked, this, &ZDRPracticeHistoryViewController::clickedMonthButton);
}

ZDRPracticeHistoryViewController::~ZDRPracticeHistoryViewController()
{
    // Disposing both requests keeps their callbacks from running against a screen being destroyed.
    m_recordRequest.dispose();
    m_analysisRequest.dispose();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

ZDRPracticeHistoryViewModel *ZDRPracticeHistoryViewController::viewModel()
{
    // Created on first use with this screen as parent, so it lives as long as the screen.
    if (!m_viewModel)
        m_viewModel = new ZDRPracticeHistoryViewModel(this);
    return m_viewModel;
}

ZDRReportPracticeResultViewModel *ZDRPracticeHistoryViewController::resultViewModel()
{
    if (!m_resultViewModel)
        m_resultViewModel = new ZDRReportPracticeResultViewModel(this);
    return m_resultViewModel;
}

void ZDRPracticeHistoryViewController::viewDidLoad()
{
    setLayers();
    configureCollectionView(m_collectionView, true);
    configureCollectionView(m_localCollectionView, false);
    // The screen opens on the unfinished list; the submitted list is fetched only when its tab is
    // first chosen.
    m_localCollectionView->show();
    m_localCollectionView->raise();
    setShowRemoteRecords(false);
    QPointer<ZDRPracticeHistoryViewController> self(this);
    // Fires on every change in the number of child screens, both on open and on close.
    watchChildScreens(this, [self](int count) {
        if (self)
            self->childrenChanged(count);
    });
    platform::NotificationCenter::defaultCenter().addObserver(kSubmitPracticeSuccessNotificationName, this,
                                                              [self](const QVariant &) {
                                                                  // A submission from any screen refreshes the
                                                                  // submitted list for the month range picked last.
                                                                  if (self)
                                                                      self->fetchRecord(false, self->m_startTime,
                                                                                        self->m_endTime);
                                                              });
}

void ZDRPracticeHistoryViewController::setLayers()
{
    setBackground(this, 0xFFFFFF);
    setBackground(m_menuContainerView, 0xFFFFFF);
    setBackground(m_containerView, 0xFFFFFF, 0xE1E1E1);
    for (QPushButton *b : {m_backButton.data(), m_leftButton.data(), m_rightButton.data()})
        styleButton(b, 0x333333, std::nullopt, std::nullopt, 0, 1, 15);
    styleButton(m_monthButton, 0x333333, 0xFFFFFF, 0xE1E1E1, 4);
    m_monthButton->setStyleSheet(m_monthButton->styleSheet() + u" QPushButton { text-align: left; }"_s);
}

int ZDRPracticeHistoryViewController::rowWidth(ZDRPracticeCollectionView *view) const
{
    // Rows are 160 px narrower than the content area, but never wider than the viewport minus 20.
    // For example, content 1200 and viewport 900 give min(1040, 880) = 880; a tiny viewport gives
    // 0.
    const int width = int(ZDRAppUtils::getContentSize().width()) - 160;
    // Never wider than the list itself.
    return qMax(0, qMin(width, view->viewport()->width() - 20));
}

void ZDRPracticeHistoryViewController::configureCollectionView(ZDRPracticeCollectionView *view, bool done)
{
    ZDRPracticeCollectionView::FlowLayout layout;
    layout.minimumLineSpacing = 0;
    layout.minimumInteritemSpacing = 10;
    view->setFlowLayout(layout);
    view->setSelectable(true);
    view->setBackgroundColor(Qt::white);
    QPointer<ZDRPracticeHistoryViewController> self(this);
    QPointer<ZDRPracticeCollectionView> list(view);
    // Both guards are needed because the list can ask for sizes after this screen or the list
    // itself is gone.
    view->itemSize = [self, list, done](int, int) {
        if (!self || !list)
            return QSize();
        return QSize(self->rowWidth(list), done ? kDoneRowHeight : kUndoneRowHeight);
    };
    if (done) {
        view->numberOfSections = [self] { return self ? int(self->m_datas.size()) : 0; };
        // Each section is one month, and its items are that month's rows.
        view->numberOfItems = [self](int section) {
            return self && section < self->m_datas.size() ? int(self->m_datas.at(section).rows.size()) : 0;
        };
        view->headerSize = [](int) { return QSize(kHeaderWidth, kHeaderHeight); };
        view->headerWidget = [self](int section, QWidget *reused) -> QWidget * {
            auto *header = qobject_cast<ZDRPracticeHistoryDoneHeaderView *>(reused);
            if (!header)
                header = new ZDRPracticeHistoryDoneHeaderView;
            if (self) {
                const auto &s = self->m_datas.at(section);
                header->updateTitle(s.name, s.subTitle);
            }
            return header;
        };
        view->itemWidget = [self](int section, int item, QWidget *reused) -> QWidget * {
            auto *cell = qobject_cast<ZDRPracticeHistoryDoneCell *>(reused);
            if (cell) {
                cell->prepareForReuse();
            } else {
                cell = new ZDRPracticeHistoryDoneCell;
                // Connections are made only when a cell is created and read the cell's entity at
                // click time, so a reused cell acts on the row it shows now. The cell is the
                // context, so the connection ends with it.
                QObject::connect(cell->reportButton(), &QPushButton::clicked, cell, [self, cell] {
                    if (self && cell->entity())
                        self->didClickedReportButton(*cell->entity());
                });
                QObject::connect(cell->jiexiButton(), &QPushButton::clicked, cell, [self, cell] {
                    if (self && cell->entity())
                        self->didClickedJiexiButton(*cell->entity());
                });
            }
            if (!self)
                return cell;
            const auto &rows = self->m_datas.at(section).rows;
            cell->setEntity(rows.at(item));
            // Only the last row of a month gets the solid line: in a month of 3 rows, only item 2.
            cell->setShowBottomLayer(item == rows.size() - 1);
            return cell;
        };
        view->willDisplayItem = [self](int section, int item) {
            if (!self || !self->m_showRemoteRecords || self->m_datas.isEmpty())
                return;
            // Showing the last row of the last month asks for the next page. While a request runs,
            // such a call is dropped, and the next showing asks again.
            if (section == self->m_datas.size() - 1 && item == self->m_datas.last().rows.size() - 1)
                self->fetchRecord(true, self->m_startTime, self->m_endTime);
        };
    } else {
        view->numberOfSections = [] { return 1; };
        view->numberOfItems = [self](int) { return self ? int(self->m_localDatas.size()) : 0; };
        view->headerSize = [](int) { return QSize(); };
        view->itemWidget = [self](int, int item, QWidget *reused) -> QWidget * {
            auto *cell = qobject_cast<ZDRPracticeHistoryDoneCell *>(reused);
            if (cell) {
                cell->prepareForReuse();
            } else {
                cell = new ZDRPracticeHistoryDoneCell;
                QObject::connect(cell->jiexiButton(), &QPushButton::clicked, cell, [self, cell] {
                    if (self && cell->localEntity())
                        self->pushToDetail(*cell->localEntity());
                });
            }
            if (!self)
                return cell;
            cell->setLocalEntity(self->m_localDatas.at(item));
            // The button is relabelled and restyled each time, because this list's rows use the
            // analysis button as their continue button.
            cell->jiexiButton()->setText(u"继续做题"_s);
            styleButton(cell->jiexiButton(), 0x39B844, std::nullopt, std::nullopt, 0, 1, 13);
            // Every row of the unfinished list closes the frame under itself, since it has no
            // month grouping.
            cell->setShowBottomLayer(true);
            return cell;
        };
    }
}

void ZDRPracticeHistoryViewController::setShowRemoteRecords(bool show)
{
    m_showRemoteRecords = show;
    // Month picking applies only to the submitted list.
    m_monthButton->setVisible(show);
    m_rightTipImageView->setVisible(show);
    m_leftTipImageView->setVisible(!show);
    // The marks keep their place in the bar when hidden.
    for (QWidget *tip : {m_leftTipImageView.data(), m_rightTipImageView.data()}) {
        QSizePolicy p = tip->sizePolicy();
        // Keeping the size of a hidden mark stops the tab buttons from shifting when the mark
        // moves between them.
        p.setRetainSizeWhenHidden(true);
        tip->setSizePolicy(p);
    }
}

void ZDRPracticeHistoryViewController::childrenChanged(int count)
{
    // Any open child screen freezes the controls. The reload runs on each change so that, after a
    // resumed practice closes, its stored answers show.
    m_disableAction = count > 0;
    reloadLocalRecords();
}

void ZDRPracticeHistoryViewController::reloadLocalRecords()
{
    QPointer<ZDRPracticeHistoryViewController> self(this);
    viewModel()->fetchLocalUndonePractice(false, [self](const QList<ZDRReportPracticeModel> &practices) {
        if (!self)
            return;
        self->m_localDatas = practices;
        self->m_localCollectionView->reloadData();
        if (practices.isEmpty())
            ZDRViewHelper::showEmptyWithTitle(self->m_localCollectionView, u"暂无记录"_s);
        else
            ZDRViewHelper::hiddenEmptyView(self->m_localCollectionView);
    });
}

void ZDRPracticeHistoryViewController::fetchRecord(bool more, quint64 startTime, quint64 endTime)
{
    // One request at a time; the same flag is also set by an analysis request.
    if (m_isRequsting) {
        // A fresh list asked for meanwhile (a submission, a month picked) is not lost: it runs
        // when the request under way ends, with the range chosen last. A further page is asked
        // for again when the last row shows.
        if (!more)
            m_reloadPending = true;
        return;
    }
    quint64 cursor = 0;
    // The cursor is the submit id of the last row shown, and 0 when the list is empty. A fresh
    // request also sends it, and the view model is handed `more` to tell the cases apart.
    if (!m_datas.isEmpty() && !m_datas.last().rows.isEmpty())
        cursor = m_datas.last().rows.last().knowledge_id();
    m_isRequsting = true;
    ZDRViewControllerHelper::showToastViewTitle(this, u"获取中..."_s);
    QPointer<ZDRPracticeHistoryViewController> self(this);
    m_recordRequest = viewModel()->fetchPracticeRecord(
        more, cursor, startTime, endTime,
        [self, more](const std::optional<ZDRPracticeHistorySections> &sections, const std::optional<ZDRError> &error) {
            if (!self)
                return;
            ZDRViewControllerHelper::dismissToastView(self);
            self->m_isRequsting = false;
            // What this request brought is stale: the list asked for since replaces it.
            if (self->runPendingReload())
                return;
            if (error || !sections) {
                // The list stays as it was; an empty one says so behind the alert rather than
                // leaving a blank area.
                if (self->m_datas.isEmpty())
                    ZDRViewHelper::showEmptyWithTitle(self->m_collectionView, u"暂无记录"_s);
                // Without an error object, a default error is shown.
                ZDRViewControllerHelper::showError(self, error.value_or(ZDRError{}));
                return;
            }
            self->checkTableViewData(more, *sections);
        });
}

bool ZDRPracticeHistoryViewController::runPendingReload()
{
    if (!m_reloadPending)
        return false;
    m_reloadPending = false;
    fetchRecord(false, m_startTime, m_endTime);
    return true;
}

void ZDRPracticeHistoryViewController::checkTableViewData(bool more, const ZDRPracticeHistorySections &sections)
{
    if (!more) {
        m_datas = sections;
        m_collectionView->reloadData();
    } else if (!sections.isEmpty()) {
        // The view model merges the page in, presumably joining a month split across pages.
        ZDRPracticeHistoryViewModel::addNewDatas(m_datas, sections);
        m_collectionView->reloadData();
    }
    if (m_datas.isEmpty())
        ZDRViewHelper::showEmptyWithTitle(m_collectionView, u"暂无记录"_s);
    else
        ZDRViewHelper::hiddenEmptyView(m_collectionView);
}

void ZDRPracticeHistoryViewController::segmengButtonAction(int tag)
{
    if (m_disableAction) {
        logDisabled();
        return;
    }
    if (tag == 1) {
        setShowRemoteRecords(true);
        // Fetches only the first time this tab is shown. Later visits keep the list, which
        // submissions and month picks refresh.
        if (m_datas.isEmpty() && !m_isRequsting)
            fetchRecord(false, m_startTime, m_endTime);
    } else {
        setShowRemoteRecords(false);
        reloadLocalRecords();
    }
    // Hiding the covering list is what reveals the submitted one.
    m_localCollectionView->setVisible(!m_showRemoteRecords);
}

void ZDRPracticeHistoryViewController::clickedMonthButton()
{
    if (m_disableAction) {
        logDisabled();
        return;
    }
    if (m_monthPicker) {
        // A picker still open is closed before a new one is made, so at most one shows.
        if (ZDRPopover *open = ZDRPopover::of(m_monthPicker))
            open->close();
    }
    auto *picker = new ZDRMonthView;
    picker->setDelegate(this);
    if (!m_selectedYear.isEmpty())
        picker->setSelectedYear(m_selectedYear);
    picker->setSelectedMonth(m_selectedMonth);
    picker->setFixedSize(ZDRMonthView::kWidth, ZDRMonthView::kHeight);
    // Under the button, its right edge on the button's right edge where the window allows.
    const QPoint anchor = m_monthButton->mapToGlobal(QPoint(m_monthButton->width() - ZDRMonthView::kWidth,
                                                            m_monthButton->height()));
    auto *popover = new ZDRPopover(picker, this);
    m_monthPicker = picker;
    popover->popUp(anchor);
}

void ZDRPracticeHistoryViewController::didSelectedYear(const QString &year, const QString &month)
{
    m_selectedYear = year;
    m_selectedMonth = month;
    m_monthButton->setText(u"   %1年 %2月"_s.arg(year, month));
    // The picked month becomes the start and end times that every later fetch and reload sends.
    const auto [start, end] = ZDRPracticeHistoryViewModel::monthRange(year, month);
    m_startTime = start;
    m_endTime = end;
    // If a request is running, this only marks a reload as pending. That reload then uses the
    // range stored above.
    fetchRecord(false, m_startTime, m_endTime);
}

void ZDRPracticeHistoryViewController::pushToDetail(const ZDRReportPracticeModel &model)
{
    if (m_disableAction) {
        logDisabled();
        return;
    }
    auto *detail = qobject_cast<ZDRPracticeDetailViewController *>(
        ZDRViewControllerHelper::addChildViewControllerWithName(this, u"ZDRPracticeDetailViewController"_s));
    if (!detail)
        return;
    detail->setType(ZDRPracticeDetailViewController::kResumed);
    detail->setDelegate(this);
    // The questions go in before the location, so the stored location can be clamped to them.
    detail->fetchDetailSuccess(model);
    detail->setLocation(model.location());
    addChildScreen(this, detail);
}

void ZDRPracticeHistoryViewController::didClickedReportButton(const ZDRPracticeHistoryItemModel &item)
{
    if (m_disableAction) {
        logDisabled();
        return;
    }
    auto *result = qobject_cast<ZDRPracticeResultViewController *>(
        ZDRViewControllerHelper::addChildViewControllerWithName(this, u"ZDRPracticeResultViewController"_s));
    if (!result)
        return;
    // The history item's `knowledge_id` carries the practice's submit id.
    result->setSubmitID(item.knowledge_id());
    result->setDefaultTitle(item.title());
    addChildScreen(this, result);
}

void ZDRPracticeHistoryViewController::didClickedJiexiButton(const ZDRPracticeHistoryItemModel &item)
{
    if (m_disableAction) {
        logDisabled();
        return;
    }
    // Without a submit id there is nothing to fetch (and no answer would ever come back).
    if (m_isRequsting || item.knowledge_id() == 0)
        return;
    ZDRViewControllerHelper::showToastViewTitle(this, u"加载中..."_s);
    // Sharing the flag blocks a second analysis and page requests until this ends. A fresh list
    // asked for meanwhile stays pending.
    m_isRequsting = true;
    QPointer<ZDRPracticeHistoryViewController> self(this);
    // The title is copied now because the item may be gone by the time the answer arrives.
    const QString title = item.title();
    m_analysisRequest = resultViewModel()->fetchPracticeDetail(
        item.knowledge_id(), [self, title](const std::optional<ZDRPracticeInfo> &info, const std::optional<ZDRError> &error) {
            if (!self)
                return;
            self->m_isRequsting = false;
            ZDRViewControllerHelper::dismissToastView(self);
            // A list reload that was deferred during this request starts now, whatever the outcome
            // below.
            self->runPendingReload();
            if (error || !info) {
                ZDRViewControllerHelper::showError(self, error.value_or(ZDRError{}));
                return;
            }
            ZDRPracticeInfo received = *info;
            // The service's practice info is given the row's title before the screen opens.
            ZDRPracticeInfoEntry::setTitle(received, title);
            auto *detail = qobject_cast<ZDRPracticeDetailViewController *>(
                ZDRViewControllerHelper::addChildViewControllerWithName(self, u"ZDRPracticeDetailViewController"_s));
            if (!detail)
                return;
            detail->setType(ZDRPracticeDetailViewController::kShowAnswer);
            detail->setPracticeInfo(received);
            // An answer review always starts at the first question.
            detail->setLocation(1);
            addChildScreen(self, detail);
        });
}

void ZDRPracticeHistoryViewController::practiceDetailSubmitSuccess(const ZDRPracticeInfo &info)
{
    // Called when a practice opened from this screen is submitted, to show its result.
    openResultScreen(this, info);
}

void ZDRPracticeHistoryViewController::backButtonAction()
{
    removeFromParent(this);
}
