/*
 * Shows the other online people as a row of flat buttons, each name with an online icon, followed
 * by one caption button, placed from the right edge leftwards and centred vertically.
 * updateButtons() rebuilds that list and places it, and resizeEvent() places it again.
 * setSubViewsHidden() stores a flag that the current buttons and any later-built ones all take.
 */
#include "classroom/ZDRTutorBottomView.h"

#include "base/ZDRImages.h"

#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
constexpr int kFirstRightInset = 30;
constexpr int kNameGap = 15;
constexpr int kLabelGap = 20;

// Every button is flat, unfocusable and 14 px, drawn with no border or background, so only its
// text in `color` shows.
QPushButton *makeButton(QWidget *parent, const QString &title, const QString &color)
{
    auto *b = new QPushButton(title, parent);
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    QFont f = b->font();
    f.setPixelSize(14);
    b->setFont(f);
    b->setStyleSheet(u"QPushButton { border: none; background: transparent; color: %1; }"_s.arg(color));
    return b;
}
} // namespace

ZDRTutorBottomView::ZDRTutorBottomView(const QStringList &buttonTitles, QWidget *parent) : QWidget(parent)
{
    updateButtons(buttonTitles);
}

void ZDRTutorBottomView::updateButtons(const QStringList &names)
{
    for (QPushButton *b : std::as_const(m_buttons))
        delete b;
    m_buttons.clear();
    // An empty list leaves no caption either.
    if (names.isEmpty())
        return;
    QPushButton *label = makeButton(this, u"其他在线人员"_s, u"#999999"_s);
    label->setHidden(true);
    for (const QString &name : names) {
        QPushButton *b = makeButton(this, name, u"#333333"_s);
        b->setIcon(QIcon(ZDRImages::imageNamed(u"ic_useronline"_s, b->devicePixelRatioF())));
        b->setIconSize({16, 16});
        m_buttons.append(b);
        for (QPushButton *each : std::as_const(m_buttons))
            each->setHidden(m_myHidden);
    }
    // The caption always goes last; layoutButtons() relies on that to give it the wider gap.
    m_buttons.append(label);
    label->setHidden(m_myHidden);
    layoutButtons();
}

void ZDRTutorBottomView::layoutButtons()
{
    if (m_buttons.isEmpty())
        return;
    int right = width() - kFirstRightInset;
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        QPushButton *b = m_buttons.at(i);
        const bool isLabel = i == m_buttons.size() - 1;
        // The step before the caption grows from 15 to 20: with two names 60 px wide in a 600 px
        // bar, they sit at x 510 and 435, and the caption ends at x 415.
        if (isLabel)
            right -= kLabelGap - kNameGap;
        const QSize s = b->sizeHint();
        b->setGeometry(right - s.width(), (height() - s.height()) / 2, s.width(), s.height());
        right -= s.width() + kNameGap;
    }
}

void ZDRTutorBottomView::setSubViewsHidden(bool hidden)
{
    m_myHidden = hidden;
    for (QPushButton *b : std::as_const(m_buttons))
        b->setHidden(hidden);
}

void ZDRTutorBottomView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutButtons();
}

void ZDRTutorBottomView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::white);
}
