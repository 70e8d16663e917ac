#include "base/ZDRWebEngine.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QtGlobal>

#include <utility>

#include <unistd.h>

using namespace Qt::StringLiterals;

// Qt 6.4 reads the global share context publicly (QOpenGLContext::globalShareContext()) but sets it
// only through this exported function, which the web engine itself declares the same way.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace {
// The stand-in that deferSharedGraphicsContext() installs; null unless it did.
QOpenGLContext *g_deferredContext = nullptr;

void installDeferredContext()
{
    // A pre-routine runs inside the application object's construction. Qt 6.4 runs the newest first,
    // so this one runs before the web engine's, which then finds a share context and makes none.
    if (g_deferredContext || QOpenGLContext::globalShareContext())
        return;
    g_deferredContext = new QOpenGLContext;
    qt_gl_set_global_share_context(g_deferredContext);
    // Still in time for the attribute, which the web view's widgets read: with a share context in
    // place the application object makes no context of its own for it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qAddPostRoutine([] {
        qt_gl_set_global_share_context(nullptr);
        delete std::exchange(g_deferredContext, nullptr);
    });
}
} // namespace

namespace ZDRWebEngine {

bool switchSandboxOffForRoot(uid_t effectiveUserId)
{
    if (effectiveUserId != 0 || qgetenv(kDisableSandboxVariable) == "1")
        return false;
    // Only this process and the web engine processes it starts inherit the variable.
    qputenv(kDisableSandboxVariable, "1");
    qWarning("Running as root: the web engine's sandbox cannot run as root and is switched off; "
             "run as an ordinary user to keep pages sandboxed.");
    return true;
}

bool switchSandboxOffForRoot()
{
    return switchSandboxOffForRoot(geteuid());
}

bool startPagesWithoutZygoteWhenUnsandboxed()
{
    // Qt WebEngine 6.4 (Chromium 102) starts a zygote when its first profile is made and sends it
    // a first message at once; when the zygote's program has already ended by then (it could not
    // start, and the engine's thread was slow to get there on a loaded machine), the failed send is
    // fatal to the whole application ("Cannot communicate with zygote", a trap). Without the zygote
    // each page process is started on its own, and one that cannot start ends that page only.
    // Chromium accepts no zygote only together with no sandbox.
    if (qgetenv(kDisableSandboxVariable) != "1")
        return false;
    QByteArray flags = qgetenv(kChromiumFlagsVariable);
    if (flags.split(' ').contains(QByteArray(kNoZygoteFlag)))
        return false;
    if (!flags.isEmpty())
        flags += ' ';
    flags += kNoZygoteFlag;
    qputenv(kChromiumFlagsVariable, flags);
    return true;
}

void deferSharedGraphicsContext()
{
    qAddPreRoutine(installDeferredContext);
}

namespace {
bool g_prepared = false;
QtMessageHandler g_previousHandler = nullptr;

bool isExpectedMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if ((type != QtWarningMsg && type != QtInfoMsg) || (context.category && qstrcmp(context.category, "default") != 0))
        return false;
    const QString line = message.trimmed();
    return line == "No suitable graphics backend found"_L1 || line == "Sandboxing disabled by user."_L1;
}

void filterMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (isExpectedMessage(type, context, message))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}
} // namespace

void quietExpectedMessages()
{
    if (g_previousHandler)
        return;
    g_previousHandler = qInstallMessageHandler(filterMessage);
}

void preparePages()
{
    if (std::exchange(g_prepared, true))
        return;
    // Before the first web view: its widget picks its drawing path when it is made. The web engine
    // then runs its compositor in software too (no GPU process), so the deferred shared context
    // is never needed and stays an empty stand-in.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

bool pagesDrawnInSoftware()
{
    // Qt 6.4's graphicsApi() goes on naming OpenGL once the software back end is chosen; the back
    // end's name says it.
    return g_prepared && QQuickWindow::sceneGraphBackend() == "software"_L1;
}

} // namespace ZDRWebEngine
