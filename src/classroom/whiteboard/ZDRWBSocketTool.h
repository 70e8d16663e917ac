#pragma once

// The two process-wide counters of the whiteboard protocol. They are never reset between
// connections or lessons, so numbers keep rising for the whole run (and wrap in two's complement).
// Each increment and the read of its result happen under one re-entrant lock.

#include <QtGlobal>

class ZDRWBSocketTool
{
public:
    static ZDRWBSocketTool *ZDRWBSocketToolInstance();

    // The next message number: 1 for the first call of the process.
    static qint32 getIncrementMsgID();
    // The next packet number: 2 for the first call of the process. A counter that has wrapped to 0
    // answers 1000 once (and stays at 0, so the call after answers 1).
    static qint32 getPacketId();

    qint32 mIncrementValue() const;
    qint32 packetId() const;

    // Puts both counters where a test needs them (for the wrap rules).
    static void setCountersForTesting(qint32 incrementValue, qint32 packetId);

private:
    ZDRWBSocketTool() = default;
    qint32 m_incrementValue = 0;
    qint32 m_packetId = 1;
};
