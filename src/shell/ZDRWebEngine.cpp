/*
 * Adapts the application to the web engine's helper processes. When running as root, it switches
 * the engine's sandbox off through the engine's environment variable. It also turns an abnormal
 * end of a page's render process into a log line and a timed alert over the page's screen.
 */
#include "shell/ZDRWebEngine.h"

#include "shell/ZDRViewControllerHelper.h"
#include "shell/util/ZDRLogManager.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWidget>
#include <QtGlobal>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ZDRWebEngine {

bool switchSandboxOffForRoot(uid_t effectiveUserId)
{
    // Nothing happens for other users, or when the variable already reads "1", which also makes a
    // second call return false.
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

void alertWhenRenderProcessEnds(QWebEnginePage *page, QWidget *screen)
{
    if (!page || !screen)
        return;
    // The screen is the connection's context, so the connection ends when the screen is destroyed;
    // the lambda also checks its own QPointer before touching the screen.
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, screen,
                     [screen = QPointer<QWidget>(screen)](QWebEnginePage::RenderProcessTerminationStatus status,
                                                          int exitCode) {
                         // A normal termination shows nothing; every other status is logged with
                         // its exit code and then shown to the pupil for kPageGoneTipSeconds.
                         if (status == QWebEnginePage::NormalTerminationStatus || !screen)
                             return;
                         writeLogToDisk(u"web page render process ended: status %1, exit code %2"_s
                                            .arg(int(status))
                                            .arg(exitCode));
                         ZDRViewControllerHelper::showAlertWithTitle(screen, QString::fromUtf8(kPageGoneTip),
                                                                     QString(), kPageGoneTipSeconds);
                     });
}

} // namespace ZDRWebEngine
