#include "classroom/whiteboard/ZDRWBHistoryReader.h"

#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"
#include "platform/Heap.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRWorkerPool.h"

#include <QElapsedTimer>
#include <QTimer>

#include <utility>

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

namespace {
// The steps of a read that stopped early: freeing thousands of elements at once would hold the
// GUI thread, a worker does it.
void releaseElsewhere(std::shared_ptr<ZDRWBHistoryReader::Steps> steps)
{
    ZDRWorkerPool::pool().start([steps = std::move(steps)]() mutable { steps.reset(); });
}

// The recorded packet's action, or none for an item to skip: acknowledgements carry no drawing.
QString actionOf(const QJsonObject &value)
{
    const QString action = zj::text(value, "action"_L1);
    return action.contains("_ack"_L1) ? QString() : action;
}

// A replay frees what the reply, its steps and the records they replace held: thousands of small
// blocks, made on the pool and let go on this thread and on workers, in the arenas of whichever
// threads parsed them. Freed between blocks still in use, their pages stayed resident: each
// reconnect left about half a megabyte more (bench_boardmemory), none once they are given back.
// The trim takes 2 to 15 ms on a worker, a few arenas' locks in turn.
void trimAfterReplay()
{
    ZDRWorkerPool::pool().start(platform::Heap::trimFreePages);
}

template <typename Messages>
ZDRWBHistoryReader::Steps readItems(const QJsonArray &items, Messages messages)
{
    ZDRWBHistoryReader::Steps out;
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            continue;
        const QJsonObject o = item.toObject();
        const QJsonObject value = zj::object(o, "value"_L1);
        const QString action = actionOf(value);
        if (action == "ready"_L1) {
            out.append({true, value, 0});
        } else if (action == "message"_L1) {
            const double timestamp = zj::number(o, "timestamp"_L1);
            messages(value, [&](const QString &text) {
                if (auto element = zj::parseObject(text.toUtf8()))
                    out.append({false, std::move(*element), timestamp});
            });
        }
    }
    return out;
}
} // namespace

ZDRWBHistoryReader::Steps ZDRWBHistoryReader::steps(const QJsonValue &reply)
{
    if (!reply.isObject())
        return {};
    const QJsonObject object = reply.toObject();
    const QJsonArray items = zj::array(zj::object(object, "data"_L1), "items"_L1);
    if (zj::text(object, "data_protocol"_L1) == "tcp"_L1)
        return tcpSteps(items);
    return udpSteps(items);
}

ZDRWBHistoryReader::Steps ZDRWBHistoryReader::tcpSteps(const QJsonArray &items)
{
    return readItems(items, [](const QJsonObject &value, const auto &element) {
        element(zj::text(value, "message"_L1));
    });
}

ZDRWBHistoryReader::Steps ZDRWBHistoryReader::udpSteps(const QJsonArray &items)
{
    return readItems(items, [](const QJsonObject &value, const auto &element) {
        for (const ZDRWBCompleteMessage &complete : ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(value))
            element(complete.text);
    });
}

quint64 ZDRWBHistoryReader::cancel()
{
    return ++m_generation;
}

void ZDRWBHistoryReader::read(quint64 ticket, const QJsonValue &reply, std::function<void(const Steps &)> begin,
                              std::function<void(const Step &)> apply, std::function<void()> done)
{
    if (ticket != m_generation)
        return;
    const quint64 generation = ticket;
    ZDRWorkerPool::run(
        this, [reply] { return std::make_shared<Steps>(ZDRWBHistoryReader::steps(reply)); },
        [this, generation, begin = std::move(begin), apply = std::move(apply),
         done = std::move(done)](std::shared_ptr<Steps> steps) {
            if (generation == m_generation && begin)
                begin(*steps);
            handOut(generation, std::move(steps), 0, apply, done);
        });
}

void ZDRWBHistoryReader::handOut(quint64 generation, std::shared_ptr<Steps> steps, qsizetype from,
                                 std::function<void(const Step &)> apply, std::function<void()> done)
{
    if (generation != m_generation) {
        releaseElsewhere(std::move(steps));
        return;
    }
    QElapsedTimer slice;
    slice.start();
    qsizetype i = from;
    for (; i < steps->size(); ++i) {
        if (i > from && slice.elapsed() >= s_sliceMs)
            break;
        if (apply)
            apply(steps->at(i));
        // A step is let go as soon as it is applied, so that a long history's elements are freed
        // a slice at a time, not all at once after the last.
        (*steps)[i] = Step();
        // `apply` may have cancelled the read, or ended this object's owner's interest in it.
        if (generation != m_generation) {
            releaseElsewhere(std::move(steps));
            return;
        }
    }
    if (i < steps->size()) {
        QTimer::singleShot(0, this, [this, generation, steps = std::move(steps), i, apply = std::move(apply),
                                     done = std::move(done)]() mutable {
            handOut(generation, std::move(steps), i, std::move(apply), std::move(done));
        });
        return;
    }
    if (done)
        done();
    trimAfterReplay();
}
