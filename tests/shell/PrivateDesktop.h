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

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

// What the screen shows of a top-level window: its rectangle clipped by the window manager's
// frame (and any window it lies in), in the window's own coordinates, and those pixels. While
// the window manager resizes a window it may grow the window before its frame; the desktop then
// shows through where the window stands out of the frame, which is no pixel of the window.
struct ShownPart
{
    QRect rect;
    QImage image;
};

// Measured and read under a grab of the X server: read in separate requests, a window that the
// window manager moves or resizes in between has the pixels of a rectangle measured for its old
// geometry read (the desktop beside its new place). Empty while the window is not mapped, and
// without the xcb platform.
ShownPart grabShownPart(const QWindow *window);

// Takes what the screen shows of a top-level window every period, on a thread and an X
// connection of its own, so that it also sees the screen while the application's GUI thread is
// busy (as at a change of content), which a timer of that thread cannot; each sample as
// grabShownPart() takes it. look() runs on that thread, for each sample of the window while it
// is mapped. Needs the xcb platform; does nothing without.
class ShownSampler
{
public:
    using Look = std::function<void(const ShownPart &part)>;
    ShownSampler(const QWindow *window, std::chrono::milliseconds period, Look look);
    ShownSampler(const ShownSampler &) = delete;
    ShownSampler &operator=(const ShownSampler &) = delete;
    ~ShownSampler() { stop(); }
    // Returns once the last look() has returned.
    void stop();

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace zdrtest
