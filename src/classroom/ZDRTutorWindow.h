#pragma once

// The lesson window: a titled window with close and miniaturise buttons and no zoom button, whose
// frame (title bar and borders included) is the screen's visible frame and which cannot be
// resized. Its content is the lesson controller's view. Main thread only.
//
// Every window flag is set in the constructor, before the window is first shown: Qt hides a shown
// window whose flags change, and a lesson window hidden that way is mapped by nobody again.
//
// The frame around the content is known only once the window manager has framed the window, so
// the window fits its content again whenever its frame margins change (checked when the window is
// shown, exposed, moved, resized or activated).

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <QWindow>

class ZDRTutorWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRTutorWindow(QWidget *parent = nullptr);

    // Runs once the window has been built; the lesson window adds nothing of its own.
    void windowDidLoad() {}

    // Makes `controller` the window's whole content; the window takes ownership.
    void setContentViewController(QWidget *controller);
    QWidget *contentViewController() const { return m_content; }

    // Puts the window's frame on `frame` (screen coordinates, points) and fixes the content to
    // what is left inside the frame, so that the window cannot be resized.
    void setFrameToVisibleFrame(const QRect &frame);
    QRect visibleFrame() const { return m_visibleFrame; }
    // The lesson window fills the visible frame, so centring puts it back on that frame.
    void centerWindow();
    // Shows the window (also when it was hidden or minimised), raises and activates it.
    void makeKeyAndOrderFront();

    // The frame's height minus the content's height, in points (title bar and borders): measured on
    // `window` once the window manager has framed it, else on another framed window of the
    // application (they share one window manager), else 0.
    static double titleBarHeight(const QWidget *window = nullptr);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QMargins frameMarginsOf(const QWidget *window);
    void fitToVisibleFrame();
    void refitWhenFramed();

    QPointer<QWidget> m_content;
    QPointer<QWindow> m_watchedHandle;
    QRect m_visibleFrame;
    QMargins m_fittedMargins;
    bool m_fitting = false;
};
