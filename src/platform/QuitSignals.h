#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

// The operating system's requests to stop — SIGTERM (the session ends, the process is told to
// stop), SIGINT (Ctrl+C) and SIGHUP (the terminal went) — turned into a signal on the main thread,
// so that the application can leave its event loop the normal way and run its quit work (saving
// the open practice, writing the queued log lines) instead of being cut off.
//
// The handlers only write the signal's number into a pipe; a notifier reads it in the event loop.
// Nothing else runs inside a handler. After the first request the previous handlers are back, so
// a second request acts as it would without this object (by default it ends the process).
//
// One instance at a time, on the main thread; destroying it restores the previous handlers.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // False when the pipe or a handler could not be set up (the signals then act as before).
    bool isInstalled() const { return m_installed; }

signals:
    // Emitted once, from the event loop, with the number of the signal that arrived first.
    void quitRequested(int signalNumber);

private:
    void readPipe();
    void restoreHandlers();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
    bool m_handlersSet = false;
};

} // namespace platform
