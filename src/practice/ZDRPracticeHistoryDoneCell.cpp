/*
 * Builds and paints the rows and month headers of the practice history lists. A row shows either a
 * submitted practice (`setEntity`, with report and analysis buttons) or an unfinished stored one
 * (`setLocalEntity`, report button hidden), and keeps only the last one set so its buttons act on
 * what it shows. Each row paints its share of a framed table: two side lines over its full height
 * and a dashed separator along its bottom, with a solid line over that when it is the last row of
 * a month. The header draws the frame's rounded top and places a month tag and a summary label
 * inside it.
 */
#include "practice/ZDRPracticeHistoryDoneCell.h"

#include "practice/ZDRPracticeImageButton.h"
#include "practice/ZDRPracticeScreen.h"
#include "base/util/ZDRAppUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
constexpr int kSideInset = 20;
constexpr quint32 kLineColor = 0xE1E1E1;
} // namespace

ZDRPracticeHistoryDoneCell::ZDRPracticeHistoryDoneCell(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    // The text starts 50 px in (30 past the side line at 20) and ends 40 px from the right, so
    // labels and buttons stay inside the frame lines painted below.
    layout->setContentsMargins(kSideInset + 30, 0, kSideInset + 20, 0);
    layout->setSpacing(16);
    m_knowledgeLabel = new QLabel(this);
    m_gradeLabel = new QLabel(this);
    m_subjectLabel = new QLabel(this);
    m_countlabel = new QLabel(this);
    m_rightLabel = new QLabel(this);
    // Titles and names come from the service: shown as they are, never as markup or links.
    for (QLabel *l : {m_knowledgeLabel.data(), m_gradeLabel.data(), m_subjectLabel.data(), m_countlabel.data(),
                      m_rightLabel.data()}) {
        l->setStyleSheet(u"color: #333333; font-size: 13px;"_s);
        l->setTextFormat(Qt::PlainText);
    }
    m_knowledgeLabel->setMinimumWidth(120);
    m_reportButton = new QPushButton(u"报告"_s, this);
    m_jiexiButton = new QPushButton(u"解析"_s, this);
    for (QPushButton *b : {m_reportButton.data(), m_jiexiButton.data()})
        ZDRPracticeScreen::styleButton(b, 0x39B844, std::nullopt, std::nullopt, 0, 1, 13);
    layout->addWidget(m_knowledgeLabel, 3);
    layout->addWidget(m_gradeLabel, 1);
    layout->addWidget(m_subjectLabel, 1);
    layout->addWidget(m_countlabel, 1);
    layout->addWidget(m_rightLabel, 1);
    layout->addWidget(m_reportButton);
    layout->addWidget(m_jiexiButton);
}

void ZDRPracticeHistoryDoneCell::setShowBottomLayer(bool show)
{
    m_showBottomLayer = show;
    update();
}

void ZDRPracticeHistoryDoneCell::prepareForReuse()
{
    setShowBottomLayer(false);
}

void ZDRPracticeHistoryDoneCell::setEntity(const ZDRPracticeHistoryItemModel &entity)
{
    m_entity = entity;
    // Only one of the two entities is kept: the row's button handlers check which one is set, so a
    // reused row never acts on a practice it no longer shows.
    m_localEntity.reset();
    m_reportButton->show();
    m_knowledgeLabel->setText(entity.title());
    // The grade and subject codes become names through the app's lookup; an unknown code leaves
    // the label empty rather than showing the number.
    m_gradeLabel->setText(ZDRAppUtils::gradeStringFromNumber(QString::number(entity.grade())).value_or(QString()));
    m_subjectLabel->setText(
        ZDRAppUtils::subjectStringFromNumber(QString::number(entity.subject())).value_or(QString()));
    m_countlabel->setText(u"做了%1道"_s.arg(entity.total_count()));
    m_rightLabel->setText(u"做对%1道"_s.arg(entity.right_count()));
    m_jiexiButton->setText(u"解析"_s);
}

void ZDRPracticeHistoryDoneCell::setLocalEntity(const ZDRReportPracticeModel &entity)
{
    m_localEntity = entity;
    // Clearing the submitted entity makes the report and analysis handlers that check `entity()`
    // do nothing for this row.
    m_entity.reset();
    m_reportButton->hide();
    m_knowledgeLabel->setText(entity.title());
    m_gradeLabel->setText(entity.grade());
    m_subjectLabel->setText(entity.subject());
    m_countlabel->setText(entity.subTitle());
    m_rightLabel->setText(QString());
}

