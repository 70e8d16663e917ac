/*
 * Draws its edges with one pen: solid at both sides, then switched to a dash for the bottom, which
 * is skipped when the box is 100 points wide or narrower.
 */
#include "base/util/ZDRCustomBorderView.h"

#include "base/util/ZDRColorHelper.h"
#include "base/util/ZDRCustomLineView.h"

#include <QPainter>

void ZDRCustomBorderView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QPen pen(ZDRColorHelper::colorWithHex(ZDRCustomLineView::kLineColor), 1);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    // Half-point offsets centre the 1-point pen on a pixel row or column, so the lines stay sharp.
    const qreal right = width() - 0.5;
    const qreal bottom = height() - 0.5;
    p.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));
    p.drawLine(QPointF(right, 0), QPointF(right, height()));
    pen.setDashPattern({3, 3});
    pen.setDashOffset(0);
    p.setPen(pen);
    if (width() > 100)
        p.drawLine(QPointF(50, bottom), QPointF(width() - 50, bottom));
}
