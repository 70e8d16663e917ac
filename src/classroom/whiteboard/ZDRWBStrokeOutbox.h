#pragma once

// The pupil's strokes from the last one the server acknowledged on: each kept with its TCP body
// and its record on the board until the server has it for certain. A stroke whose connection went
// before its "message_ack" came, or that was drawn while there was none, is sent again, once, when
// the lesson is back; the history replay then tells which of them the server had already stored,
// so that none is lost and none is sent or drawn twice.
//
// Strokes are matched with the history by their elements: every packet's element as the server
// stores it, in a form that does not depend on key order or number spelling.

#include "classroom/whiteboard/ZDRWBSocketSendBaseData.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>

#include <memory>

class ZDRWBStrokeOutbox
{
public:
    using Record = std::shared_ptr<ZDRWBSocketSendBaseData>;
    // A lesson's strokes waiting at once; beyond it the oldest go (the board keeps them).
    static constexpr qsizetype kMaxStrokes = 4096;

    struct Stroke
    {
        qint64 messageId = 0;
        QByteArray body; // the TCP stroke body as first sent
        QSet<QByteArray> elementKeys;
        Record boardRecord; // what the board shows for it; may be null
        quint64 sentOn = 0; // the connection it was written to; 0 for none
        bool acknowledged = false;
    };

    // The key of one element (parsed element JSON).
    static QByteArray elementKey(const QJsonObject &element);
    // The keys of the elements of a TCP stroke body's packets.
    static QSet<QByteArray> elementKeysOfBody(const QByteArray &body);

    void add(Stroke stroke);
    // "message_ack" with code 0 for this message number. While a replay is due the stroke stays
    // (acknowledged), so that the replay can still tell whether its history holds it.
    void acknowledged(qint64 messageId);
    // A new connection's history is still to be replayed.
    void setReplayDue(bool due);
    bool replayDue() const { return m_replayDue; }

    // The history replay reads an element of the server's history.
    void noteHistoryElement(const QJsonObject &element) { noteHistoryElementKey(elementKey(element)); }
    void noteHistoryElementKey(const QByteArray &key) { m_historyKeys.insert(key); }

    struct Settled
    {
        QList<Record> toDraw;         // strokes the history does not hold, in drawing order
        QSet<const void *> ownRecords; // every record the outbox held, in the history or not
        QList<Stroke *> toSend;        // not on the given connection yet and not acknowledged
    };
    // Ends a replay (`historyRead`: its history was read; else nothing counts as stored). Strokes
    // the history holds, and acknowledged ones, leave the outbox; the others wait for their ack.
    Settled settle(bool historyRead, quint64 connection);

    void clear();
    qsizetype size() const { return m_strokes.size(); }
    const QList<Stroke> &strokes() const { return m_strokes; }

private:
    QList<Stroke> m_strokes;
    QSet<QByteArray> m_historyKeys;
    bool m_replayDue = true;
};