QLineF ZDRPracticeHistoryDoneCell::dashLine() const
{
    // Half a pixel above the bottom edge puts a 1 px pen on a pixel centre, so the line stays
    // sharp: with a height of 40 it runs along y = 39.5, the last pixel row.
    const qreal y = height() - 0.5;
    // Inset twice the side inset (40 px) at both ends, so the dashed separator stops short of the
    // side lines; the solid line below reaches them.
    return QLineF(2 * kSideInset, y, width() - 2 * kSideInset, y);
}

QLineF ZDRPracticeHistoryDoneCell::bottomLine() const
{
    const qreal y = height() - 0.5;
    return QLineF(kSideInset, y, width() - kSideInset, y);
}

QRect ZDRPracticeHistoryDoneCell::leftLineRect() const
{
    return QRect(kSideInset, 0, 1, height());
}

QRect ZDRPracticeHistoryDoneCell::rightLineRect() const
{
    // The extra pixel keeps the 1 px line inside the row: in a 600 px row it covers x = 579,
    // mirroring the left line at x = 20.
    return QRect(width() - kSideInset - 1, 0, 1, height());
}

void ZDRPracticeHistoryDoneCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor line = ZDRPracticeScreen::hex(kLineColor);
    QPen dash(line, 1);
    dash.setDashPattern({3, 3});
    p.setPen(dash);
    p.drawLine(dashLine());
    // The solid line is drawn after the dashed one along the same y and over a wider span, so it
    // covers the separator under the last row of a month.
    if (m_showBottomLayer) {
        p.setPen(QPen(line, 1));
        p.drawLine(bottomLine());
    }
    // The side lines fill the row's full height, so the lines of rows stacked without spacing join
    // into one continuous frame.
    p.fillRect(leftLineRect(), line);
    p.fillRect(rightLineRect(), line);
}

ZDRPracticeHistoryDoneHeaderView::ZDRPracticeHistoryDoneHeaderView(QWidget *parent) : QWidget(parent)
{
    auto *month = new ZDRPracticeImageButton(this);
    QFont f = month->font();
    f.setPixelSize(12);
    month->setFont(f);
    month->setTitleColor(Qt::white);
    month->setTitleAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    month->setImageName(u"zdr_practice_result_header_month_bg"_s);
    month->setFixedSize(100, 26);
    month->setCursor(Qt::ArrowCursor);
    m_monthButton = month;
    m_titleLabel = new QLabel(this);
    m_titleLabel->setStyleSheet(u"color: #333333; font-size: 12px;"_s);
    // The month's summary is the service's text.
    m_titleLabel->setTextFormat(Qt::PlainText);
}

void ZDRPracticeHistoryDoneHeaderView::updateTitle(const QString &title, const QString &subtitle)
{
    // The leading spaces leave room for the tag's background image at the left of the button.
    m_monthButton->setText(u"   %1"_s.arg(title));
    m_titleLabel->setText(subtitle);
    placeViews();
}

void ZDRPracticeHistoryDoneHeaderView::placeViews()
{
    // The centre sits 10 px below the middle because the frame begins 20 px down: with a height of
    // 60, the centre is 40 and the 26 px tag is placed at y = 27.
    const int centreY = height() / 2 + 10;
    m_monthButton->move(30, centreY - m_monthButton->height() / 2);
    m_titleLabel->adjustSize();
    // The label starts 30 px after the tag: with the tag at x = 30 and 100 px wide, `right()` is
    // 129, so the label starts at x = 160.
    m_titleLabel->move(m_monthButton->geometry().right() + 1 + 30, centreY - m_titleLabel->height() / 2);
}

void ZDRPracticeHistoryDoneHeaderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeViews();
}

void ZDRPracticeHistoryDoneHeaderView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ZDRPracticeScreen::hex(kLineColor), 1));
    p.setBrush(Qt::NoBrush);
    // Only the top of the table is framed here: a rectangle inset 30.5 px at the sides and
    // starting at y = 20.5, with its bottom edge at height − 0.5 so it meets the rows' side lines
    // below.
    p.drawRoundedRect(QRectF(30.5, 20.5, width() - 61, height() - 21), 4, 4);
}
