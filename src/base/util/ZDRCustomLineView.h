#pragma once

#include <QWidget>

// A separator line: everything it covers is filled with 0xE1E1E1 (usually 1 point thick).
class ZDRCustomLineView : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    static constexpr quint32 kLineColor = 0xE1E1E1;

protected:
    void paintEvent(QPaintEvent *event) override;
};
