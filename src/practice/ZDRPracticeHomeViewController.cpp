/*
 * Builds the practice home screen: a menu bar with the grade button and the history button over a
 * list of knowledge sections that open one at a time. loadListDatas asks the home view model for
 * the sections of a grade and subject, and tags each request with a generation so that only the
 * newest reply counts. The result goes to checkTableViewData. The grade popover reports back
 * through didSelectedGrade, which keeps the old choice until the new list arrives. Detail and
 * history screens open as child screens, and while one is open the menu and the list stop
 * reacting.
 */
#include "practice/ZDRPracticeHomeViewController.h"

#include "platform/Defaults.h"
#include "practice/ZDRGradeSelectViewController.h"
#include "practice/ZDRPracticeCollectionView.h"
#include "practice/ZDRPracticeDetailViewController.h"
#include "practice/ZDRPracticeHistoryViewController.h"
#include "practice/ZDRPracticeImageButton.h"
#include "practice/ZDRPracticeKnowledgeCell.h"
#include "practice/ZDRPracticeKnowledgeHeaderView.h"
#include "practice/ZDRPracticeScreen.h"
#include "base/ZDRSpinnerView.h"
#include "base/ZDRViewControllerHelper.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRPopover.h"
#include "base/util/ZDRViewHelper.h"
#include "base/util/ZDRWorkerPool.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;
using namespace ZDRPracticeScreen;

namespace {
// The row height of a knowledge cell, and the header size that only primary grades use.
constexpr int kRowHeight = 40;
constexpr int kHeaderWidth = 110;
constexpr int kHeaderHeight = 60;
} // namespace

ZDRPracticeHomeViewController::ZDRPracticeHomeViewController(QWidget *parent) : ZDRPracticeViewController(parent)
{
    ZDRPracticeScreen::registerScreens();
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_menuContainerView = new QWidget(this);
    m_menuContainerView->setFixedHeight(60);
    auto *menu = new QHBoxLayout(m_menuContainerView);
    menu->setContentsMargins(20, 0, 20, 0);
    m_gradeButton = new QPushButton(m_menuContainerView);
    m_gradeButton->setFixedSize(160, 36);
    m_historyButton = new QPushButton(u"做题记录"_s, m_menuContainerView);
    m_historyButton->setFixedSize(100, 36);
    menu->addWidget(m_gradeButton);
    menu->addStretch();
    menu->addWidget(m_historyButton);
    root->addWidget(m_menuContainerView);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 20, 20, 20);
    m_containerView = new QWidget(body);
    auto *containerLayout = new QVBoxLayout(m_containerView);
    containerLayout->setContentsMargins(50, 10, 50, 10);
    m_collectionView = new ZDRPracticeCollectionView(m_containerView);
    containerLayout->addWidget(m_collectionView);
    bodyLayout->addWidget(m_containerView);
    root->addWidget(body, 1);

    connect(m_gradeButton, &QPushButton::clicked, this, &ZDRPracticeHomeViewController::gradeButtonAction);
    connect(m_historyButton, &QPushButton::clicked, this, &ZDRPracticeHomeViewController::historyButtonAction);

    // A list the service is slow to send shows that it comes, over whatever list is shown.
    m_loadingIndicator = new ZDRSpinnerView(this);
    m_loadingIndicator->setFixedSize(m_loadingIndicator->sizeHint());
    m_loadingIndicator->hide();
    m_loadingIndicatorDelay.setSingleShot(true);
    m_loadingIndicatorDelay.setInterval(kLoadingIndicatorDelayMs);
    // The spinner is in no layout, so it is placed by hand and raised above its siblings before it
    // starts turning.
    connect(&m_loadingIndicatorDelay, &QTimer::timeout, this, [this] {
        placeLoadingIndicator();
        m_loadingIndicator->raise();
        m_loadingIndicator->startAnimation();
    });
}

