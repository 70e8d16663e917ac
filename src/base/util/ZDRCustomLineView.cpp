/*
 * Fills only the rectangle the paint event asks for with the shared line colour.
 */
#include "base/util/ZDRCustomLineView.h"

#include "base/util/ZDRColorHelper.h"

#include <QPaintEvent>
#include <QPainter>

void ZDRCustomLineView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.fillRect(event->rect(), ZDRColorHelper::colorWithHex(kLineColor));
}
