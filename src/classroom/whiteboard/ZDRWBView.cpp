#include "classroom/whiteboard/ZDRWBView.h"

#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBTutorViewDelegate.h"
#include "shell/util/ZDRColorHelper.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
void strokePolyline(QPainter &p, const QList<QPointF> &points, const QColor &color, double width, bool eraser)
{
    if (points.isEmpty())
        return;
    QPainterPath path(points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points.at(i));
    QPen pen(eraser ? QColor(0, 0, 0, 0) : color, width, Qt::SolidLine, eraser ? Qt::FlatCap : Qt::RoundCap,
             eraser ? Qt::MiterJoin : Qt::RoundJoin);
    p.setCompositionMode(eraser ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}
} // namespace

ZDRWBView::ZDRWBView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

ZDRWBView::~ZDRWBView() = default;

void ZDRWBView::addTrackingRect()
{
    m_tracking = true;
    setMouseTracking(true);
}

ZDRWBViewModel ZDRWBView::strokeFromPoints() const
{
    if (m_isEraser)
        return ZDRWBViewModel::viewModelWithColor(Qt::transparent, m_pointsArray,
                                                  m_lineWidth * m_scaleValue * kEraserWidthFactor);
    return ZDRWBViewModel::viewModelWithColor(m_lineColor, m_pointsArray, m_lineWidth * m_scaleValue);
}

void ZDRWBView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_isEnableDraw || m_isReconnecting)
        return;
    m_isHavePath = true;
    if (!m_pointsArray.isEmpty()) {
        // The stroke whose mouse up was ignored: kept on the board, never reported.
        m_pathArray.append(strokeFromPoints());
        m_pointsArray.clear();
    }
    const QPointF p = event->position();
    addPointsToArray(p);
    m_path = QPainterPath(p);
    if (m_delegate)
        m_delegate->onBeginMove(p);
}

void ZDRWBView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_isEnableDraw || m_isReconnecting || !m_path)
        return;
    const QPointF p = event->position();
    addPointsToArray(p);
    m_path->lineTo(p);
    if (p.x() > 0 && p.x() < width() && p.y() > 0 && p.y() < height()) {
        update();
        if (m_delegate)
            m_delegate->onMovedLine(p);
    } else {
        // Leaving the board ends the stroke here; the rest of the gesture draws nothing.
        finishStroke();
        update();
    }
}

void ZDRWBView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    finishStroke();
    update();
}

void ZDRWBView::finishStroke()
{
    if (!m_isEnableDraw || m_isReconnecting)
        return;
    m_pathArray.append(strokeFromPoints());
    m_path.reset();
    m_isHavePath = false;
    if (m_delegate)
        m_delegate->onSendLine(m_pointsArray);
    m_pointsArray.clear();
}

void ZDRWBView::setDrawLines()
{
    if (!m_receiveLineData)
        return;
    QColor color = Qt::green;
    if (!m_receiveLineData->color.isEmpty()) {
        // A colour text that does not read draws black, as a stroke without a colour would.
        color = ZDRColorHelper::colorWithHexString(m_receiveLineData->color).value_or(QColor(Qt::black));
    }
    m_pathArray.append(ZDRWBViewModel::viewModelWithColor(color, m_receiveLineData->pointsArray, m_receiveLineData->width));
    m_isRecivedLines = false;
}

void ZDRWBView::setEraseLines()
{
    if (!m_receiveLineData)
        return;
    m_pathArray.append(
        ZDRWBViewModel::viewModelWithColor(Qt::transparent, m_receiveLineData->pointsArray, m_receiveLineData->width));
}

void ZDRWBView::clearScreen()
{
    m_pathArray.clear();
    update();
}

void ZDRWBView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (m_tracking && m_delegate)
        m_delegate->mouseEntered();
}

void ZDRWBView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_tracking && m_delegate)
        m_delegate->mouseExited();
}

QImage ZDRWBView::renderStrokes(QSize size, qreal devicePixelRatio) const
{
    QImage layer(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatio);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    for (const ZDRWBViewModel &m : m_pathArray)
        strokePolyline(p, m.path, m.color, m.width, m.isEraser());
    if (m_isHavePath && m_path) {
        const QList<QPointF> &pts = m_pointsArray;
        if (m_isEraser)
            strokePolyline(p, pts, Qt::transparent, m_lineWidth * m_scaleValue * kEraserWidthFactor, true);
        else
            strokePolyline(p, pts, m_lineColor, m_lineWidth * m_scaleValue, false);
    }
    return layer;
}

void ZDRWBView::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0)
        return;
    const QImage layer = renderStrokes(size(), devicePixelRatioF());
    QPainter p(this);
    p.drawImage(QPointF(0, 0), layer);
}
