/*
 * Draws one image into a frame turned about the frame's centre. Each setter recomputes the
 * widget's geometry as the aligned bounds of the turned frame. paintEvent translates back by the
 * widget's position, so the frame stays in parent coordinates.
 */
#include "classroom/whiteboard/ZDRWBImageView.h"

#include <QPainter>
#include <QTransform>

#include <cmath>

ZDRWBImageView::ZDRWBImageView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    updateGeometryFromFrame();
}

void ZDRWBImageView::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void ZDRWBImageView::setImageFrame(const QRectF &frame)
{
    m_frame = frame;
    updateGeometryFromFrame();
}

void ZDRWBImageView::setRotation(double degrees)
{
    m_rotation = std::isfinite(degrees) ? degrees : 0;
    updateGeometryFromFrame();
}

void ZDRWBImageView::updateGeometryFromFrame()
{
    QTransform t;
    t.translate(m_frame.center().x(), m_frame.center().y());
    t.rotate(m_rotation);
    t.translate(-m_frame.center().x(), -m_frame.center().y());
    // For example, a 100×50 frame turned 90 degrees gives a 50×100 widget with the same centre.
    setGeometry(t.mapRect(m_frame).toAlignedRect());
    update();
}

void ZDRWBImageView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull() || m_frame.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // This shifts the painter from widget coordinates back to the parent's coordinates, in which
    // m_frame is given.
    p.translate(-pos());
    p.translate(m_frame.center());
    p.rotate(m_rotation);
    p.translate(-m_frame.center());
    p.drawImage(m_frame, m_image);
}
