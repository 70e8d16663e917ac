#pragma once

// A small reactive signal: values, then completion or an error.
//
// - Lazy: nothing starts until the first subscriber subscribes.
// - Shared: every subscriber shares the one started run; a later subscriber sees only the events
//   delivered after it subscribed. Nothing is replayed: after the end a new subscriber receives
//   nothing, not even completion.
// - Delivered asynchronously on the main thread, always, even when sent from it.
// - Cancelled when the last subscriber leaves before the end: the run's disposer is called (a
//   request is cancelled) and the signal stays silent for good; no second run is started.
//
// A subscriber with a context object is dropped when that object is destroyed, so a handler never
// reaches a deleted caller. Signals and subscriptions are used on the main thread; a sink may send
// from any thread (its events are queued to the main thread).

#include "base/net/ZDRError.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace zdr::detail {

class SignalStateBase
{
public:
    virtual ~SignalStateBase() = default;
    virtual void removeSubscriber(quint64 id) = 0;
};

} // namespace zdr::detail

// The handle of one subscription. Dropping the handle does not end it: call dispose().
class ZDRSubscription
{
public:
    ZDRSubscription() = default;
    ZDRSubscription(std::weak_ptr<zdr::detail::SignalStateBase> state, quint64 id)
        : m_state(std::move(state)), m_id(id)
    {
    }
    void dispose()
    {
        if (auto state = m_state.lock())
            state->removeSubscriber(m_id);
        m_state.reset();
    }

private:
    std::weak_ptr<zdr::detail::SignalStateBase> m_state;
    quint64 m_id = 0;
};

template <typename T>
class ZDRSignal
{
    struct State;

public:
    using NextHandler = std::function<void(const T &value)>;
    using ErrorHandler = std::function<void(const ZDRError &error)>;
    using CompletedHandler = std::function<void()>;
    using Disposer = std::function<void()>;

    // What the start step sends through. Copies share one run; after an error or completion
    // every further send is ignored.
    class Sink
    {
    public:
        void sendNext(const T &value) const { post(Event{Event::Next, value, {}}); }
        void sendError(const ZDRError &error) const { post(Event{Event::Error, {}, error}); }
        void sendCompleted() const { post(Event{Event::Completed, {}, {}}); }

    private:
        friend class ZDRSignal;
        explicit Sink(std::weak_ptr<State> state) : m_state(std::move(state)) {}
        struct Event
        {
            enum Kind { Next, Error, Completed } kind;
            T value;
            ZDRError error;
        };
        void post(Event event) const
        {
            auto state = m_state.lock();
            if (!state)
                return;
            {
                std::lock_guard lock(state->sendMutex);
                if (state->sentTerminal)
                    return;
                if (event.kind != Event::Next)
                    state->sentTerminal = true;
            }
            QCoreApplication *app = QCoreApplication::instance();
            if (!app)
                return;
            std::weak_ptr<State> weak = m_state;
            QMetaObject::invokeMethod(
                app, [weak, event] {
                    if (auto s = weak.lock())
                        s->deliver(event);
                },
                Qt::QueuedConnection);
        }
        std::weak_ptr<State> m_state;
    };
    // Starts the run for the first subscriber; returns what cancels it (may be empty).
    using Start = std::function<Disposer(const Sink &sink)>;

    ZDRSignal() = default;
    explicit ZDRSignal(Start start) : m_state(std::make_shared<State>())
    {
        m_state->start = std::move(start);
    }

    bool isValid() const { return m_state != nullptr; }

    ZDRSubscription subscribe(QObject *context, NextHandler next, ErrorHandler error = {},
                              CompletedHandler completed = {}) const
    {
        if (!m_state || m_state->phase == Phase::Ended || m_state->phase == Phase::Disposed)
            return {};
        State &s = *m_state;
        const quint64 id = s.nextId++;
        Subscriber sub{QPointer<QObject>(context), context != nullptr, std::move(next), std::move(error),
                       std::move(completed), {}};
        if (context) {
            std::weak_ptr<State> weak = m_state;
            sub.destroyedConnection = QObject::connect(context, &QObject::destroyed, QCoreApplication::instance(),
                                                       [weak, id] {
                                                           if (auto st = weak.lock())
                                                               st->removeSubscriber(id);
                                                       });
        }
        s.subscribers.emplace(id, std::move(sub));
        if (s.phase == Phase::Idle) {
            s.phase = Phase::Running;
            s.keepAlive = m_state; // a running signal lives on without any copy of its handle
            Start start = std::move(s.start);
            s.start = nullptr;
            s.disposer = start ? start(Sink(m_state)) : Disposer();
        }
        return ZDRSubscription(m_state, id);
    }

    // Convenience for handlers that only care about the outcome.
    ZDRSubscription subscribeNext(QObject *context, NextHandler next) const
    {
        return subscribe(context, std::move(next));
    }

private:
    enum class Phase { Idle, Running, Ended, Disposed };
    struct Subscriber
    {
        QPointer<QObject> context;
        bool hasContext = false;
        NextHandler next;
        ErrorHandler error;
        CompletedHandler completed;
        QMetaObject::Connection destroyedConnection;
    };
    struct State : zdr::detail::SignalStateBase, std::enable_shared_from_this<State>
    {
        Start start;
        Disposer disposer;
        std::shared_ptr<State> keepAlive;
        Phase phase = Phase::Idle;
        std::map<quint64, Subscriber> subscribers;
        quint64 nextId = 1;
        std::mutex sendMutex;
        bool sentTerminal = false;

        ~State() override { disconnectAll(); }

        void disconnectAll()
        {
            for (auto &[id, sub] : subscribers)
                QObject::disconnect(sub.destroyedConnection);
        }

        void removeSubscriber(quint64 id) override
        {
            auto it = subscribers.find(id);
            if (it == subscribers.end())
                return;
            QObject::disconnect(it->second.destroyedConnection);
            subscribers.erase(it);
            if (subscribers.empty() && phase == Phase::Running) {
                phase = Phase::Disposed;
                auto self = std::move(keepAlive);
                Disposer d = std::move(disposer);
                disposer = nullptr;
                if (d)
                    d();
            }
        }

        void deliver(const typename Sink::Event &event)
        {
            if (phase != Phase::Running)
                return;
            auto self = this->shared_from_this(); // a handler may drop the last signal copy
            const bool terminal = event.kind != Sink::Event::Next;
            std::map<quint64, Subscriber> targets = subscribers;
            if (terminal) {
                phase = Phase::Ended;
                disconnectAll();
                subscribers.clear();
                disposer = nullptr;
                keepAlive.reset();
            }
            for (auto &[id, sub] : targets) {
                if (!terminal && subscribers.find(id) == subscribers.end())
                    continue; // left during an earlier handler of this event
                if (sub.hasContext && !sub.context)
                    continue;
                switch (event.kind) {
                case Sink::Event::Next:
                    if (sub.next)
                        sub.next(event.value);
                    break;
                case Sink::Event::Error:
                    if (sub.error)
                        sub.error(event.error);
                    break;
                case Sink::Event::Completed:
                    if (sub.completed)
                        sub.completed();
                    break;
                }
                if (!terminal && phase != Phase::Running)
                    return;
            }
        }
    };

    std::shared_ptr<State> m_state;
};
