/*
 * Builds the result screen in its constructor: a bar with the back button, over a framed body
 * holding the statistics area and two count buttons on the left and the question grid on the
 * right. Nothing is filled until viewDidLoad runs on first show. With a submit id it fetches the
 * practice first; otherwise it uses the info already given to setPracticeInfo. setupViews then
 * wires the grid's data callbacks to the view model, rebuilds the statistics ring and writes both
 * counts. A grid cell opens the detail screen over this one, and the back button removes this
 * screen.
 */
#include "practice/ZDRPracticeResultViewController.h"

#include "practice/ZDRPracticeCollectionView.h"
#include "practice/ZDRPracticeDetailViewController.h"
#include "practice/ZDRPracticeImageButton.h"
#include "practice/ZDRPracticeResultCell.h"
#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRReportPracticeResultViewModel.h"
#include "practice/ZDRReportResultStatisticsView.h"
#include "base/ZDRViewControllerHelper.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace ZDRPracticeScreen;

ZDRPracticeResultViewController::ZDRPracticeResultViewController(QWidget *parent) : ZDRPracticeViewController(parent)
{
    ZDRPracticeScreen::registerScreens();
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_menuContainerView = new QWidget(this);
    m_menuContainerView->setFixedHeight(50);
    auto *menu = new QHBoxLayout(m_menuContainerView);
    menu->setContentsMargins(20, 0, 20, 0);
    m_backButton = new QPushButton(u"    返回"_s, m_menuContainerView);
    m_backButton->setFixedHeight(36);
    menu->addWidget(m_backButton);
    menu->addStretch();
    root->addWidget(m_menuContainerView);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 10, 20, 20);
    m_containerView = new QWidget(body);
    bodyLayout->addWidget(m_containerView);
    root->addWidget(body, 1);

    auto *content = new QHBoxLayout(m_containerView);
    content->setContentsMargins(20, 20, 20, 20);
    content->setSpacing(20);
    auto *left = new QVBoxLayout;
    left->setSpacing(10);
    m_statisticsView = new QWidget(m_containerView);
    m_statisticsView->setFixedWidth(300);
    m_statisticsView->setMinimumHeight(240);
    // The ring is placed by hand inside this area, so the area's resizes are caught in
    // eventFilter.
    m_statisticsView->installEventFilter(this);
    left->addWidget(m_statisticsView, 1);
    auto *counts = new QHBoxLayout;
    m_rightButton = new QPushButton(m_containerView);
    m_wrongButton = new QPushButton(m_containerView);
    for (QPushButton *b : {m_rightButton.data(), m_wrongButton.data()}) {
        b->setFixedHeight(40);
        b->setFlat(true);
        // A push button can't show rich text, so each one hosts a label that setCountButton finds
        // by the name countLabel. The label lets mouse events through, so clicks still reach the
        // button.
        auto *l = new QHBoxLayout(b);
        l->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(b);
        label->setObjectName(u"countLabel"_s);
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::RichText);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(label);
        counts->addWidget(b);
    }
    left->addLayout(counts);
    content->addLayout(left);
    m_collectionView = new ZDRPracticeCollectionView(m_containerView);
    content->addWidget(m_collectionView, 1);

    connect(m_backButton, &QPushButton::clicked, this, &ZDRPracticeResultViewController::backButtonAction);
}

ZDRPracticeResultViewController::~ZDRPracticeResultViewController()
{
    m_fetch.dispose();
}

ZDRReportPracticeResultViewModel *ZDRPracticeResultViewController::viewModel()
{
    // Created on first use as a child of this widget, so setPracticeInfo may be called before the
    // screen is shown.
    if (!m_viewModel)
        m_viewModel = new ZDRReportPracticeResultViewModel(this);
    return m_viewModel;
}

void ZDRPracticeResultViewController::setPracticeInfo(const ZDRPracticeInfo &info)
{
    m_practiceInfo = info;
    viewModel()->setPracticeInfo(info);
}

void ZDRPracticeResultViewController::viewDidLoad()
{
    setBackground(this, 0xFFFFFF);
    setBackground(m_menuContainerView, 0xFFFFFF);
    setBackground(m_statisticsView, 0xFFFFFF, 0xE1E1E1);
    setBackground(m_containerView, 0xFFFFFF, 0xE1E1E1);
    styleButton(m_backButton, 0x333333);
    // A non-zero submit id means an earlier practice whose data must be fetched; zero means
    // setPracticeInfo has already supplied it.
    if (m_submitID != 0)
        fetchDetail();
    else
        setupViews();
}

void ZDRPracticeResultViewController::fetchDetail()
{
    ZDRViewControllerHelper::showToastViewTitle(this, u"加载中..."_s);
    // The guard lets a late reply find the screen gone and do nothing.
    QPointer<ZDRPracticeResultViewController> self(this);
    m_fetch = viewModel()->fetchPracticeDetail(
        m_submitID, [self](const std::optional<ZDRPracticeInfo> &info, const std::optional<ZDRError> &error) {
            if (!self)
                return;
            ZDRViewControllerHelper::dismissToastView(self);
            if (error || !info) {
                // With neither info nor an error, a default ZDRError is shown.
                ZDRViewControllerHelper::showError(self, error.value_or(ZDRError{}));
                return;
            }
            ZDRPracticeInfo received = *info;
            // The fetched info takes the title the opener set before it reaches the view model.
            ZDRPracticeInfoEntry::setTitle(received, self->m_defaultTitle);
            self->setPracticeInfo(received);
            self->setupViews();
        });
}

