/*
 * Shows a two-column picker of fixed size. Each column is a one-column QTableWidget whose rows
 * hold ZDRGradeSelectCell widgets with a flat button. The left column lists grades, or years when
 * m_isMonth is set; the right column lists the subjects of the marked grade, or months. A grade
 * click marks it, clears the subject and rebuilds both columns. A subject click marks it,
 * rebuilds, reports grade and subject to the delegate when a grade is marked, and closes the
 * window. Both tables, and their titles, are built in the constructor, so a later setIsMonth()
 * changes only the rows, from the next reloadData().
 */
#include "practice/ZDRGradeSelectViewController.h"

#include "practice/ZDRPracticeDelegates.h"
#include "practice/ZDRPracticeScreen.h"
#include "base/util/ZDRAppUtils.h"

#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

using namespace Qt::StringLiterals;

// The button fills the cell. Its text is replaced by fillTable(), and setMarked(false) gives it
// the unmarked style from the start.
ZDRGradeSelectCell::ZDRGradeSelectCell(QWidget *parent)
    : QWidget(parent), m_contentButton(new QPushButton(u"三年级"_s, this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_contentButton);
    m_contentButton->setFlat(true);
    m_contentButton->setFocusPolicy(Qt::NoFocus);
    m_contentButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMarked(false);
}

// The flag and the style change together, so isMarked() matches what is drawn.
void ZDRGradeSelectCell::setMarked(bool marked)
{
    m_marked = marked;
    if (marked)
        ZDRPracticeScreen::styleButton(m_contentButton, 0xFFFFFF, 0x39B844);
    else
        ZDRPracticeScreen::styleButton(m_contentButton, 0x333333, 0xFAFAFA);
}

ZDRGradeSelectViewController::ZDRGradeSelectViewController(QWidget *parent) : QWidget(parent)
{
    setFixedSize(kWidth, kHeight);
    auto *layout = new QHBoxLayout(this);
    // The frame's 1-point border stays visible around the two tables.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    // Equal stretch gives each table half the width inside the border.
    layout->addWidget(tableView(), 1);
    layout->addWidget(subjectTableView(), 1);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(u"ZDRGradeSelectViewController { background: #FAFAFA; border: 1px solid #D0D0D0; }"_s);
}

