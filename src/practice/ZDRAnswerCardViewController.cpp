/*
 * Builds the answer card as a 56-point menu bar holding the back and submit buttons above a
 * collection view with one numbered cell per entry of the view model's datas(). A cell is drawn as
 * answered when userAnswers() holds a non-empty answer under its question id. A cell click reports
 * the 1-based question number to the delegate and closes the card. Submitting first asks for
 * confirmation and then calls submitPractice(). m_submitting is set from the request until its
 * failure callback, and while it is set every cell, back and submit action returns at once.
 */
#include "practice/ZDRAnswerCardViewController.h"

#include "practice/ZDRPracticeCollectionView.h"
#include "practice/ZDRPracticeDelegates.h"
#include "practice/ZDRPracticeImageButton.h"
#include "practice/ZDRPracticeResultCell.h"
#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRReportPracticeResultViewModel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace ZDRPracticeScreen;

// Only the widgets are created here; colours and the collection view's data callbacks are set in
// viewDidLoad().
ZDRAnswerCardViewController::ZDRAnswerCardViewController(QWidget *parent) : ZDRPracticeViewController(parent)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_menuContainerView = new QWidget(this);
    m_menuContainerView->setFixedHeight(56);
    auto *menu = new QHBoxLayout(m_menuContainerView);
    menu->setContentsMargins(20, 0, 20, 0);
    m_backButton = new QPushButton(u"    返回答题"_s, m_menuContainerView);
    m_backButton->setFixedHeight(36);
    m_submitButton = new QPushButton(u"提交"_s, m_menuContainerView);
    m_submitButton->setFixedSize(100, 36);
    menu->addWidget(m_backButton);
    menu->addStretch();
    menu->addWidget(m_submitButton);
    root->addWidget(m_menuContainerView);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 10, 20, 20);
    m_containerView = new QWidget(body);
    auto *containerLayout = new QVBoxLayout(m_containerView);
    containerLayout->setContentsMargins(1, 1, 1, 1);
    m_collectionView = new ZDRPracticeCollectionView(m_containerView);
    containerLayout->addWidget(m_collectionView);
    bodyLayout->addWidget(m_containerView);
    // Stretch 1 gives the list all the height left under the fixed-height menu bar.
    root->addWidget(body, 1);

    connect(m_backButton, &QPushButton::clicked, this, &ZDRAnswerCardViewController::backButtonAction);
    connect(m_submitButton, &QPushButton::clicked, this, &ZDRAnswerCardViewController::submitAction);
}

ZDRAnswerCardViewController::~ZDRAnswerCardViewController()
{
    m_submitDisposable.dispose();
}

// The view model is created on first use with the card as parent, so setPracticeInfo() and the
// list callbacks share the same one.
ZDRReportPracticeResultViewModel *ZDRAnswerCardViewController::viewModel()
{
    if (!m_viewModel)
        m_viewModel = new ZDRReportPracticeResultViewModel(this);
    return m_viewModel;
}

void ZDRAnswerCardViewController::setPracticeInfo(const ZDRPracticeInfo &info)
{
    // A copy is kept for practiceInfo(), and the same info goes on to the view model.
    m_practiceInfo = info;
    viewModel()->setPracticeInfo(info);
}

