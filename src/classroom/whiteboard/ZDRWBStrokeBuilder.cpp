/*
 * Builds the pupil's stroke packets. begin resets the stroke, and addPoint and setStyle grow it.
 * packet renders the pending points as one UDP packet, and takePacket records that packet and
 * starts the next under a new number. takeTcpBody wraps every recorded packet into one TCP message
 * body and empties the record. isGreaterThanMaxPacketSize lets the caller decide when to cut.
 */
#include "classroom/whiteboard/ZDRWBStrokeBuilder.h"

#include "classroom/whiteboard/ZDRWBUdpHeader.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

void ZDRWBStrokeBuilder::begin(QPointF point, qint32 canvasId, bool eraser, qint32 packetNo, qint32 messageNo,
                               qint64 senderId, double scale)
{
    // In a fresh stroke's first packet the begin, end and packet numbers are all equal.
    m_beginId = m_endId = m_packetId = packetNo;
    m_canvasId = canvasId;
    m_eraser = eraser;
    m_messageId = messageNo;
    m_senderId = senderId;
    m_scale = scale;
    m_points.clear();
    // Clearing the recorded packets makes a later takeTcpBody carry only this stroke's packets.
    m_sent = QJsonArray();
    m_points.append(point);
}

void ZDRWBStrokeBuilder::addPoint(QPointF point)
{
    m_points.append(point);
}

void ZDRWBStrokeBuilder::setStyle(double width, const QString &color, bool eraser)
{
    m_lineWidth = float(width);
    m_color = color;
    m_eraser = eraser;
}

QJsonObject ZDRWBStrokeBuilder::packet() const
{
    QJsonArray points;
    for (const QPointF &p : m_points)
        points.append(QJsonObject{{"x"_L1, p.x() * m_scale}, {"y"_L1, p.y() * m_scale}});
    const QJsonObject line{{"eraser"_L1, m_eraser},
                           {"width"_L1, double(m_lineWidth)},
                           {"color"_L1, m_color},
                           {"points"_L1, points}};
    const QJsonObject element{{"type"_L1, "line"_L1}, {"canvas_id"_L1, m_canvasId}, {"line"_L1, line}};
    // sender_id travels as decimal text, and the element travels as a compact JSON string inside
    // "message", not as a nested object.
    return QJsonObject{{"begin_id"_L1, m_beginId},
                       {"end_id"_L1, m_endId},
                       {"packet_id"_L1, m_packetId},
                       {"sender_id"_L1, QString::number(m_senderId)},
                       {"message"_L1, QString::fromUtf8(QJsonDocument(element).toJson(QJsonDocument::Compact))}};
}

QByteArray ZDRWBStrokeBuilder::packetJson() const
{
    return QJsonDocument(packet()).toJson(QJsonDocument::Indented);
}

bool ZDRWBStrokeBuilder::isGreaterThanMaxPacketSize() const
{
    // The header's bytes are added to the JSON text, so the whole datagram is measured against the
    // limit.
    return ZDRWBUdpHeader::kBytes + packetJson().size() > kMaxDatagramBytes;
}

QByteArray ZDRWBStrokeBuilder::takePacket(bool last, qint32 nextPacketNo)
{
    const QJsonObject p = packet();
    m_sent.append(p);
    m_beginId = m_endId = m_packetId = nextPacketNo;
    // Keeping the last point joins consecutive packets: after a non-last take of A, B, C, only C
    // stays pending.
    const QPointF carried = m_points.isEmpty() ? QPointF() : m_points.last();
    const bool hadPoints = !m_points.isEmpty();
    m_points.clear();
    if (!last && hadPoints)
        m_points.append(carried);
    return QJsonDocument(p).toJson(QJsonDocument::Indented);
}

QByteArray ZDRWBStrokeBuilder::takeTcpBody(qint32 messageNo)
{
    const QJsonObject body{{"message_id"_L1, messageNo}, {"action"_L1, "message"_L1}, {"message"_L1, m_sent}};
    m_sent = QJsonArray();
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}
