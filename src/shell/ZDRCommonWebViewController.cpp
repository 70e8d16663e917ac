/*
 * Hosts a page edge to edge: the web view from the base class becomes the only widget of a
 * vertical layout.
 */
#include "shell/ZDRCommonWebViewController.h"

#include <QVBoxLayout>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

ZDRCommonWebViewController::ZDRCommonWebViewController(const QVariantMap &dataDict, QWidget *parent)
    : ZDRBaseWebViewController(dataDict, parent)
{
    setObjectName(u"ZDRCommonWebViewController"_s);
    auto *layout = new QVBoxLayout(this);
    // Without zeroed margins the layout would leave a border between the page and the window.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView());
}
