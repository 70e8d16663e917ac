#include "shell/ZDRHomeCell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

ZDRHomeCell::ZDRHomeCell(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"ZDRHomeCell"_s);
    setAttribute(Qt::WA_StyledBackground);
    m_selectLineView = new QWidget(this);
    m_selectLineView->setObjectName(u"selectLineView"_s);
    m_selectLineView->setFixedWidth(4);
    m_selectLineView->setAttribute(Qt::WA_StyledBackground);
    m_selectLineView->setStyleSheet(u"background: #%1;"_s.arg(kSelectionColor, 6, 16, QLatin1Char('0')));
    m_iconImageView = new QLabel(this);
    m_iconImageView->setFixedSize(20, 20);
    m_iconImageView->setScaledContents(true);
    m_contentButton = new QPushButton(this);
    m_contentButton->setFlat(true);
    m_contentButton->setCursor(Qt::PointingHandCursor);
    m_contentButton->setFocusPolicy(Qt::NoFocus);
    QFont f = m_contentButton->font();
    f.setPixelSize(15);
    m_contentButton->setFont(f);
    m_contentButton->setStyleSheet(u"QPushButton { color: #%1; border: none; background: transparent;"
                                   u" text-align: left; padding-left: 10px; }"_s
                                       .arg(kTitleColor, 6, 16, QLatin1Char('0')));
    m_contentButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_selectLineView);
    layout->addSpacing(36);
    layout->addWidget(m_iconImageView);
    layout->addWidget(m_contentButton, 1);
    setSelectedLook(false);
}

void ZDRHomeCell::setSelectedLook(bool selected)
{
    m_selected = selected;
    m_selectLineView->setVisible(selected);
    // Keeps the icon in place whether the bar shows or not.
    m_selectLineView->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QSizePolicy keep = m_selectLineView->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_selectLineView->setSizePolicy(keep);
    setStyleSheet(u"#ZDRHomeCell { background: #%1; }"_s.arg(selected ? kSelectedBackground : 0xFFFFFFu, 6, 16,
                                                           QLatin1Char('0')));
}
