/*
 * A row widget that shows a knowledge point's name in a label filling the row, with a fixed-size
 * practice button at its right. setEntity keeps the model for later reads and copies its name into
 * the label. The navigation bar's constructor only creates its back button and title label as
 * children; it gives them no layout.
 */
#include "practice/ZDRPracticeKnowledgeCell.h"

#include "base/ZDRImages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

ZDRPracticeKnowledgeCell::ZDRPracticeKnowledgeCell(QWidget *parent)
    : QWidget(parent), m_titleLabel(new QLabel(this)), m_practiceButton(new QPushButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(70, 0, 60, 0);
    m_titleLabel->setStyleSheet(u"color: #333333; font-size: 14px;"_s);
    // The knowledge point's name is the service's text, never markup.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_practiceButton->setFixedSize(40, 40);
    m_practiceButton->setIcon(QIcon(ZDRImages::imageNamed(u"zdr_practice_icon"_s, m_practiceButton->devicePixelRatioF())));
    m_practiceButton->setIconSize(QSize(24, 24));
    m_practiceButton->setCursor(Qt::PointingHandCursor);
    m_practiceButton->setStyleSheet(u"QPushButton { border: none; background: transparent; }"_s);
    // Stretch factor 1 gives the title all spare width, so the 40-point button stays against the
    // right margin of 60.
    layout->addWidget(m_titleLabel, 1);
    layout->addWidget(m_practiceButton);
}

void ZDRPracticeKnowledgeCell::setEntity(const ZDRReoprtKnowledgeModel &entity)
{
    m_entity = entity;
    m_titleLabel->setText(entity.name());
}

ZDRPracticeNavationBar::ZDRPracticeNavationBar(QWidget *parent)
    : QWidget(parent), m_backButton(new QPushButton(this)), m_titleLabel(new QLabel(this))
{
}
