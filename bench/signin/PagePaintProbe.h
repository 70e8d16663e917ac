#pragma once

// Shared by the sign-in benchmark's programs: the moment a web view's page has loaded and been
// painted. Both sides use the same rule: the view's loadFinished(true), and a paint of the view's
// content widget since its load began that shows the page (its green buttons: a view that is
// shown before its new page's first frame has come repaints the frame it had, a blank page); the
// later of the two is the moment.

#include <QColor>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>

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
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The content widget is made with the page's first frame, so the filter is on the
        // application and picks the view's descendants.
        if (event->type() == QEvent::Paint && !m_grabbing && m_view && m_loading && !m_paintedNs
            && watched->isWidgetType() && watched != m_view.data()
            && m_view->isAncestorOf(static_cast<QWidget *>(watched))) {
            // What the paint drew is looked at once it has returned; the moment is the paint's.
            const long long ns = monotonicNs();
            QTimer::singleShot(0, this, [this, ns, widget = QPointer<QWidget>(static_cast<QWidget *>(watched))] {
                if (!widget || m_paintedNs || !showsPage(widget))
                    return;
                m_paintedNs = ns;
                check();
            });
        }
        return false;
    }

private:
    bool showsPage(QWidget *widget)
    {
        m_grabbing = true;
        const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        m_grabbing = false;
        const QRgb green = QColor(0x39B844).rgb() & 0xFFFFFF;
        for (int y = 0; y < image.height(); y += 2) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if ((line[x] & 0xFFFFFF) == green)
                    return true;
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
    bool m_loading = false, m_grabbing = false;
    long long m_loadedNs = 0, m_paintedNs = 0;
};

} // namespace signinbench
