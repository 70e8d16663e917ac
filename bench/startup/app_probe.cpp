// The application itself, started as the entry point starts it, ending at the first frame of its
// login screen.

#include "FirstFrameProbe.h"
#include "shell/AppDelegate.h"

#include <QCoreApplication>

namespace {
// Runs inside the application object's constructor, before the delegate's launch sequence.
void watchLoginScreen()
{
    startupbench::installProbe([](QObject *o) { return o->inherits("ZDRLoginViewController"); });
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(watchLoginScreen)

int main(int argc, char *argv[])
{
    return AppDelegate::run(argc, argv);
}
