// The yardstick: a bare QWebEngineView in a window, with the web engine's launch set-up as the
// application makes it (the "client" scheme, pages drawn in software) and an off-the-record
// profile without HTTP cache, set up and shown before the "click" at the size of the home's page
// view (SIGNIN_VIEW_SIZE, "WxH"). As long after its first frame
// as the application waits, it loads the home's first page; the run ends when that page has
// loaded and been painted, and prints the time from the "click".

#include "PagePaintProbe.h"

#include <QApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

using signinbench::monotonicNs;

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QWebEngineUrlScheme scheme("client");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    // The application draws its pages in software (ZDRWebEngine::preparePages()): the same
    // drawing path here, so that both sides draw the page the same way.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    auto *profile = new QWebEngineProfile(&app);
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    QWebEngineView view;
    view.setPage(new QWebEnginePage(profile, &view));
    // The size of the home's page view (bench_signin passes it), else that of a 1440 x 900 screen's.
    const QList<QByteArray> size = qgetenv("SIGNIN_VIEW_SIZE").split('x');
    const int width = size.value(0).toInt(), height = size.value(1).toInt();
    view.resize(width > 0 ? width : 1066, height > 0 ? height : 833);
    long long clickNs = 0;
    signinbench::PagePaintProbe probe(&view, [&clickNs](long long paintedNs) {
        std::printf("signin-ms %.1f\n", double(paintedNs - clickNs) / 1e6);
        std::fflush(stdout);
        std::_Exit(0);
    });
    app.installEventFilter(&probe);
    view.show();
    QTimer::singleShot(qEnvironmentVariableIntValue("SIGNIN_TYPING_MS"), &view, [&] {
        clickNs = monotonicNs();
        view.load(QUrl(qEnvironmentVariable("SIGNIN_PAGE_URL")));
    });
    return app.exec();
}
