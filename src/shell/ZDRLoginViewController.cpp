#include "shell/ZDRLoginViewController.h"

using namespace Qt::StringLiterals;

ZDRLoginViewController::ZDRLoginViewController(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"ZDRLoginViewController"_s);
    resize(kViewWidth, kViewHeight);
}
