#pragma once

// The state of the pupil's stroke in progress and the packets cut from it. A packet's datagram
// (32-byte UDP header + packet JSON) stays at kMaxDatagramBytes or less, except that the point
// which crosses the limit goes into the packet that crosses it. Consecutive packets share their
// joining point. Numbers come from the caller, which draws them from the process-wide counters.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QString>

class ZDRWBStrokeBuilder
{
public:
    static constexpr qsizetype kMaxDatagramBytes = 450;

    // Starts a stroke: every packet number is `packetNo`; nothing of an earlier, unfinished stroke
    // is kept. `senderId` and `scale` (backing scale factor) hold for the whole stroke.
    void begin(QPointF point, qint32 canvasId, bool eraser, qint32 packetNo, qint32 messageNo,
               qint64 senderId, double scale);
    void addPoint(QPointF point);
    void setStyle(double width, const QString &color, bool eraser);

    // The packet object of the pending points.
    QJsonObject packet() const;
    // Its JSON text as sent (indented form).
    QByteArray packetJson() const;
    // Whether header + packet JSON of the pending points exceed kMaxDatagramBytes.
    bool isGreaterThanMaxPacketSize() const;
    // Records the packet of the pending points as sent and moves on to `nextPacketNo`; unless it
    // was the last, the last point carries over as the first of the next packet.
    QByteArray takePacket(bool last, qint32 nextPacketNo);
    // The TCP stroke body {"message_id": n, "action": "message", "message": [packets]} in compact
    // form; the recorded packets are emptied.
    QByteArray takeTcpBody(qint32 messageNo);

    qint32 beginId() const { return m_beginId; }
    qint32 endId() const { return m_endId; }
    qint32 packetId() const { return m_packetId; }
    qint32 messageId() const { return m_messageId; }
    qint32 canvasId() const { return m_canvasId; }
    float lineWidth() const { return m_lineWidth; }
    const QString &colorHexString() const { return m_color; }
    bool eraser() const { return m_eraser; }
    const QList<QPointF> &tempLinesPointArray() const { return m_points; }
    const QJsonArray &sendLinesArray() const { return m_sent; }

private:
    qint32 m_beginId = 0;
    qint32 m_endId = 0;
    qint32 m_packetId = 0;
    qint32 m_messageId = 0;
    qint32 m_canvasId = 0;
    float m_lineWidth = 0;
    QString m_color;
    bool m_eraser = false;
    qint64 m_senderId = 0;
    double m_scale = 1;
    QList<QPointF> m_points;
    QJsonArray m_sent;
};
