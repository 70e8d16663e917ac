#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QWebEngineLoadingInfo;
class QWebEngineView;
class ZDRSpinnerView;

// What the pupil sees in a web page's place while the page cannot show itself: a loading state
// with a spinner when the page is slow to answer, and a failure state with the reason in Chinese
// and "重新加载" when the load failed (refused, unreachable, timed out) or the page's render process
// ended. The web engine's own error pages (English or half-translated, with proxy advice) are
// switched off for the page, so an empty page lies under this view at worst.
//
// Lies over the web view as its child and follows its size. Owned by the web view.
class ZDRPageStateView : public QWidget
{
    Q_OBJECT
public:
    enum class State { Hidden, Loading, Failed };

    // A load that has brought nothing but its start after this long shows the loading state.
    static constexpr int kLoadingStateDelayMs = 400;
    // A load still running after this long is stopped and reported as timed out.
    static constexpr int kDefaultLoadTimeoutMs = 30000;

    // Watches `view`'s page from here on; `reload` loads the page again (the host knows how: with
    // or without its token header). Returns the view that was already attached, if any.
    static ZDRPageStateView *attach(QWebEngineView *view, std::function<void()> reload);
    static ZDRPageStateView *of(const QWebEngineView *view);

    // Tests shorten the waits; 0 or less restores the defaults.
    static void setLoadTimeoutForTesting(int ms);

    State state() const { return m_state; }
    QString titleText() const;
    QString reasonText() const;
    QPushButton *reloadButton() const { return m_reloadButton; }

    // Chinese reason for a failed load, from the web engine's error domain and code.
    static QString reasonForLoadError(int domain, int code);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ZDRPageStateView(QWebEngineView *view, std::function<void()> reload);
    void buildCards();
    void connectPage();
    void loadStarted();
    void loadProgress(int percent);
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void renderProcessEnded(int status);
    void loadTimedOut();
    void showState(State state);
    void showFailure(const QString &reason);

    QPointer<QWebEngineView> m_view;
    std::function<void()> m_reload;
    State m_state = State::Hidden;
    int m_startProgress = -1;
    bool m_timedOut = false;
    QTimer m_loadingDelay;
    QTimer m_loadTimeout;

    QWidget *m_loadingCard = nullptr;
    ZDRSpinnerView *m_spinner = nullptr;
    QWidget *m_failureCard = nullptr;
    QLabel *m_failureImage = nullptr;
    QLabel *m_failureTitle = nullptr;
    QLabel *m_failureReason = nullptr;
    QPushButton *m_reloadButton = nullptr;
};
