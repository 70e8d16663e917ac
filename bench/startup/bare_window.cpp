// The yardstick: a bare Qt Widgets window of the login window's size with one Chinese label.
// Built twice: as it is, and (STARTUP_WITH_WEBENGINE) with the web engine linked and the launch
// set-up that Qt 6.4 needs before the application object exists, as the application makes it:
// the "client" scheme, and the web pages' shared OpenGL context put off until the first page (a
// stand-in share context), so that both sides make the same work before their first frame.

#include "FirstFrameProbe.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#ifdef STARTUP_WITH_WEBENGINE
#include <QOpenGLContext>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace {
// Runs inside the application object's construction, before the web engine's own pre-routine
// (Qt 6.4 runs the newest first), which then finds a share context and makes none.
void deferSharedContext()
{
    static QOpenGLContext *standIn = nullptr;
    if (standIn || QOpenGLContext::globalShareContext())
        return;
    standIn = new QOpenGLContext;
    qt_gl_set_global_share_context(standIn);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
} // namespace
#endif

int main(int argc, char **argv)
{
#ifdef STARTUP_WITH_WEBENGINE
    qAddPreRoutine(deferSharedContext);
    QWebEngineUrlScheme scheme("client");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
    // Linked as a program that embeds web views links it (no view is made, as on a login screen);
    // without a reference the linker would drop the library.
    if (argc > 1000)
        delete new QWebEngineView;
#endif
    QApplication app(argc, argv);
    QWidget window;
    window.resize(900, 500);
    auto *label = new QLabel(QStringLiteral("欢迎登录"), &window);
    label->move(400, 240);
    startupbench::installProbe([&window](QObject *o) { return o == &window; });
    window.show();
    return app.exec();
}
