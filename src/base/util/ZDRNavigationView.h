#pragma once

#include <QWidget>

// A plain container for navigation bars; it draws nothing of its own.
class ZDRNavigationView : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};
