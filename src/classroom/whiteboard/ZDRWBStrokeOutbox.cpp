/*
 * Keeps a bounded list of sent strokes and decides, after a history replay, which to draw and send
 * again. Strokes enter through add and leave on acknowledged unless a replay is due. settle
 * matches each stroke's element keys against the history keys noted since the last setReplayDue or
 * settle. A key is the compact JSON of an element parsed from the "message" text of each packet in
 * a body's "message" array.
 */
#include "classroom/whiteboard/ZDRWBStrokeOutbox.h"

#include "base/util/ZDRJson.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

QByteArray ZDRWBStrokeOutbox::elementKey(const QJsonObject &element)
{
    // A parsed object keeps its keys sorted and its numbers as values: written again, two
    // spellings of one element give the same bytes.
    return QJsonDocument(element).toJson(QJsonDocument::Compact);
}

QSet<QByteArray> ZDRWBStrokeOutbox::elementKeysOfBody(const QByteArray &body)
{
    QSet<QByteArray> keys;
    const auto parsed = zj::parseObject(body);
    if (!parsed)
        return keys;
    for (const QJsonValue &packet : zj::array(*parsed, "message"_L1)) {
        const auto element = zj::parseObject(zj::text(packet.toObject(), "message"_L1).toUtf8());
        if (element)
            keys.insert(elementKey(*element));
    }
    return keys;
}

void ZDRWBStrokeOutbox::add(Stroke stroke)
{
    // Once 4096 strokes wait, each add drops the oldest first, so the list never grows past
    // kMaxStrokes.
    while (m_strokes.size() >= kMaxStrokes)
        m_strokes.removeFirst();
    m_strokes.append(std::move(stroke));
}

void ZDRWBStrokeOutbox::acknowledged(qint64 messageId)
{
    for (qsizetype i = 0; i < m_strokes.size(); ++i) {
        if (m_strokes.at(i).messageId != messageId)
            continue;
        // Only the first stroke with this number is touched; during a replay it stays, marked, so
        // settle can still match it against the history.
        if (m_replayDue)
            m_strokes[i].acknowledged = true;
        else
            m_strokes.removeAt(i);
        return;
    }
}

void ZDRWBStrokeOutbox::setReplayDue(bool due)
{
    m_replayDue = due;
    m_historyKeys.clear();
}

ZDRWBStrokeOutbox::Settled ZDRWBStrokeOutbox::settle(bool historyRead, quint64 connection)
{
    Settled out;
    QList<Stroke> kept;
    for (Stroke &s : m_strokes) {
        if (s.boardRecord)
            out.ownRecords.insert(s.boardRecord.get());
        // A stroke without element keys never counts as stored: it is drawn again, and kept if
        // unacknowledged.
        const bool stored = historyRead && !s.elementKeys.isEmpty() && m_historyKeys.intersects(s.elementKeys);
        if (stored)
            continue;
        if (s.boardRecord)
            out.toDraw.append(s.boardRecord);
        if (!s.acknowledged)
            kept.append(std::move(s));
    }
    m_strokes = std::move(kept);
    for (Stroke &s : m_strokes) {
        // These pointers point into m_strokes and hold only until the list next changes.
        if (s.sentOn != connection)
            out.toSend.append(&s);
    }
    m_historyKeys.clear();
    m_replayDue = false;
    return out;
}

void ZDRWBStrokeOutbox::clear()
{
    m_strokes.clear();
    m_historyKeys.clear();
    m_replayDue = true;
}
