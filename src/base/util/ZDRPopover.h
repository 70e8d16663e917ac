#pragma once

#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

// A transient popover: a popup window that holds one content view and casts a soft shadow around
// it, as the desktop's own menus and popovers do. A click outside it closes it (so does a click
// on its shadow), and closing deletes it together with its content. The content draws its own
// background and border.
//
// Where the window system blends translucent windows the shadow is drawn over a transparent
// window; elsewhere (X11 without a compositing manager) the popover takes a picture of what lies
// beneath before it appears and draws the shadow over that picture.
class ZDRPopover : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kShadowBlurRadius = 16;
    static constexpr int kShadowOffsetY = 3;
    static constexpr int kShadowAlpha = 110;

    // Takes `content` (its size as it is) and owns it; `parent` is the view it belongs to.
    explicit ZDRPopover(QWidget *content, QWidget *parent);

    // The popover that holds `view` (or one of its ancestors), or null.
    static ZDRPopover *of(const QWidget *view);

    QWidget *contentView() const { return m_content; }
    // Space around the content that the shadow takes, in points.
    static QMargins shadowMargins();
    // Where the content lies in the popover.
    QRect contentRect() const;
    // Shows the popover with the content's top-left corner at `contentTopLeft` (global points).
    void popUp(const QPoint &contentTopLeft);
    // What lay beneath the popover when it appeared (null where the window system blends).
    QPixmap backdrop() const { return m_backdrop; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void renderShadow();

    QPointer<QWidget> m_content;
    QPixmap m_backdrop;
    QImage m_shadow;
};
