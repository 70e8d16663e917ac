/*
 * Fills only the part of each paint event that needs repainting with white.
 */
#include "classroom/ZDRQuestionImageBackgroudView.h"

#include <QPaintEvent>
#include <QPainter>

void ZDRQuestionImageBackgroudView::paintEvent(QPaintEvent *event)
{
    QPainter(this).fillRect(event->rect(), Qt::white);
}
