/*
 * Keeps the installed host in one file-level pointer; a host that is destroyed clears it only
 * while it is still installed.
 */
#include "classroom/ZDRLessonHost.h"

namespace {
ZDRLessonHost *g_host = nullptr;
} // namespace

ZDRLessonHost::~ZDRLessonHost()
{
    if (g_host == this)
        g_host = nullptr;
}

ZDRLessonHost *ZDRLessonHost::current() { return g_host; }

void ZDRLessonHost::setCurrent(ZDRLessonHost *host) { g_host = host; }