void ZDRPracticeHomeViewController::resizeEvent(QResizeEvent *event)
{
    // Recentering on every resize keeps a spinner that is already showing over the middle of the
    // list.
    ZDRPracticeViewController::resizeEvent(event);
    placeLoadingIndicator();
}

void ZDRPracticeHomeViewController::placeLoadingIndicator()
{
    // The container's origin is mapped into this widget's coordinates because the spinner is a
    // direct child of this widget, not of the container.
    const QRect list(m_containerView->mapTo(this, QPoint(0, 0)), m_containerView->size());
    m_loadingIndicator->move(list.center() - m_loadingIndicator->rect().center());
}

void ZDRPracticeHomeViewController::listRequestEnded()
{
    m_loadingIndicatorDelay.stop();
    m_loadingIndicator->stopAnimation();
    m_loadingIndicator->hide();
}

QString ZDRPracticeHomeViewController::selectedGrade() const
{
    // The stored choice is read only while the cached text is empty, with 初中 as the fallback.
    // After that the cache is kept, so later changes to the stored defaults are not seen until the
    // member is set.
    if (m_selectedGrade.isEmpty()) {
        m_selectedGrade = platform::Defaults::standard().stringValue(kLocalSelectedGradeKey);
        if (m_selectedGrade.isEmpty())
            m_selectedGrade = u"初中"_s;
    }
    return m_selectedGrade;
}

QString ZDRPracticeHomeViewController::selectedSubject() const
{
    // The same lazy read as selectedGrade, with 数学 as the fallback.
    if (m_selectedSubject.isEmpty()) {
        m_selectedSubject = platform::Defaults::standard().stringValue(kLocalSelectedSubjectKey);
        if (m_selectedSubject.isEmpty())
            m_selectedSubject = u"数学"_s;
    }
    return m_selectedSubject;
}

qint64 ZDRPracticeHomeViewController::subjectIndex() const
{
    // The index is looked up from the grade text and the subject text joined into one string.
    return ZDRAppUtils::numberOfPracticeGrade(selectedGrade() + selectedSubject());
}

bool ZDRPracticeHomeViewController::isPrimary() const
{
    return isPrimaryGrade(selectedGrade());
}

bool ZDRPracticeHomeViewController::isPrimaryGrade(const QString &grade)
{
    static const QStringList primary{u"一年级"_s, u"二年级"_s, u"三年级"_s, u"四年级"_s,
                                     u"五年级"_s, u"六年级"_s, u"小学"_s};
    // The match is exact: any grade text not in the list, an empty one included, counts as not
    // primary.
    return primary.contains(grade);
}

ZDRPracticeHomeViewModel *ZDRPracticeHomeViewController::viewModel()
{
    // The view model is created on first use and parented to this screen, so it lives as long as
    // the screen.
    if (!m_viewModel)
        m_viewModel = new ZDRPracticeHomeViewModel(this);
    return m_viewModel;
}

QString ZDRPracticeHomeViewController::gradeTitle(const QString &grade, const QString &subject)
{
    // The leading spaces indent the title, which viewDidLoad aligns to the left of the button.
    return u"     %1 %2"_s.arg(grade, subject);
}

void ZDRPracticeHomeViewController::viewDidLoad()
{
    m_gradeButton->setText(gradeTitle(selectedGrade(), selectedSubject()));
    setBackground(this, 0xFBFBFB);
    setBackground(m_menuContainerView, 0xFFFFFF);
    setBackground(m_containerView, 0xFFFFFF, 0xE1E1E1);
    styleButton(m_historyButton, 0xFFFFFF, 0x39B844, std::nullopt, 4);
    styleButton(m_gradeButton, 0x333333, 0xFFFFFF, 0xE1E1E1, 4);
    m_gradeButton->setStyleSheet(m_gradeButton->styleSheet() + u" QPushButton { text-align: left; }"_s);
    // The list's callbacks are set before the first load, so the list drawn when data arrives
    // reads through them.
    configureCollectionView();
    loadListDatas();
    QPointer<ZDRPracticeHomeViewController> self(this);
    // The callback holds a QPointer, so a change reported after this screen is gone does nothing.
    watchChildScreens(this, [self](int count) {
        if (self)
            self->childrenChanged(count);
    });
}

