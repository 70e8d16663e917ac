#pragma once

// Reads the lesson's whiteboard history reply into the steps of its replay, away from the GUI
// thread. The history holds every element drawn in the lesson (up to the client's bound of its
// reply, several MiB): each recorded message is an element JSON text of its own, and a recorded
// packet list has to be put together first. Parsed on the main thread, a long lesson's history
// held the window for a good part of a second; here it is read on a pool thread, and the steps
// are handed out on the reader's thread in slices short enough to leave every frame its turn.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class ZDRWBHistoryReader : public QObject
{
public:
    // One step of the replay, in the history's order: a recorded "ready" (its body, which sets
    // the board scale for the elements after it) or one element of a recorded message.
    struct Step
    {
        bool isReady = false;
        QJsonObject body; // the "ready" body, or the element
        double timestamp = 0; // the item's, for an element
    };
    using Steps = QList<Step>;

    // The reply's steps: "data" → "items", read in the form "data_protocol" names ("tcp": each
    // message is an element JSON text; anything else: recorded packet lists). Items that are not
    // objects, acknowledgements, other actions and elements that do not parse as an object give
    // no step. Pure: any thread.
    static Steps steps(const QJsonValue &reply);
    static Steps tcpSteps(const QJsonArray &items);
    static Steps udpSteps(const QJsonArray &items);

    // Steps handed out per turn of the event loop at most this long.
    static constexpr qint64 kSliceMs = 8;
    // 0 hands out one step per turn, so that a test can put an event between any two steps.
    static void setSliceMsForTesting(qint64 ms) { s_sliceMs = ms; }

    using QObject::QObject;

    // Drops every read still under way; returns the ticket of the read to come.
    quint64 cancel();
    // Reads the reply on a worker thread, then, on this object's thread, calls `begin` once with
    // all the steps, `apply` with every step in order, a slice per turn of the loop, and `done`
    // after the last. `begin` sees the replay whole before anything else runs between its slices.
    // Nothing runs when `ticket` is not the latest cancel()'s (the reply of a request asked for
    // before it), once cancel() is called again, or once this object is gone.
    void read(quint64 ticket, const QJsonValue &reply, std::function<void(const Steps &)> begin,
              std::function<void(const Step &)> apply, std::function<void()> done);

private:
    void handOut(quint64 generation, std::shared_ptr<Steps> steps, qsizetype from,
                 std::function<void(const Step &)> apply, std::function<void()> done);

    quint64 m_generation = 0;
    static inline qint64 s_sliceMs = kSliceMs;
};
