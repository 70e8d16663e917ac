#pragma once

#include <sys/types.h>

// How the application lives with the web engine's own processes: whether its sandbox can run, and
// how its pages are drawn.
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
// The pages are drawn in software (preparePages()), so the stand-in never needs a context of its own.
void deferSharedGraphicsContext();
// Before the first web page or profile. The pages are drawn in software: a web view drawn through
// OpenGL makes its top-level window switch to OpenGL composition, and Qt 6.4 does that by
// destroying and re-creating the native window, which the pupil sees as a black or torn window
// when the home replaces the login form. Software drawing keeps the main window's native window
// for the whole process and loads no OpenGL driver; the service's pages are plain documents,
// for which the engine's software compositor is enough. Main thread; idempotent.
void preparePages();
// Whether preparePages() chose software drawing (true once it has run).
bool pagesDrawnInSoftware();

// The web engine's console lines that follow from the choices above and mean nothing to the pupil:
// "No suitable graphics backend found" (it finds the stand-in context empty, as intended) and
// "Sandboxing disabled by user." (after switchSandboxOffForRoot()'s own line). Installs a
// message handler that drops exactly these and hands every other message to the handler that was
// installed before. Before the application object exists; any thread may log meanwhile.
void quietExpectedMessages();

} // namespace ZDRWebEngine
