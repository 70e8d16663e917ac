#pragma once

#include <QWidget>

// The login screen: the main window's content before a login and after a logout.
class ZDRLoginViewController : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kViewWidth = 900;
    static constexpr int kViewHeight = 500;

    explicit ZDRLoginViewController(QWidget *parent = nullptr);
};
