#pragma once

#include <QWidget>

// A box with 1-point 0xE1E1E1 lines on its left and right edges and a dashed line (3 on, 3 off)
// along its bottom edge, 50 points in from either side.
class ZDRCustomBorderView : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};
