#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

// The main window's controller. The window lives for the whole process; its content alternates
// between the login view and the home view. The controller owns the window.
class ZDRMainWindowController : public QObject
{
    Q_OBJECT
public:
    explicit ZDRMainWindowController(QObject *parent = nullptr);
    ~ZDRMainWindowController() override;

    QWidget *window() const;
    // The window's content view: the view that holds the current content.
    QWidget *contentView() const;

    // Makes `view` the window's whole content; the window takes ownership. The previous content is
    // deleted later, never at once, because the view that asks for its own replacement is usually
    // still on the call stack.
    void setContentViewController(QWidget *view);
    QWidget *contentViewController() const;
    // Makes `view` the content of a window of the fixed size `size`, centred on the screen, in
    // one step: the native window stays, and it is moved and resized once, with the new content
    // laid out at the new size before anything of it is drawn (changing the size limits, the
    // content and the frame one by one shows the old content in a corner of a window that is
    // already the new size).
    void replaceContent(QWidget *view, QSize size);
    // Puts `view`, the content to come, into the window now, under the current content, which
    // hides it from the pupil, at `size`: it lays itself out and its web views render their pages
    // as on the screen, with no window of its own and no move between windows later (a web view
    // moved into another window draws its page anew). It paints nothing until it becomes the
    // content (setContentViewController() or replaceContent()); the window takes ownership.
    void prepareContent(QWidget *view, QSize size);
    // `size`, made smaller where the window of that size would not fit on the visible area with
    // the frame the window manager puts around it (known once the window has been framed).
    QSize fittingSize(QSize size) const;

    void centerWindow(); // centres the window on the main screen's visible area
    void showWindow();   // orders the window front
    void makeKeyAndOrderFront();
    // The window's frame in points; `frame.topLeft()` is ignored until the next centring.
    void setWindowFrame(const QRect &frame);

    virtual void windowDidLoad() {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_content;
};