void ZDRPracticeHomeViewController::childrenChanged(int count)
{
    // While a child screen is open, the menu buttons and list selection are off.
    // tapHeaderIconButton and practiceButtonAction check isSelectable for the same reason.
    const bool free = count == 0;
    m_gradeButton->setEnabled(free);
    m_historyButton->setEnabled(free);
    m_collectionView->setSelectable(free);
}

QString ZDRPracticeHomeViewController::headerImageName(int section) const
{
    // A header has one of three icons: the clear icon for a section with no rows, the shutdown
    // icon for the open section, and the open icon for every other section.
    if (m_datas.at(section).rows.isEmpty())
        return u"zdr_practice_knowlege_btn_clear"_s;
    if (section == m_currentSection)
        return u"zdr_practice_knowlege_btn_shutdown"_s;
    return u"zdr_practice_knowlege_btn_open"_s;
}

bool ZDRPracticeHomeViewController::showTopLineForSection(int section) const
{
    // The line shows only on the section directly below an open section that is not the first and
    // has rows. With section 2 open and holding rows, section 3 shows the line; with section 0
    // open, no section does.
    return m_currentSection >= 1 && section == m_currentSection + 1 && m_currentSection < m_datas.size()
        && !m_datas.at(m_currentSection).rows.isEmpty();
}

void ZDRPracticeHomeViewController::configureCollectionView()
{
    ZDRPracticeCollectionView::FlowLayout layout;
    layout.minimumLineSpacing = 0;
    layout.minimumInteritemSpacing = 10;
    m_collectionView->setFlowLayout(layout);
    m_collectionView->setSelectable(true);
    m_collectionView->setBackgroundColor(Qt::white);
    QPointer<ZDRPracticeHomeViewController> self(this);
    // Every callback holds a QPointer and gives an empty answer, such as 0 or a bare widget, once
    // the screen is gone.
    m_collectionView->numberOfSections = [self] { return self ? int(self->m_datas.size()) : 0; };
    m_collectionView->numberOfItems = [self](int section) {
        // Only the open section has items, which makes the list an accordion; a m_currentSection
        // of -1 shows the headers alone.
        if (!self || section != self->m_currentSection || section >= self->m_datas.size())
            return 0;
        return int(self->m_datas.at(section).rows.size());
    };
    m_collectionView->itemSize = [self](int, int) {
        // A content width of 1000 gives 840. With a viewport 700 wide, the row is min(840, 680) =
        // 680, and a negative width is raised to 0.
        int width = int(ZDRAppUtils::getContentSize().width()) - 160;
        // Never wider than the list itself.
        if (self)
            width = qMin(width, self->m_collectionView->viewport()->width() - 20);
        return QSize(qMax(0, width), kRowHeight);
    };
    m_collectionView->headerSize = [self](int) {
        // Headers have a size only for primary grades; every other grade gets a
        // default-constructed, invalid QSize.
        return (self && self->isPrimary()) ? QSize(kHeaderWidth, kHeaderHeight) : QSize();
    };
    m_collectionView->itemWidget = [self](int section, int item, QWidget *reused) -> QWidget * {
        auto *cell = qobject_cast<ZDRPracticeKnowledgeCell *>(reused);
        // The click is connected only when a cell is new. Reading cell->entity() at click time
        // makes a reused cell report the entity it shows now.
        if (!cell) {
            cell = new ZDRPracticeKnowledgeCell;
            QObject::connect(cell->practiceButton(), &QPushButton::clicked, cell, [self, cell] {
                if (self)
                    self->practiceButtonAction(cell->entity());
            });
        }
        if (self)
            cell->setEntity(self->m_datas.at(section).rows.at(item));
        return cell;
    };
    m_collectionView->headerWidget = [self](int section, QWidget *reused) -> QWidget * {
        auto *header = qobject_cast<ZDRPracticeKnowledgeHeaderView *>(reused);
        if (!header) {
            header = new ZDRPracticeKnowledgeHeaderView;
            // header->section() is read at click time too, so a reused header toggles the section
            // it currently shows.
            QObject::connect(header->titleButton(), &QPushButton::clicked, header, [self, header] {
                if (self)
                    self->tapHeaderIconButton(int(header->section()));
            });
            QObject::connect(header->practiceButton(), &QPushButton::clicked, header, [self, header] {
                // The header's practice button acts only while the header holds a model.
                if (self && header->model())
                    self->practiceButtonAction(*header->model());
            });
        }
        if (!self)
            return header;
        const ZDRPracticeKnowledgeSection &s = self->m_datas.at(section);
        header->updateStatus(s.name, section, self->m_currentSection, s.tag, s.tag,
                             self->showTopLineForSection(section), self->headerImageName(section), s.model);
        return header;
    };
}

