#pragma once

#include <QColor>
#include <QList>
#include <QPointF>

// One finished stroke of the stroke view: colour (transparent marks an eraser stroke), points in
// view coordinates and width in points.
class ZDRWBViewModel
{
public:
    static ZDRWBViewModel viewModelWithColor(const QColor &color, const QList<QPointF> &path, double width)
    {
        ZDRWBViewModel m;
        m.color = color;
        m.path = path;
        m.width = width;
        return m;
    }
    bool isEraser() const { return color.alpha() == 0; }

    QColor color;
    QList<QPointF> path;
    double width = 0;
};
// A board's list of thousands grows by moving its bytes.
Q_DECLARE_TYPEINFO(ZDRWBViewModel, Q_RELOCATABLE_TYPE);
