#pragma once

#include <sys/types.h>

class QWebEnginePage;
class QWidget;

// How the application lives with the web engine's own processes: whether its sandbox can run, and
// what the pupil sees when a page's render process is gone.
namespace ZDRWebEngine {

inline constexpr char kDisableSandboxVariable[] = "QTWEBENGINE_DISABLE_SANDBOX";

// The web engine refuses to start its sandbox for the root user and ends the whole process at the
// first page. For effective user id 0 this switches the sandbox off for this process and the web
// engine processes it starts, with one warning line on the console; for any other user it changes
// nothing. Must run before the first page or web profile exists; returns true when it switched the
// sandbox off (false also when it was off already).
bool switchSandboxOffForRoot(uid_t effectiveUserId);
// The same for the user the process runs as.
bool switchSandboxOffForRoot();

inline constexpr char kChromiumFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
inline constexpr char kNoZygoteFlag[] = "--no-zygote";
// With the sandbox off (the variable above is "1"), the web engine's page processes are started
// each on its own instead of from its zygote: a zygote that cannot start ends the whole process
// (see the .cpp). With the sandbox on the zygote is what sandboxes them, and nothing changes. Must
// run after switchSandboxOffForRoot() and before the first page or web profile exists; returns
// true when it added the flag.
bool startPagesWithoutZygoteWhenUnsandboxed();

// Linking the web engine makes the application object create a shared OpenGL context as it is
// built, which on a machine that renders OpenGL in software loads the software renderer (tens of
// MiB and several threads) before the login window can show. Called before the application
// object exists, this lets it be built without that context: an empty one stands in its place.
// preparePages() gives it its OpenGL context before the first web page or profile is made.
void deferSharedGraphicsContext();
// Before the first web page or profile: the shared OpenGL context that the web engine's pages draw
// through, when deferSharedGraphicsContext() put it off. Main thread; idempotent.
void preparePages();

// Shown in the page's screen when its render process could not start or ended abnormally; the page
// stays blank until it is loaded again, and the rest of the application goes on.
inline constexpr char kPageGoneTip[] = "页面无法显示\n请稍后重试";
inline constexpr double kPageGoneTipSeconds = 3.0;
void alertWhenRenderProcessEnds(QWebEnginePage *page, QWidget *screen);

} // namespace ZDRWebEngine
