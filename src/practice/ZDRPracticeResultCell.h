#pragma once

// One numbered cell of the result grid and of the answer card.

#include <QPointer>
#include <QWidget>

#include "practice/ZDRPracticeImageButton.h"

class ZDRPracticeResultCell : public QWidget
{
    Q_OBJECT
public:
    // Statuses: the answer card's 0 unanswered / 1 answered, the result's 2 right / 3 wrong /
    // 4 unanswered.
    enum Status : quint64 { kCardUnanswered = 0, kCardAnswered = 1, kRight = 2, kWrong = 3, kUnanswered = 4 };
    static constexpr int kSize = 60;

    explicit ZDRPracticeResultCell(QWidget *parent = nullptr);

    ZDRPracticeImageButton *contentButton() const { return m_contentButton; }
    void updateCellStatus(quint64 status);
    quint64 status() const { return m_status; }
    // The image of a status; any unknown status shows the default.
    static QString imageNameForStatus(quint64 status);

private:
    QPointer<ZDRPracticeImageButton> m_contentButton;
    quint64 m_status = kCardUnanswered;
};