QTableWidget *ZDRGradeSelectViewController::makeTable(const QString &header)
{
    // It starts with no rows; fillTable() sets the row count.
    auto *table = new QTableWidget(0, 1, this);
    // The titles' leading blanks were there to stand the title over the column's centred texts:
    // centring the title itself does that whatever the font's blank measures.
    table->setHorizontalHeaderLabels({header.trimmed()});
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // The single column stretches to the table's width, so the cells fill it.
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionsClickable(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    // No selection: the marked row is shown only by its cell's style.
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->horizontalHeader()->setFixedHeight(kHeaderHeight);
    table->setStyleSheet(u"QTableWidget { background: transparent; } QHeaderView::section { background: #FAFAFA;"
                         u" color: #333333; border: none; font-size: 14px; }"_s);
    return table;
}

QTableWidget *ZDRGradeSelectViewController::tableView()
{
    if (!m_tableView) {
        // The table is built once. The title and the rows both follow m_isMonth at that moment.
        m_tableView = makeTable(m_isMonth ? u"              年"_s : u"              年级"_s);
        m_tableView->setObjectName(u"kGradeTableColumnIdentifier"_s);
        fillTable(m_tableView, m_isMonth ? years() : grades(), m_selectedGrade, true);
    }
    return m_tableView;
}

QTableWidget *ZDRGradeSelectViewController::subjectTableView()
{
    if (!m_subjectTableView) {
        m_subjectTableView = makeTable(m_isMonth ? u"              月份"_s : u"              学科"_s);
        m_subjectTableView->setObjectName(u"kSubjectTableColumnIdentifier"_s);
        fillTable(m_subjectTableView, m_isMonth ? month() : subjects(), m_selectedSubject, false);
    }
    return m_subjectTableView;
}

QStringList ZDRGradeSelectViewController::grades() const
{
    // Eight fixed entries, used as the left column's rows when not in month mode.
    return {u"一年级"_s, u"二年级"_s, u"三年级"_s, u"四年级"_s, u"五年级"_s, u"六年级"_s, u"初中"_s, u"高中"_s};
}

QStringList ZDRGradeSelectViewController::subjects() const
{
    // The list follows m_selectedGrade, so it changes only when the tables are rebuilt after a
    // grade change.
    return ZDRAppUtils::subjectsFromGrade(m_selectedGrade, true);
}

QStringList ZDRGradeSelectViewController::years() const
{
    QStringList out;
    // Five rows, newest first: for current year Y, "Y 年" down to "Y−4 年".
    const int year = QDate::currentDate().year();
    for (int i = 0; i < 5; ++i)
        out.append(u"%1 年"_s.arg(year - i));
    return out;
}

QStringList ZDRGradeSelectViewController::month() const
{
    QStringList out;
    // Twelve rows, "1 月" to "12 月".
    for (int m = 1; m <= 12; ++m)
        out.append(u"%1 月"_s.arg(m));
    return out;
}

void ZDRGradeSelectViewController::setSelectedGrade(const QString &grade)
{
    // Unlike clickedGrade(), the subject is kept; both columns are rebuilt.
    m_selectedGrade = grade;
    reloadData();
}

void ZDRGradeSelectViewController::fillTable(QTableWidget *table, const QStringList &rows, const QString &marked,
                                             bool grade)
{
    // The rows are rebuilt from scratch on each call, so each row gets a new cell and a new click
    // connection.
    table->clearContents();
    table->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        auto *cell = new ZDRGradeSelectCell;
        cell->setIsGrade(grade);
        cell->contentButton()->setText(rows.at(r));
        // A row is marked only when its text equals `marked` exactly, so an empty selection marks
        // none.
        cell->setMarked(rows.at(r) == marked);
        QPointer<ZDRGradeSelectViewController> self(this);
        const QString title = rows.at(r);
        // The lambda keeps its own copy of the title and the column flag. The controller is the
        // connection's context, and the guarded pointer is checked again inside.
        connect(cell->contentButton(), &QPushButton::clicked, this, [self, title, grade] {
            if (!self)
                return;
            if (grade)
                self->clickedGrade(title);
            else
                self->clickedSubject(title);
        });
        table->setCellWidget(r, 0, cell);
    }
}

void ZDRGradeSelectViewController::reloadData()
{
    // Both columns are rebuilt because the subject list depends on the marked grade.
    fillTable(tableView(), m_isMonth ? years() : grades(), m_selectedGrade, true);
    fillTable(subjectTableView(), m_isMonth ? month() : subjects(), m_selectedSubject, false);
}

ZDRGradeSelectCell *ZDRGradeSelectViewController::gradeCell(int row)
{
    // qobject_cast gives null for a row without a cell widget or out of range.
    return qobject_cast<ZDRGradeSelectCell *>(tableView()->cellWidget(row, 0));
}

ZDRGradeSelectCell *ZDRGradeSelectViewController::subjectCell(int row)
{
    return qobject_cast<ZDRGradeSelectCell *>(subjectTableView()->cellWidget(row, 0));
}

void ZDRGradeSelectViewController::clickedGrade(const QString &title)
{
    m_selectedGrade = title;
    // The subject is cleared, so none is marked until one from the new grade's list is chosen.
    m_selectedSubject.clear();
    reloadData();
}

void ZDRGradeSelectViewController::clickedSubject(const QString &title)
{
    m_selectedSubject = title;
    reloadData();
    // Nothing is reported without a marked grade, but the window still closes.
    if (!m_selectedGrade.isEmpty()) {
        if (auto *d = dynamic_cast<ZDRGradeSelectViewControllerDelegate *>(m_delegate.data()))
            d->didSelectedGrade(QString(m_selectedGrade), QString(m_selectedSubject));
    }
    // The popover (this window, or the popup that holds it) closes.
    if (QWidget *w = window())
        w->close();
}
