// The application itself, started as the entry point starts it. Some seconds after its login
// screen's first frame (as long as a pupil takes to type), the demo pupil's phone number and
// password go into the form and the login button is clicked; the run ends when the home's first
// web page has loaded and been painted, and prints the time from the click.

#include "PagePaintProbe.h"
#include "shell/AppDelegate.h"
#include "shell/ZDRLoginViewController.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

class Driver : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_login && event->type() == QEvent::Paint && watched->inherits("ZDRLoginViewController")) {
            m_login = static_cast<ZDRLoginViewController *>(watched);
            QTimer::singleShot(qEnvironmentVariableIntValue("SIGNIN_TYPING_MS"), this, [this] { click(); });
        }
        if (m_clickNs && !m_probe && event->type() == QEvent::Show) {
            auto *view = qobject_cast<QWebEngineView *>(watched);
            QObject *home = view ? view->parent() : nullptr;
            while (home && !home->inherits("ZDRHomeViewController"))
                home = home->parent();
            if (home) {
                m_homeNs = monotonicNs();
                connect(view, &QWebEngineView::loadStarted, this, [this] {
                    if (!m_loadNs)
                        m_loadNs = monotonicNs();
                });
                m_probe = new signinbench::PagePaintProbe(view, [this] {
                    // The whole time first; then when the home's web view showed and when its page
                    // began to load.
                    std::printf("signin-ms %.1f home %.1f page-load-start %.1f\n",
                                double(monotonicNs() - m_clickNs) / 1e6, double(m_homeNs - m_clickNs) / 1e6,
                                double(m_loadNs - m_clickNs) / 1e6);
                    std::fflush(stdout);
                    std::_Exit(0);
                });
                QCoreApplication::instance()->installEventFilter(m_probe);
            }
        }
        return false;
    }

private:
    void click()
    {
        if (!m_login)
            return;
        m_login->phoneTextField()->setText(qEnvironmentVariable("SIGNIN_PHONE"));
        m_login->passwordTextField()->setText(qEnvironmentVariable("SIGNIN_PASSWORD"));
        m_clickNs = monotonicNs();
        m_login->loginButton()->click();
    }
    QPointer<ZDRLoginViewController> m_login;
    signinbench::PagePaintProbe *m_probe = nullptr;
    long long m_clickNs = 0, m_homeNs = 0, m_loadNs = 0;
};

void watch()
{
    QCoreApplication::instance()->installEventFilter(new Driver);
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(watch)

int main(int argc, char *argv[])
{
    return AppDelegate::run(argc, argv);
}
