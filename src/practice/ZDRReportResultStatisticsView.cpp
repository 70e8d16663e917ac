/*
 * Draws the result ring and centres a rich-text label inside it, showing the right count over the
 * question count. The counts are fixed at construction. The sweep angles are derived from them on
 * each paint, and the label is re-centred on every resize.
 */
#include "practice/ZDRReportResultStatisticsView.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
constexpr int kInset = 20;
}

ZDRReportResultStatisticsView::ZDRReportResultStatisticsView(qint64 rightCount, qint64 wrongCount, qint64 sum,
                                                             QWidget *parent)
    : QWidget(parent), m_rightCount(rightCount), m_wrongCount(wrongCount), m_sum(sum), m_rightLabel(new QLabel(this))
{
    m_rightLabel->setTextFormat(Qt::RichText);
    m_rightLabel->setAlignment(Qt::AlignCenter);
    m_rightLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    m_rightLabel->setText(labelHtml(rightCount, sum));
    m_rightLabel->adjustSize();
}

QString ZDRReportResultStatisticsView::labelHtml(qint64 rightCount, qint64 sum)
{
    // The count large in 0x666666; then a line break and "道" small in 0x999999, and "/N道" in 0xD0D0D0.
    return u"<div style=\"line-height: 90%;\"><span style=\"font-size: 78px; color: #666666;\">%1</span>"
           u"<br/><span style=\"font-size: 13px; color: #999999;\">道</span>"
           u"<span style=\"font-size: 13px; color: #d0d0d0;\">/%2道</span></div>"_s.arg(rightCount).arg(sum);
}

double ZDRReportResultStatisticsView::rightSweepDegrees() const
{
    // The sweep is the share of questions times 360. For 7 right of 10 it is 252 degrees and for 2
    // wrong it is 72, so the red arc runs from 252 to 324 and the last 36 degrees stay grey. A sum
    // of 0 gives 0 instead of dividing by zero.
    return m_sum == 0 ? 0.0 : 360.0 * double(m_rightCount) / double(m_sum);
}

double ZDRReportResultStatisticsView::wrongSweepDegrees() const
{
    return m_sum == 0 ? 0.0 : 360.0 * double(m_wrongCount) / double(m_sum);
}

void ZDRReportResultStatisticsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_rightLabel->adjustSize();
    m_rightLabel->move((width() - m_rightLabel->width()) / 2, (height() - m_rightLabel->height()) / 2);
}

void ZDRReportResultStatisticsView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = rect();
    p.setPen(QPen(QColor(0xD6, 0xD6, 0xD6), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(b.adjusted(kInset, kInset, -kInset, -kInset));
    // Without questions only the grey circle is drawn.
    if (m_sum == 0)
        return;
    const QPointF centre((b.x() + b.width()) * 0.5, (b.y() + b.height()) * 0.5);
    // The radius follows the height. A 200 by 200 widget gives centre (100, 100), radius 80 and an
    // arc box of (20, 20, 160, 160), the same rectangle as the grey circle.
    const double r = (b.y() + b.height()) * 0.5 - kInset;
    const QRectF arcBox(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    // QPainter angles run counter-clockwise from three o'clock; the ring starts at six o'clock
    // (-90 degrees) and runs clockwise (negative spans).
    auto arc = [&](double startClockwise, double sweep, const QColor &colour) {
        // An empty share is skipped, so nothing is drawn for zero right or zero wrong answers.
        if (sweep <= 0)
            return;
        QPen pen(colour, 8);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        QPainterPath path;
        path.arcMoveTo(arcBox, -90.0 - startClockwise);
        path.arcTo(arcBox, -90.0 - startClockwise, -sweep);
        p.drawPath(path);
    };
    arc(0.0, rightSweepDegrees(), QColor(0x39, 0xB8, 0x44));
    // The red arc starts where the green one ends.
    arc(rightSweepDegrees(), wrongSweepDegrees(), QColor(0xF8, 0x59, 0x55));
}
