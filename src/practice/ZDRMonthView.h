#pragma once

// The month picker of the practice history: a year title with buttons for the previous and next
// year and twelve month buttons. A month click reports year and month and closes the popover.

#include <QList>
#include <QPointer>
#include <QWidget>

#include <QLabel>
#include <QPushButton>
#include "practice/ZDRPracticeImageButton.h"

class ZDRMonthView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 424;
    static constexpr int kHeight = 196;
    static constexpr int kMonthButtonWidth = 60;
    static constexpr int kMonthButtonHeight = 30;

    explicit ZDRMonthView(QWidget *parent = nullptr);

    QObject *delegate() const { return m_delegate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    // The year shown; the current year when none was set.
    QString selectedYear() const;
    void setSelectedYear(const QString &year);
    // "1" to "12"; empty highlights no month.
    QString selectedMonth() const { return m_selectedMonth; }
    void setSelectedMonth(const QString &month);

    QLabel *titleLabel() const { return m_titleLabel; }
    QPushButton *lastYearButton() const { return m_lastYearButton; }
    QPushButton *nextYearButton() const { return m_nextYearButton; }
    // Tag n is month n (1 to 12).
    ZDRPracticeImageButton *monthButton(int tag) const;

    void lastYearButtonAction();
    void nextYearButtonAction();
    void monthButtonAction(int tag);

private:
    void updateHighlight();
    void updateTitle();

    QPointer<QObject> m_delegate;
    mutable QString m_selectedYear;
    QString m_selectedMonth;
    QPointer<QLabel> m_titleLabel;
    QPointer<QPushButton> m_lastYearButton;
    QPointer<QPushButton> m_nextYearButton;
    QList<QPointer<ZDRPracticeImageButton>> m_months;
};
