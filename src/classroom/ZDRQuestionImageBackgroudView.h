#pragma once

#include <QWidget>

// The whiteboard area: white, origin at the top left with y growing downwards (which the board's
// image, text labels and stroke view inside it rely on).
class ZDRQuestionImageBackgroudView : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};
