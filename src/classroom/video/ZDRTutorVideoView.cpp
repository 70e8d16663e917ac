/*
 * Keeps the engine's latest frame and repaints it over white. It signals only when the tile goes
 * between having a picture and having none.
 */
#include "classroom/video/ZDRTutorVideoView.h"

#include <QPainter>

ZDRTutorVideoView::ZDRTutorVideoView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_AcceptTouchEvents, false);
}

void ZDRTutorVideoView::renderFrame(const QImage &frame)
{
    const bool had = hasPicture();
    m_frame = frame;
    update();
    if (had != hasPicture())
        emit pictureChanged(hasPicture());
}

void ZDRTutorVideoView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!m_frame.isNull())
        p.drawImage(rect(), m_frame);
}