QString ZDRPracticeResultViewController::countTextHtml(const QString &label, qint64 count)
{
    // The label is HTML-escaped as it goes in; the count is a plain number. For label " 答对" and
    // count 7, " 答对" shows in 666666 and "/7道" in D0D0D0.
    return u"<span style=\"font-size: 18px; color: #666666;\">%1</span>"
           u"<span style=\"font-size: 18px; color: #d0d0d0;\">/%2道</span>"_s.arg(label.toHtmlEscaped()).arg(count);
}

void ZDRPracticeResultViewController::setCountButton(QPushButton *button, const QString &label, qint64 count)
{
    // The plain text stays on the button (for accessibility); the label draws it coloured.
    button->setAccessibleName(u"%1/%2道"_s.arg(label).arg(count));
    if (auto *l = button->findChild<QLabel *>(u"countLabel"_s))
        l->setText(countTextHtml(label, count));
}

quint64 ZDRPracticeResultViewController::statusOfQuestion(int index)
{
    const auto &items = viewModel()->datas();
    if (index < 0 || index >= items.size())
        return ZDRPracticeResultCell::kUnanswered;
    // Answers are keyed by the question id written as a decimal string.
    const QString key = QString::number(items.at(index).questionId());
    const auto answer = viewModel()->userAnswers().constFind(key);
    if (answer == viewModel()->userAnswers().cend())
        return ZDRPracticeResultCell::kUnanswered;
    const ZDRPracticeAnswers right = viewModel()->rightAnswers();
    const auto r = right.constFind(key);
    // The whole user answer must equal the stored right answer. A question without a right answer
    // counts as wrong.
    return (r != right.cend() && *r == *answer) ? ZDRPracticeResultCell::kRight : ZDRPracticeResultCell::kWrong;
}

void ZDRPracticeResultViewController::setupViews()
{
    ZDRPracticeCollectionView::FlowLayout layout;
    layout.minimumLineSpacing = 10;
    layout.minimumInteritemSpacing = 10;
    layout.sectionInset = QMargins(30, 50, 30, 0);
    m_collectionView->setFlowLayout(layout);
    m_collectionView->setSelectable(true);
    m_collectionView->setBackgroundColor(Qt::white);
    QPointer<ZDRPracticeResultViewController> self(this);
    // Each callback checks its QPointer, giving no items and setting no status once the screen is
    // gone.
    m_collectionView->numberOfSections = [] { return 1; };
    m_collectionView->numberOfItems = [self](int) { return self ? int(self->viewModel()->datas().size()) : 0; };
    m_collectionView->itemSize = [](int, int) { return QSize(ZDRPracticeResultCell::kSize, ZDRPracticeResultCell::kSize); };
    // A reused cell keeps the click connection made when it was created. The index is read from
    // the tag property at click time, so a cell reused for another question opens that question.
    m_collectionView->itemWidget = [self](int, int item, QWidget *reused) -> QWidget * {
        auto *cell = qobject_cast<ZDRPracticeResultCell *>(reused);
        if (!cell) {
            cell = new ZDRPracticeResultCell;
            QObject::connect(cell->contentButton(), &QPushButton::clicked, cell, [self, cell] {
                if (self)
                    self->cellButtonAction(cell->contentButton()->property("tag").toInt());
            });
        }
        // Numbers are shown from 1, while the tag keeps the 0-based index.
        cell->contentButton()->setText(QString::number(item + 1));
        cell->contentButton()->setProperty("tag", item);
        if (self)
            cell->updateCellStatus(self->statusOfQuestion(item));
        return cell;
    };
    m_collectionView->reloadData();

    auto *vm = viewModel();
    // Each setupViews call replaces the ring, because its counts are fixed when it is constructed.
    delete m_statistics;
    m_statistics = new ZDRReportResultStatisticsView(vm->rightCount(), vm->wrongCount(), vm->sum(), m_statisticsView);
    m_statistics->setAutoFillBackground(true);
    QPalette pal = m_statistics->palette();
    pal.setColor(QPalette::Window, Qt::white);
    m_statistics->setPalette(pal);
    m_statistics->show();
    layoutStatistics();
    setCountButton(m_rightButton, u" 答对"_s, vm->rightCount());
    setCountButton(m_wrongButton, u" 答错"_s, vm->wrongCount());
}

void ZDRPracticeResultViewController::layoutStatistics()
{
    if (!m_statistics || !m_statisticsView)
        return;
    // A centred square 60% as wide as the area: with width 300 and height 240, the side is 180 at
    // x 60, y 30.
    const int side = int(m_statisticsView->width() * 0.6);
    m_statistics->setGeometry((m_statisticsView->width() - side) / 2, (m_statisticsView->height() - side) / 2, side,
                              side);
}

bool ZDRPracticeResultViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_statisticsView && event->type() == QEvent::Resize)
        layoutStatistics();
    // The event is passed on to the base filter, so the area still gets its resize.
    return QWidget::eventFilter(watched, event);
}

void ZDRPracticeResultViewController::cellButtonAction(int tag)
{
    auto *detail = qobject_cast<ZDRPracticeDetailViewController *>(
        ZDRViewControllerHelper::addChildViewControllerWithName(this, u"ZDRPracticeDetailViewController"_s));
    if (!detail)
        return;
    detail->setType(1);
    detail->setPracticeInfo(m_practiceInfo);
    // The detail screen takes a 1-based position, hence tag + 1.
    detail->setLocation(tag + 1);
    addChildScreen(this, detail);
}

void ZDRPracticeResultViewController::backButtonAction()
{
    // The screen is deleted only after the click that called this has finished.
    removeFromParent(this);
}
