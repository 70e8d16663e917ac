#pragma once

// Shared by the sign-in benchmark's programs: the moment a web view's page has loaded and been
// painted. Both sides use the same rule: the view's loadFinished(true), and a paint of the view's
// content widget since its load began; the later of the two is the moment.

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWebEngineView>

#include <functional>

namespace signinbench {

class PagePaintProbe : public QObject
{
public:
    PagePaintProbe(QWebEngineView *view, std::function<void()> done) : m_view(view), m_done(std::move(done))
    {
        connect(view, &QWebEngineView::loadStarted, this, [this] {
            m_loading = true;
            m_painted = false;
        });
        connect(view, &QWebEngineView::loadFinished, this, [this](bool ok) {
            m_loaded = ok && m_loading;
            check();
        });
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The content widget is made with the page's first frame, so the filter is on the
        // application and picks the view's descendants.
        if (event->type() == QEvent::Paint && m_view && m_loading && watched->isWidgetType()
            && watched != m_view.data() && m_view->isAncestorOf(static_cast<QWidget *>(watched))) {
            m_painted = true;
            check();
        }
        return false;
    }

private:
    void check()
    {
        if (m_loaded && m_painted && m_done)
            std::exchange(m_done, nullptr)();
    }
    QPointer<QWebEngineView> m_view;
    std::function<void()> m_done;
    bool m_loading = false, m_loaded = false, m_painted = false;
};

} // namespace signinbench
