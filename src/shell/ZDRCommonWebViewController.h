#pragma once

#include "shell/ZDRBaseWebViewController.h"

// The plain page host of the replay window: the page fills the window.
class ZDRCommonWebViewController : public ZDRBaseWebViewController
{
    Q_OBJECT
public:
    explicit ZDRCommonWebViewController(const QVariantMap &dataDict, QWidget *parent = nullptr);
};