void ZDRPracticeHomeViewController::loadListDatas()
{
    loadListDatas(selectedGrade(), selectedSubject(), nullptr);
}

void ZDRPracticeHomeViewController::loadListDatas(const QString &grade, const QString &subject,
                                                  std::function<void()> arrived)
{
    // A new list starts with its first section open.
    m_currentSection = 0;
    // Each call takes the next generation, and a reply whose generation is no longer the newest is
    // dropped. When the grade changes twice in quick succession, only the second list is shown.
    const quint64 generation = ++m_listGeneration;
    QPointer<ZDRPracticeHomeViewController> self(this);
    auto completion = [self, generation, arrived](const std::optional<ZDRPracticeKnowledgeSections> &sections,
                                                  const QString &error) {
        if (!self || generation != self->m_listGeneration)
            return;
        // The spinner stops only for the newest request, because older replies return above this
        // line.
        self->listRequestEnded();
        if (!error.isEmpty()) {
            // A toast for a list on screen; where there is none, the failure stays in the list's
            // place, so that a pupil who comes to the tab later still reads why it is empty.
            if (self->isVisible())
                ZDRViewControllerHelper::showToastViewTitle(self, error, 1.0);
            if (self->m_datas.isEmpty()) {
                ZDRViewHelper::hiddenEmptyView(self);
                ZDRViewHelper::showEmptyWithTitle(self, error);
            }
            return;
        }
        // arrived runs only on success and before the list is swapped, so the chosen grade is
        // stored together with the list that is shown.
        if (arrived)
            arrived();
        self->checkTableViewData(sections);
    };
    m_loadingIndicatorDelay.start();
    const qint64 subjectIndex = ZDRAppUtils::numberOfPracticeGrade(grade + subject);
    if (isPrimaryGrade(grade)) {
        const QList<qint64> grades = ZDRAppUtils::primaryGradeCollectionFromGradeStr(grade);
        QJsonArray array;
        for (qint64 g : grades)
            array.append(g);
        // Primary grades send their grade numbers in grades as one compact JSON array text and use
        // fetchKnowledgeV2. Other grades send only the subject.
        const QString gradesText = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
        viewModel()->fetchKnowledgeV2({{u"subject"_s, subjectIndex}, {u"grades"_s, gradesText}}, completion);
    } else {
        viewModel()->fetchKnowledge({{u"subject"_s, subjectIndex}}, completion);
    }
}

void ZDRPracticeHomeViewController::checkTableViewData(const std::optional<ZDRPracticeKnowledgeSections> &sections)
{
    // Also the failure state of an earlier request goes.
    ZDRViewHelper::hiddenEmptyView(this);
    // A missing list (nullopt) and an empty list both show the empty title.
    if (!sections || sections->isEmpty())
        ZDRViewHelper::showEmptyWithTitle(this, u"暂无相关数据"_s);
    // The list shown before, at its caps hundreds of thousands of points, takes some 10 ms to let
    // go of: a worker does it.
    ZDRWorkerPool::release(std::exchange(m_datas, sections.value_or(ZDRPracticeKnowledgeSections())));
    m_collectionView->reloadData();
    // Scrolling is skipped for an empty list.
    if (!m_datas.isEmpty())
        m_collectionView->scrollToTop();
}

