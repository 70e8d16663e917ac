/*
 * Implements the counter singleton. One function-local recursive mutex guards the creation of the
 * instance, each increment and each read. The counter functions call ZDRWBSocketToolInstance while
 * already holding that lock, so the mutex must be re-entrant or they would deadlock.
 */
#include "classroom/whiteboard/ZDRWBSocketTool.h"

#include <QRecursiveMutex>

namespace {
QRecursiveMutex &counterLock()
{
    static QRecursiveMutex lock;
    return lock;
}

// Two's-complement wrap without signed overflow.
qint32 wrappingIncrement(qint32 v)
{
    // Adding in unsigned arithmetic turns the maximum qint32 into the minimum, where signed
    // addition would be undefined.
    return qint32(quint32(v) + 1u);
}
} // namespace

ZDRWBSocketTool *ZDRWBSocketTool::ZDRWBSocketToolInstance()
{
    QMutexLocker locker(&counterLock());
    static ZDRWBSocketTool *instance = new ZDRWBSocketTool;
    return instance;
}

qint32 ZDRWBSocketTool::getIncrementMsgID()
{
    QMutexLocker locker(&counterLock());
    ZDRWBSocketTool *t = ZDRWBSocketToolInstance();
    t->m_incrementValue = wrappingIncrement(t->m_incrementValue);
    return t->m_incrementValue;
}

qint32 ZDRWBSocketTool::getPacketId()
{
    QMutexLocker locker(&counterLock());
    ZDRWBSocketTool *t = ZDRWBSocketToolInstance();
    t->m_packetId = wrappingIncrement(t->m_packetId);
    // A counter that wraps to 0 is stored as 0 but answered as 1000, so the next call increments
    // it to 1.
    return t->m_packetId == 0 ? 1000 : t->m_packetId;
}

qint32 ZDRWBSocketTool::mIncrementValue() const
{
    QMutexLocker locker(&counterLock());
    return m_incrementValue;
}

qint32 ZDRWBSocketTool::packetId() const
{
    QMutexLocker locker(&counterLock());
    return m_packetId;
}

void ZDRWBSocketTool::setCountersForTesting(qint32 incrementValue, qint32 packetId)
{
    QMutexLocker locker(&counterLock());
    ZDRWBSocketTool *t = ZDRWBSocketToolInstance();
    t->m_incrementValue = incrementValue;
    t->m_packetId = packetId;
}
