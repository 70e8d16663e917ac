/*
 * Shows a fixed-size month picker: a title row with previous-year and next-year buttons around a
 * year label, and a 2×6 grid of month buttons tagged 1 to 12. Year and month are held as strings;
 * the year falls back to the current one when none is set. A year step clears the month. A month
 * click highlights that month, reports year and month to the delegate and closes the window.
 */
#include "practice/ZDRMonthView.h"

#include "practice/ZDRPracticeDelegates.h"
#include "practice/ZDRPracticeImageButton.h"
#include "practice/ZDRPracticeScreen.h"

#include <QDate>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ZDRMonthView::ZDRMonthView(QWidget *parent) : QWidget(parent)
{
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(u"ZDRMonthView { background: white; border: 1px solid #E1E1E1; }"_s);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(16, 10, 16, 14);
    auto *top = new QHBoxLayout;
    m_lastYearButton = new QPushButton(u"‹"_s, this);
    m_nextYearButton = new QPushButton(u"›"_s, this);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setStyleSheet(u"color: #333333; font-size: 16px;"_s);
    for (QPushButton *b : {m_lastYearButton.data(), m_nextYearButton.data()}) {
        b->setFixedSize(32, 28);
        ZDRPracticeScreen::styleButton(b, 0x39B844, std::nullopt, std::nullopt, 0, 1, 22);
    }
    top->addWidget(m_lastYearButton);
    top->addWidget(m_titleLabel, 1);
    top->addWidget(m_nextYearButton);
    root->addLayout(top);
    // Six equal columns that share the width between the margins, each month centred in its
    // column: the grid then keeps equal margins on both sides. (Six fixed-width buttons with
    // spacing wider than the view squeezed the columns and pushed the row to the right.)
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(10);
    for (int column = 0; column < 6; ++column)
        grid->setColumnStretch(column, 1);
    // Tag n goes to row (n−1)/6 and column (n−1)%6: tag 7 is row 1, column 0, and tag 12 is row 1,
    // column 5.
    for (int tag = 1; tag <= 12; ++tag) {
        auto *b = new ZDRPracticeImageButton(this);
        b->setText(u"%1月"_s.arg(tag));
        b->setProperty("tag", tag);
        b->setFixedSize(kMonthButtonWidth, kMonthButtonHeight);
        grid->addWidget(b, (tag - 1) / 6, (tag - 1) % 6, Qt::AlignCenter);
        // The tag is captured by value, so each button reports its own month.
        connect(b, &QPushButton::clicked, this, [this, tag] { monthButtonAction(tag); });
        m_months.append(b);
    }
    root->addLayout(grid);
    connect(m_lastYearButton, &QPushButton::clicked, this, &ZDRMonthView::lastYearButtonAction);
    connect(m_nextYearButton, &QPushButton::clicked, this, &ZDRMonthView::nextYearButtonAction);
    // The title shows the current year, and no month is highlighted because the month is still
    // empty.
    updateTitle();
    updateHighlight();
}

// Although const, this fills the mutable year with the current four-digit year on first read, and
// that value is then kept.
QString ZDRMonthView::selectedYear() const
{
    if (m_selectedYear.isEmpty())
        m_selectedYear = QDate::currentDate().toString(u"yyyy"_s);
    return m_selectedYear;
}

void ZDRMonthView::setSelectedYear(const QString &year)
{
    m_selectedYear = year;
    updateTitle();
}

void ZDRMonthView::setSelectedMonth(const QString &month)
{
    m_selectedMonth = month;
    updateHighlight();
}

ZDRPracticeImageButton *ZDRMonthView::monthButton(int tag) const
{
    // Tags out of range, such as 0 or 13, give null.
    return tag >= 1 && tag <= m_months.size() ? m_months.at(tag - 1).data() : nullptr;
}

void ZDRMonthView::updateHighlight()
{
    bool ok = false;
    // "3" highlights button 3. Empty or non-numeric text fails the conversion and highlights none;
    // "13" matches no button.
    const int selected = m_selectedMonth.toInt(&ok);
    for (int tag = 1; tag <= m_months.size(); ++tag) {
        ZDRPracticeImageButton *b = m_months.at(tag - 1);
        const bool on = ok && tag == selected;
        b->setTitleColor(on ? QColor(Qt::white) : ZDRPracticeScreen::hex(0x333333));
        // The highlighted button gets the background image and a white title; an empty image name
        // clears it on the others.
        b->setImageName(on ? u"zdr_practice_month_item_bg"_s : QString());
    }
}

void ZDRMonthView::updateTitle()
{
    m_titleLabel->setText(u"%1 年"_s.arg(selectedYear()));
}

void ZDRMonthView::lastYearButtonAction()
{
    // Year Y becomes Y−1. The month highlight is cleared because it belonged to the year left.
    setSelectedYear(QString::number(selectedYear().toLongLong() - 1));
    setSelectedMonth(QString());
}

void ZDRMonthView::nextYearButtonAction()
{
    setSelectedYear(QString::number(selectedYear().toLongLong() + 1));
    setSelectedMonth(QString());
}

void ZDRMonthView::monthButtonAction(int tag)
{
    setSelectedMonth(QString::number(tag));
    qDebug().noquote() << tag;
    // selectedYear() fills an empty year before this check.
    if (!selectedYear().isEmpty()) {
        // The delegate is told only if it also implements the month view's delegate interface.
        if (auto *d = dynamic_cast<ZDRMonthViewDelegate *>(m_delegate.data()))
            d->didSelectedYear(QString(selectedYear()), QString(m_selectedMonth));
    }
    if (QWidget *w = window())
        w->close();
}