void ZDRPracticeHomeViewController::tapHeaderIconButton(int section)
{
    if (!m_collectionView->isSelectable())
        return;
    // Tapping the open section closes every section (-1), and tapping another section opens it
    // instead. With section 2 open, tapping 2 gives -1 and tapping 4 gives 4.
    m_currentSection = (section == m_currentSection) ? -1 : section;
    m_collectionView->reloadData();
}

void ZDRPracticeHomeViewController::practiceButtonAction(const ZDRReoprtKnowledgeModel &knowledge)
{
    if (!m_collectionView->isSelectable())
        return;
    showPracticeDetial(knowledge);
}

// The model is taken by value, so its subject and grade can be set to the current selection
// without touching the caller's model.
void ZDRPracticeHomeViewController::showPracticeDetial(ZDRReoprtKnowledgeModel knowledge)
{
    knowledge.setSubject(selectedSubject());
    knowledge.setGrade(selectedGrade());
    auto *detail = qobject_cast<ZDRPracticeDetailViewController *>(
        ZDRViewControllerHelper::addChildViewControllerWithName(this, u"ZDRPracticeDetailViewController"_s));
    if (!detail)
        return;
    detail->setModel(knowledge);
    detail->setDelegate(this);
    // id_type is 1 for primary grades and 0 for all others.
    detail->setId_type(isPrimary() ? 1 : 0);
    addChildScreen(this, detail);
}

void ZDRPracticeHomeViewController::practiceDetailSubmitSuccess(const ZDRPracticeInfo &info)
{
    openResultScreen(this, info);
}

void ZDRPracticeHomeViewController::historyButtonAction()
{
    // The button does nothing while any child screen is open, so the history screen never opens
    // over another child.
    if (childScreenCount(this) > 0)
        return;
    auto *history = ZDRViewControllerHelper::addChildViewControllerWithName(this, u"ZDRPracticeHistoryViewController"_s);
    if (history)
        addChildScreen(this, history);
}

void ZDRPracticeHomeViewController::gradeButtonAction()
{
    if (childScreenCount(this) > 0)
        return;
    // A picker that is still showing has its popover closed first, so an earlier grade popover
    // does not stay open beside the new one.
    if (m_picker) {
        if (ZDRPopover *open = ZDRPopover::of(m_picker))
            open->close();
    }
    auto *picker = new ZDRGradeSelectViewController;
    picker->setDelegate(this);
    picker->setSelectedGrade(selectedGrade());
    picker->setFixedSize(ZDRGradeSelectViewController::kWidth, ZDRGradeSelectViewController::kHeight);
    auto *popover = new ZDRPopover(picker, this);
    m_picker = picker;
    // The popover opens at the lower left corner of the grade button, given in global coordinates.
    popover->popUp(m_gradeButton->mapToGlobal(QPoint(0, m_gradeButton->height())));
}

void ZDRPracticeHomeViewController::didSelectedGrade(const QString &grade, const QString &subject)
{
    if (grade.isEmpty() || subject.isEmpty())
        return;
    // The choice takes effect with its list: until then the button, the stored defaults and the
    // grade codes of new practices stay those of the list on screen (offline they stay so).
    QPointer<ZDRPracticeHomeViewController> self(this);
    // If this load fails or a newer load supersedes it, arrived never runs and the old grade and
    // subject stay.
    loadListDatas(grade, subject, [self, grade, subject] {
        if (!self)
            return;
        self->m_selectedGrade = grade;
        self->m_selectedSubject = subject;
        self->m_gradeButton->setText(gradeTitle(grade, subject));
        auto &defaults = platform::Defaults::standard();
        defaults.setString(kLocalSelectedGradeKey, grade);
        defaults.setString(kLocalSelectedSubjectKey, subject);
        defaults.flush();
    });
}
