#pragma once

// Work on outside input that may take longer than a frame (decoding a picture, reading a large
// reply into records) runs here, away from the GUI thread, and its result comes back to the
// thread of a receiver, only while that receiver lives.
//
// The work holds data only and touches no object of the main thread. The completion stays on the
// receiver's thread: it is never copied to, run on or destroyed on a worker, so it may capture
// `this` and other main-thread objects. A receiver that goes before the result is back takes the
// completion with it; nothing is called. Main thread only.

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace ZDRWorkerPool {

// The workers' own pool. Qt's raster engine splits large image operations of the GUI thread
// (conversions, scaling) into tasks on the global pool and waits for them (Qt 6.4): behind a long
// parse there, a repaint would wait. Tests wait for it with waitForDone().
QThreadPool &pool();

// Runs `work()` on the pool, then `done(result)` on `receiver`'s thread if `receiver` still exists.
template <typename Work, typename Done>
void run(QObject *receiver, Work work, Done done)
{
    using Result = std::decay_t<std::invoke_result_t<Work &>>;
    auto promise = std::make_shared<QPromise<Result>>();
    // The watcher is the receiver's child: it goes with the receiver, and with it the completion.
    auto *watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        // Taken out of the future, so that the result lives only as long as `done` keeps it.
        QFuture<Result> future = watcher->future();
        if (future.resultCount() > 0)
            done(future.takeResult());
    });
    watcher->setFuture(promise->future());
    pool().start([promise, work = std::move(work)]() mutable {
        promise->start();
        promise->addResult(work());
        promise->finish();
    });
}

// Lets go of `value` on the pool: a list of hundreds of thousands of models takes milliseconds to
// free, one allocation at a time. What `value` shares with the main thread's objects stays theirs
// (its share counts are atomic).
template <typename T>
void release(T value)
{
    pool().start([v = std::move(value)]() mutable { v = T(); });
}

} // namespace ZDRWorkerPool
