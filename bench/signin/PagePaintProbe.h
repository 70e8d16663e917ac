#pragma once

// Shared by the sign-in benchmark's programs: the moment a web view's page has loaded and been
// painted. Both sides use the same rule: the view's loadFinished(true), and a paint of the view's
// content widget since its load began, in a window on the screen, that drew the page (its green
// buttons, looked for in the pixels the paint left in the window's backing store: a view that is
// shown before its new page's first frame has come repaints the frame it had, a blank page); the
// later of the two is the moment.

#include <QBackingStore>
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QPointer>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

#include <ctime>
#include <functional>

namespace signinbench {

inline long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

class PagePaintProbe : public QObject
{
public:
    // `done` gets the moment (monotonicNs()).
    PagePaintProbe(QWebEngineView *view, std::function<void(long long)> done) : m_view(view), m_done(std::move(done))
    {
        connect(view, &QWebEngineView::loadStarted, this, [this] {
            m_loading = true;
            m_paintedNs = 0;
            m_loadedNs = 0;
        });
        connect(view, &QWebEngineView::loadFinished, this, [this](bool ok) {
            m_loadedNs = ok && m_loading ? monotonicNs() : 0;
            check();
        });
    }
    // Told, for a trace, whether each paint looked at showed the page.
    void onChecked(std::function<void(bool)> checked) { m_checked = std::move(checked); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The content widget is made with the page's first frame, so the filter is on the
        // application and picks it among the view's descendants.
        if (event->type() != QEvent::Paint || m_painting || !m_view || !m_loading || m_paintedNs
            || !watched->isWidgetType() || watched == m_view.data())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // The page's content only (a Qt Quick widget the view makes), not a state view of the
        // application's over it (a spinner of the page's colour while a load is slow).
        if (!widget->inherits("QQuickWidget") || !m_view->isAncestorOf(widget) || !onScreen(widget))
            return false;
        // The paint runs here, so that what it drew is looked at in the window's backing store
        // as soon as it has returned (before the window shows it): the pixels of this paint, not
        // of a later one.
        m_painting = true;
        static_cast<QObject *>(widget)->event(event);
        m_painting = false;
        const long long ns = monotonicNs();
        const bool shows = painted(widget, static_cast<QPaintEvent *>(event)->region());
        if (m_checked)
            m_checked(shows);
        if (shows) {
            m_paintedNs = ns;
            check();
        }
        return true;
    }

private:
    // A paint counts only in a window on the screen: a home built ahead draws its page into a
    // window that is never mapped before it takes the main window.
    static bool onScreen(QWidget *widget)
    {
        const QWidget *window = widget->window();
        return !window->testAttribute(Qt::WA_DontShowOnScreen) && window->windowHandle()
            && window->windowHandle()->isExposed();
    }
    // Whether the paint drew the page (its green buttons) into the part of the window's backing
    // store that it covered.
    static bool painted(QWidget *widget, const QRegion &region)
    {
        QWidget *window = widget->window();
        QBackingStore *store = window->backingStore();
        auto *image = store ? dynamic_cast<QImage *>(store->paintDevice()) : nullptr;
        if (!image)
            return false;
        const qreal dpr = image->devicePixelRatio();
        const QPoint offset = widget->mapTo(window, QPoint());
        const QRgb green = QColor(0x39B844).rgb() & 0xFFFFFF;
        const bool rgb32 = image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32
            || image->format() == QImage::Format_ARGB32_Premultiplied;
        for (const QRect &r : region) {
            const QRect px = QRectF(QRectF(r.translated(offset)).topLeft() * dpr, QSizeF(r.size()) * dpr)
                                 .toAlignedRect()
                                 .intersected(image->rect());
            for (int y = px.top(); y <= px.bottom(); y += 4) {
                for (int x = px.left(); x <= px.right(); x += 4) {
                    const QRgb pixel = rgb32 ? reinterpret_cast<const QRgb *>(image->constScanLine(y))[x]
                                             : image->pixel(x, y);
                    if ((pixel & 0xFFFFFF) == green)
                        return true;
                }
            }
        }
        return false;
    }
    void check()
    {
        if (m_loadedNs && m_paintedNs && m_done)
            std::exchange(m_done, nullptr)(std::max(m_loadedNs, m_paintedNs));
    }
    QPointer<QWebEngineView> m_view;
    std::function<void(long long)> m_done;
    std::function<void(bool)> m_checked;
    bool m_loading = false, m_painting = false;
    long long m_loadedNs = 0, m_paintedNs = 0;
};

} // namespace signinbench
