/*
 * A section header whose title and practice buttons are placed by hand over a frame drawn in
 * paintEvent. updateStatus stores the section's data, recolours the title and then re-places the
 * buttons and repaints; resizeEvent re-places them too. Tag headers get a grey title and no frame.
 */
#include "practice/ZDRPracticeKnowledgeHeaderView.h"

#include "practice/ZDRPracticeImageButton.h"
#include "practice/ZDRPracticeScreen.h"
#include "base/ZDRImages.h"

#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

ZDRPracticeKnowledgeHeaderView::ZDRPracticeKnowledgeHeaderView(QWidget *parent)
    : QWidget(parent), m_titleButton(new ZDRPracticeImageButton(this)), m_practiceButton(new QPushButton(this))
{
    m_titleButton->setText(u"知识点"_s);
    QFont f = m_titleButton->font();
    f.setPixelSize(16);
    m_titleButton->setFont(f);
    m_titleButton->setImageLeading(true);
    m_titleButton->setTitleAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_titleButton->setImageName(u"zdr_practice_knowlege_btn_open"_s);
    m_practiceButton->setFlat(true);
    m_practiceButton->setFixedSize(40, 40);
    m_practiceButton->setIcon(QIcon(ZDRImages::imageNamed(u"zdr_practice_icon"_s, m_practiceButton->devicePixelRatioF())));
    m_practiceButton->setIconSize(QSize(28, 28));
    m_practiceButton->setCursor(Qt::PointingHandCursor);
    m_practiceButton->setStyleSheet(u"QPushButton { border: none; background: transparent; }"_s);
}

void ZDRPracticeKnowledgeHeaderView::updateStatus(const QString &title, qint64 section, qint64 currentSection,
                                                  bool hiddenIcon, bool isTag, bool showTopLine,
                                                  const QString &imageName,
                                                  const std::optional<ZDRReoprtKnowledgeModel> &model)
{
    m_titleButton->setText(title);
    m_section = section;
    m_currentSection = currentSection;
    m_headerTag = isTag;
    m_showTopLine = showTopLine;
    m_model = model;
    m_practiceButton->setVisible(!hiddenIcon);
    m_titleButton->setTitleColor(ZDRPracticeScreen::hex(isTag ? 0x999999 : 0x333333));
    m_titleButton->setImageName(imageName);
    // The new title changes the button's size hint, so the geometry is recomputed; update()
    // repaints for the tag and top-line flags.
    placeButtons();
    update();
}

void ZDRPracticeKnowledgeHeaderView::placeButtons()
{
    // The frame starts 20 points down, so the buttons are centred in it: with height 60, centreY
    // is 40, the middle of the frame's 20.5 to 59.5 span.
    const int centreY = height() / 2 + 10;
    const QSize title = m_titleButton->sizeHint();
    // The title starts at x 40 and leaves 110 on the right for the practice button. With width 400
    // it may be up to 250 wide, ending by 290, before the button at 300 to 340. qMax keeps a
    // narrow header from giving a negative width.
    const int maxWidth = qMax(0, width() - 40 - 110);
    m_titleButton->setGeometry(40, centreY - title.height() / 2, qMin(title.width(), maxWidth), title.height());
    m_practiceButton->setGeometry(width() - 60 - 40, centreY - 20, 40, 40);
}

void ZDRPracticeKnowledgeHeaderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

void ZDRPracticeKnowledgeHeaderView::paintEvent(QPaintEvent *)
{
    // Tag headers are bare text: no frame or lines.
    if (m_headerTag)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ZDRPracticeScreen::hex(0xE1E1E1), 1));
    p.setBrush(Qt::NoBrush);
    if (m_showTopLine) {
        // Half-point offsets put the 1-point pen on pixel centres so the lines stay sharp. These
        // side lines run the full height, above the frame's top too.
        p.drawLine(QPointF(30.5, 0), QPointF(30.5, height()));
        p.drawLine(QPointF(width() - 30 - 0.5, 0), QPointF(width() - 30 - 0.5, height()));
    }
    p.drawRoundedRect(QRectF(30.5, 20.5, width() - 61, height() - 21), 4, 4);
}
