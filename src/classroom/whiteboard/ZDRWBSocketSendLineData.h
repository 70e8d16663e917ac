#pragma once

#include "classroom/whiteboard/ZDRWBSocketSendBaseData.h"

#include <QList>
#include <QPointF>

// Final: the lesson tests a record's exact type to tell a line.
class ZDRWBSocketSendLineData final : public ZDRWBSocketSendBaseData
{
public:
    ZDRWBSocketSendLineData() : ZDRWBSocketSendBaseData(QStringLiteral("line")) {}
    ZDRWBSocketSendLineData(const QList<QPointF> &points, const QString &lineColor, double lineWidth,
                            bool eraser, qint64 canvasId)
        : ZDRWBSocketSendBaseData(QStringLiteral("line")), eraser(eraser), color(lineColor),
          width(lineWidth), pointsArray(points)
    {
        this->canvasId = canvasId;
    }

    bool eraser = false;
    QString color;
    double width = 0;
    // In the sender's device pixels, as received.
    QList<QPointF> pointsArray;
};
