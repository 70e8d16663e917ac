/*
 * Gives a widget's window a frameless look with a drawn border and close button of its own, held
 * by a ZDRWindowChrome object that is a direct child of the window. install() first asks of() for
 * a chrome among the window's direct children, so installing twice yields the same object. The
 * constructor sets the flags, creates the border frame and the close button as children of the
 * window, and filters the window's events. The filter re-places both children on resize, show and
 * layout requests, and turns a left press on the window into a system move.
 */
#include "base/ZDRWindowChrome.h"

#include <QEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// A cross in the colour of the secondary texts; the button is drawn by us so that it looks the
// same under every style and window manager.
class CloseButton : public QPushButton
{
public:
    explicit CloseButton(QWidget *parent) : QPushButton(parent)
    {
        setObjectName(u"chromeCloseButton"_s);
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        // Without focus the button stays out of the tab chain, so no key press ever lands on it.
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(u"关闭"_s);
        setToolTip(u"关闭"_s);
        setFixedSize(ZDRWindowChrome::kCloseButtonSize, ZDRWindowChrome::kCloseButtonSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // A light grey disc at rest and a darker one while the pointer is over it, inset one pixel
        // so the antialiased edge stays inside the widget.
        p.setBrush(QColor(underMouse() ? 0xE1E1E1 : 0xF2F2F2));
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        QPen pen(QColor(0x909090), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // On the 20-pixel button an inset of 6.5 on each side leaves a 7-by-7 square in the
        // middle, whose diagonals make the cross.
        const QRectF r = QRectF(rect()).adjusted(6.5, 6.5, -6.5, -6.5);
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
    }
};

} // namespace

ZDRWindowChrome *ZDRWindowChrome::install(QWidget *window)
{
    if (!window)
        return nullptr;
    if (ZDRWindowChrome *existing = of(window))
        return existing;
    return new ZDRWindowChrome(window);
}

ZDRWindowChrome *ZDRWindowChrome::of(const QWidget *window)
{
    return window ? window->findChild<ZDRWindowChrome *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

ZDRWindowChrome::ZDRWindowChrome(QWidget *window) : QObject(window), m_window(window)
{
    // Only the window type bits are kept; a plain child widget (Qt::Widget) becomes a top-level
    // window, so that the frameless hint has effect.
    const Qt::WindowFlags type = window->windowFlags() & Qt::WindowType_Mask;
    window->setWindowFlags((type == Qt::Widget ? Qt::Window : type) | Qt::FramelessWindowHint);

    m_border = new QFrame(window);
    m_border->setObjectName(u"chromeBorder"_s);
    m_border->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_border->setStyleSheet(u"#chromeBorder { border: 1px solid #E1E1E1; background: transparent; }"_s);

    m_closeButton = new CloseButton(window);
    connect(m_closeButton, &QPushButton::clicked, window, [w = QPointer<QWidget>(window)] {
        if (w)
            w->close();
    });
    window->installEventFilter(this);
    place();
}

void ZDRWindowChrome::place()
{
    if (!m_window)
        return;
    m_border->setGeometry(m_window->rect());
    // For a window 300 pixels wide the button sits at x = 300 - 8 - 20 = 272, y = 8.
    m_closeButton->move(m_window->width() - kCloseButtonInset - kCloseButtonSize, kCloseButtonInset);
    // Above whatever the window lays out later.
    m_border->raise();
    m_closeButton->raise();
}

bool ZDRWindowChrome::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
        place();
        break;
    case QEvent::MouseButtonPress: {
        // Without a title bar the background is where the window is taken to move it.
        auto *press = static_cast<QMouseEvent *>(event);
        // Where the platform cannot move the window, startSystemMove() returns false and the press
        // goes on to the window as usual.
        if (press->button() == Qt::LeftButton && m_window->windowHandle()
            && m_window->windowHandle()->startSystemMove())
            return true;
        break;
    }
    default:
        break;
    }
    return false;
}
