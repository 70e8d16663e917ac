#pragma once

// What the lesson window needs of the application around it. The lesson knows nothing of the
// application's windows: the application installs its host at start-up (and removes it before it
// goes). Main thread only.
class ZDRLessonHost
{
public:
    virtual ~ZDRLessonHost();
    // The lesson window has gone: the window the pupil came from comes back, centred, in front.
    virtual void lessonWindowDidClose() = 0;

    // The host installed, or nullptr.
    static ZDRLessonHost *current();
    static void setCurrent(ZDRLessonHost *host);
};
