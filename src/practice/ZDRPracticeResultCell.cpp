/*
 * A numbered grid cell whose whole area is one image button. updateCellStatus picks the button's
 * background image from the status and a title colour to match it. The constructor starts every
 * cell as an unanswered card cell.
 */
#include "practice/ZDRPracticeResultCell.h"

#include "practice/ZDRPracticeImageButton.h"
#include "practice/ZDRPracticeScreen.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ZDRPracticeResultCell::ZDRPracticeResultCell(QWidget *parent)
    : QWidget(parent), m_contentButton(new ZDRPracticeImageButton(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_contentButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_contentButton);
    QFont f = m_contentButton->font();
    f.setPixelSize(18);
    m_contentButton->setFont(f);
    updateCellStatus(kCardUnanswered);
}

QString ZDRPracticeResultCell::imageNameForStatus(quint64 status)
{
    switch (status) {
    // An answered card cell shares the right-answer image, so it also gets a white number.
    case kCardAnswered:
    case kRight:
        return u"zdr_practice_right_cell_bg"_s;
    case kWrong:
        return u"zdr_practice_wrong_cell_bg"_s;
    // Both unanswered statuses, and any unknown value, land here.
    default:
        return u"zdr_practice_default_cell_bg"_s;
    }
}

void ZDRPracticeResultCell::updateCellStatus(quint64 status)
{
    m_status = status;
    const QString image = imageNameForStatus(status);
    m_contentButton->setImageName(image);
    // A light face takes a dark number, the coloured ones a white number.
    m_contentButton->setTitleColor(image == u"zdr_practice_default_cell_bg"_s ? ZDRPracticeScreen::hex(0x333333)
                                                                              : QColor(Qt::white));
}