void ZDRAnswerCardViewController::viewDidLoad()
{
    setBackground(this, 0xFBFBFB);
    setBackground(m_containerView, 0xFFFFFF, 0xE1E1E1);
    setBackground(m_menuContainerView, 0xFFFFFF);
    styleButton(m_backButton, 0x333333);
    styleButton(m_submitButton, 0xFFFFFF, 0x39B844, std::nullopt, 4);

    // Cells are kSize squares 10 apart, with a 50-point inset on the left, top and right. A line
    // takes as many cells as fit in the width minus 100.
    ZDRPracticeCollectionView::FlowLayout layout;
    layout.minimumLineSpacing = 10;
    layout.minimumInteritemSpacing = 10;
    layout.sectionInset = QMargins(50, 50, 50, 0);
    m_collectionView->setFlowLayout(layout);
    m_collectionView->setBackgroundColor(Qt::white);
    // The list and the cell connections keep these callbacks; through the guarded pointer, once
    // the card is gone they report 0 items and leave cells unstyled.
    QPointer<ZDRAnswerCardViewController> self(this);
    m_collectionView->numberOfSections = [] { return 1; };
    m_collectionView->numberOfItems = [self](int) { return self ? int(self->viewModel()->datas().size()) : 0; };
    m_collectionView->itemSize = [](int, int) {
        return QSize(ZDRPracticeResultCell::kSize, ZDRPracticeResultCell::kSize);
    };
    // A reused cell keeps the click connection made when it was new, and that connection reads the
    // "tag" property at click time, so after reuse it reports the cell's current item.
    m_collectionView->itemWidget = [self](int, int item, QWidget *reused) -> QWidget * {
        auto *cell = qobject_cast<ZDRPracticeResultCell *>(reused);
        if (!cell) {
            cell = new ZDRPracticeResultCell;
            QObject::connect(cell->contentButton(), &QPushButton::clicked, cell, [self, cell] {
                if (self)
                    self->cellButtonAction(cell->contentButton()->property("tag").toInt());
            });
        }
        // Items are zero-based, so item 0 shows "1".
        cell->contentButton()->setText(QString::number(item + 1));
        cell->contentButton()->setProperty("tag", item);
        if (self) {
            const auto &items = self->viewModel()->datas();
            // Answers are keyed by the question id as a decimal string; a missing key gives an
            // empty value, which counts as unanswered.
            const QString key = QString::number(items.at(item).questionId());
            const bool answered = !self->viewModel()->userAnswers().value(key).isEmpty();
            cell->updateCellStatus(answered ? ZDRPracticeResultCell::kCardAnswered
                                            : ZDRPracticeResultCell::kCardUnanswered);
        }
        return cell;
    };
    m_collectionView->reloadData();
}

// Tag is the zero-based item, so the delegate gets the number shown on the cell.
void ZDRAnswerCardViewController::cellButtonAction(int tag)
{
    if (m_submitting)
        return;
    // The delegate is a plain QObject; it is told only if it also implements the card's delegate
    // interface.
    if (auto *d = dynamic_cast<ZDRAnswerCardViewControllerDelegate *>(m_delegate.data()))
        d->didClickedAnswerdCardItem(tag + 1);
    closeCard();
}

void ZDRAnswerCardViewController::submitAction()
{
    // One submission at a time, and none of a practice without questions (a card opened before
    // the questions came, or for a practice that has none).
    if (m_submitting || viewModel()->datas().isEmpty())
        return;
    QPointer<ZDRAnswerCardViewController> self(this);
    // Whether every question has an answer goes to the confirmation. Its callback may run later,
    // so it checks again that the card exists and that no submission started meanwhile.
    submitAfterConfirming(this, everyQuestionAnswered(viewModel()->datas(), viewModel()->userAnswers()), [self] {
        if (self && !self->m_submitting)
            self->submit();
    });
}

void ZDRAnswerCardViewController::submit()
{
    // Set before the request, so clicks during the request are ignored.
    m_submitting = true;
    QPointer<ZDRAnswerCardViewController> self(this);
    // The subscription is handed over with the request. The first callback reports success and
    // closes the card; the second clears the flag so the card responds again.
    submitPractice(
        this, viewModel(), m_submitDisposable,
        [self] {
            if (auto *d = dynamic_cast<ZDRAnswerCardViewControllerDelegate *>(self->m_delegate.data()))
                d->didSubmitAnswerdSuccess();
            // Deleting screens is deferred, so the card is still here after its opener closed.
            if (self)
                self->closeCard();
        },
        [self] { self->m_submitting = false; });
}

void ZDRAnswerCardViewController::backButtonAction()
{
    // Closing would drop the reply of the submission under way.
    if (m_submitting)
        return;
    closeCard();
}

void ZDRAnswerCardViewController::closeCard()
{
    // The subscription is disposed before the card leaves its parent, as it also is in the
    // destructor.
    m_submitDisposable.dispose();
    removeFromParent(this);
}
