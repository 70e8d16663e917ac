#pragma once

// A private desktop for tests that look at real windows: an X server of their own (Xvfb) and,
// where asked and installed, the openbox window manager on it, as a pupil's desktop frames
// windows. Start it in main(), before the application object exists; it sets DISPLAY and
// QT_QPA_PLATFORM=xcb for the process.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>
#include <QWindow>

#include <memory>

#include <sys/types.h>

namespace zdrtest {

class PrivateDesktop
{
public:
    enum class WindowManager { None, Openbox };

    PrivateDesktop() = default;
    PrivateDesktop(const PrivateDesktop &) = delete;
    PrivateDesktop &operator=(const PrivateDesktop &) = delete;
    ~PrivateDesktop() { stop(); }

    // False when Xvfb is missing or does not start; then nothing is set.
    bool start(QSize screen, WindowManager manager);
    void stop();

    bool hasXServer() const { return m_server > 0; }
    // True once the window manager has started and handles the windows mapped from now on.
    bool hasWindowManager() const { return m_managerReady; }

private:
    pid_t m_server = 0;
    pid_t m_manager = 0;
    bool m_managerReady = false;
    std::unique_ptr<QTemporaryDir> m_markDir; // where the window manager marks its start
};

// What the window manager made of a top-level window (needs the xcb platform).
struct WindowFrame
{
    bool framed = false;              // reparented into a frame of the window manager
    QList<QByteArray> allowedActions; // _NET_WM_ALLOWED_ACTIONS, as atom names
    QList<int> extents;               // _NET_FRAME_EXTENTS: left, right, top, bottom
};
WindowFrame frameOf(const QWindow *window);

// The part of a top-level window that the screen shows, in the window's own coordinates: its
// rectangle clipped by the window manager's frame (and any window it lies in). While the window
// manager resizes a window it may grow the window before its frame; the desktop then shows
// through where the window stands out of the frame, which is no pixel of the window. An empty
// rectangle without the xcb platform.
QRect visibleRectOf(const QWindow *window);

// What the screen shows of a top-level window (the rectangle of visibleRectOf and its pixels),
// measured and read as one state of the screen: the X server serves no other client in between.
// Measured and read in separate requests, a window that the window manager moves or resizes
// meanwhile (as at a sign-in or a logout) has the pixels of a rectangle measured for its old
// geometry read: the desktop beside its new place, or a part of it cut from a frame of another
// size. Empty without the xcb platform or when nothing of the window shows.
struct ShownPart
{
    QRect rect; // in the window's coordinates
    QImage image;
};
ShownPart grabShownPart(const QWindow *window);

} // namespace zdrtest
