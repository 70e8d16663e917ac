// The road test's leak suppressions must not hide the application's own leaks, not even those made
// in code that the web engine calls (a page's navigation handler, as the application's bridge has):
// this program leaks one block of 4242 bytes there and ends, and ctest expects the leak sanitizer
// to report it (tests/app/CMakeLists.txt). Built in the sanitizers' tree only.

#include <QApplication>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>

namespace {

char *g_block = nullptr;

class CanaryPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // Held until the page has loaded, then dropped without being freed.
        if (!g_block)
            g_block = new char[4242];
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWebEngineView view;
    auto *page = new CanaryPage(&view);
    view.setPage(page);
    QObject::connect(page, &QWebEnginePage::loadFinished, &app, [](bool) {
        std::fprintf(stderr, "canary: the page has loaded; the block is dropped\n");
        g_block = nullptr;
        QCoreApplication::quit();
    });
    // Never hangs the run: a page that does not load in time ends it without the leak.
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(2); });
    view.setHtml(QStringLiteral("<p>canary</p>"));
    view.show();
    return app.exec();
}
