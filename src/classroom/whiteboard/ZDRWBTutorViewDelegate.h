#pragma once

#include <QList>
#include <QPointF>

// What the stroke view reports to the lesson controller. Every method is optional.
class ZDRWBTutorViewDelegate
{
public:
    virtual ~ZDRWBTutorViewDelegate() = default;
    // The stroke ended; the list is emptied as soon as the call returns.
    virtual void onSendLine(const QList<QPointF> &points) { Q_UNUSED(points); }
    virtual void onBeginMove(QPointF point) { Q_UNUSED(point); }
    virtual void onMovedLine(QPointF point) { Q_UNUSED(point); }
    virtual void mouseEntered() {}
    virtual void mouseExited() {}
};
