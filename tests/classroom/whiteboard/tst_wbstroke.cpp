/*
 * Checks the whiteboard's 32-byte UDP header and how ZDRWBStrokeBuilder turns a pen stroke into
 * JSON datagrams and a TCP body. A stroke starts with begin, grows through addPoint and setStyle,
 * and is drained by takePacket, which returns one packet's JSON. takeTcpBody then wraps the
 * packets sent so far under a numeric message_id. The tests read points back through pointsOf,
 * which parses the element held as a JSON string inside each packet's "message" field.
 */
#include "classroom/whiteboard/ZDRWBStrokeBuilder.h"
#include "classroom/whiteboard/ZDRWBUdpHeader.h"

#include <QJsonDocument>
#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {
// A packet's "message" is itself a JSON document stored as a string, so it is parsed a second time
// before reading line.points; a missing key gives an empty list.
QList<QPointF> pointsOf(const QJsonObject &packet)
{
    const QJsonObject element = QJsonDocument::fromJson(packet.value("message"_L1).toString().toUtf8()).object();
    QList<QPointF> out;
    for (const QJsonValue &p : element.value("line"_L1).toObject().value("points"_L1).toArray())
        out.append({p.toObject().value("x"_L1).toDouble(), p.toObject().value("y"_L1).toDouble()});
    return out;
}
} // namespace

class TestWBStroke : public QObject
{
    Q_OBJECT
private slots:
    void udpHeaderLayout_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("expectedToken");
        // A token shorter than 16 bytes is padded with zero bytes, a longer one is cut to its
        // first 16, and a null token gives 16 zeros.
        QTest::newRow("short") << u"abcde"_s << QByteArray("abcde").leftJustified(16, '\0');
        QTest::newRow("20 bytes") << u"0123456789abcdefghij"_s << QByteArray("0123456789abcdef");
        QTest::newRow("none") << QString() << QByteArray(16, '\0');
    }
    void udpHeaderLayout()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, expectedToken);
        // Expected layout: token at bytes 0..15, the 64-bit value at 16 and the signed message
        // number at 24 (both little-endian), the type at byte 28 (1 for a heartbeat), and zeros to
        // byte 31.
        const QByteArray h = ZDRWBUdpHeader::build(token, 1700000000ull, -3, ZDRWBUdpHeader::kTypeHeartbeat);
        QCOMPARE(h.size(), 32);
        QCOMPARE(h.left(16), expectedToken);
        QCOMPARE(qFromLittleEndian<quint64>(h.constData() + 16), 1700000000ull);
        QCOMPARE(qFromLittleEndian<qint32>(h.constData() + 24), -3);
        QCOMPARE(int(h[28]), 1);
        QCOMPARE(h.mid(29), QByteArray(3, '\0'));
        // A buffer one byte short of the header parses to nothing, while the full header gives
        // back its message number, negative values included.
        QVERIFY(!ZDRWBUdpHeader::parse(h.left(31)));
        QCOMPARE(ZDRWBUdpHeader::parse(h)->messageNumber, -3);
    }

    void singleClick()
    {
        ZDRWBStrokeBuilder b;
        // With scale 2.0 the point (100.5, 40) is sent as (201, 80); a one-point stroke keeps both
        // begin and end id at 10.
        b.begin({100.5, 40}, 2, false, 10, 77, 42, 2.0);
        b.setStyle(3, u"#FF0000"_s, false);
        QCOMPARE(b.beginId(), 10);
        QCOMPARE(b.endId(), 10);
        // The packet keeps id 10 from begin although 11 is passed, and sender 42 comes out as the
        // string "42".
        const QByteArray sent = b.takePacket(true, 11);
        const QJsonObject packet = QJsonDocument::fromJson(sent).object();
        QCOMPARE(packet.value("packet_id"_L1).toInt(), 10);
        QCOMPARE(packet.value("sender_id"_L1).toString(), u"42"_s);
        // Device pixels on a scale-2 screen.
        QCOMPARE(pointsOf(packet), (QList<QPointF>{{201, 80}}));
        QVERIFY(b.tempLinesPointArray().isEmpty());
        const QJsonObject body = QJsonDocument::fromJson(b.takeTcpBody(78)).object();
        QCOMPARE(body.value("message_id"_L1).toInt(), 78); // a number here, unlike control packets
        QVERIFY(body.value("message_id"_L1).isDouble());
        QCOMPARE(body.value("message"_L1).toArray().size(), 1);
        QCOMPARE(body.value("message"_L1).toArray().at(0).toObject(), packet);
        // Taking the TCP body empties the list of sent packets.
        QVERIFY(b.sendLinesArray().isEmpty());
    }

    // Feeds points the way the socket manager does and checks the 450-byte rule on the bytes sent.
    void longStrokeIsCutAt450Bytes()
    {
        // Every time the limit is crossed, a non-final packet is taken and the next expected list
        // starts with the point that crossed it, so consecutive packets share one joining point.
        ZDRWBStrokeBuilder b;
        qint32 next = 20;
        b.begin({0, 0}, 1, false, next, 5, 42, 1.0);
        QList<QByteArray> datagrams;
        QList<QList<QPointF>> expectedPoints{{{0, 0}}};
        for (int i = 1; i <= 200; ++i) {
            const QPointF p(i * 1.25, i * 0.5);
            b.addPoint(p);
            expectedPoints.last().append(p);
            b.setStyle(4, u"#000000"_s, false);
            if (b.isGreaterThanMaxPacketSize()) {
                datagrams.append(b.takePacket(false, ++next));
                expectedPoints.append({p});
            }
        }
        datagrams.append(b.takePacket(true, ++next));
        QVERIFY(datagrams.size() >= 3);
        qint64 lastId = 0;
        for (int i = 0; i < datagrams.size(); ++i) {
            const QJsonObject packet = QJsonDocument::fromJson(datagrams[i]).object();
            const QList<QPointF> pts = pointsOf(packet);
            QCOMPARE(pts, expectedPoints[i]);
            if (i + 1 < datagrams.size()) {
                // Over the limit only by the point that crossed it.
                QVERIFY(32 + datagrams[i].size() > 450);
                QVERIFY2(pts.size() >= 2, "a packet carries more than its joining point");
                QCOMPARE(pointsOf(QJsonDocument::fromJson(datagrams[i + 1]).object()).first(), pts.last());
            } else {
                QVERIFY(32 + datagrams[i].size() <= 450);
            }
            // Each packet is its own segment, with begin_id and end_id equal to its packet_id, and
            // ids rise strictly from one packet to the next.
            const qint64 id = packet.value("packet_id"_L1).toInteger();
            QCOMPARE(packet.value("begin_id"_L1).toInteger(), id);
            QCOMPARE(packet.value("end_id"_L1).toInteger(), id);
            QVERIFY(id > lastId);
            lastId = id;
        }
        QVERIFY(b.tempLinesPointArray().isEmpty()); // the last packet carries nothing over
        // No TCP body was taken, so sendLinesArray still holds one entry per datagram.
        QCOMPARE(b.sendLinesArray().size(), datagrams.size());
    }

    void newStrokeForgetsAnAbandonedOne()
    {
        ZDRWBStrokeBuilder b;
        b.begin({1, 1}, 1, false, 30, 5, 42, 1.0);
        b.addPoint({2, 2});
        b.takePacket(false, 31);
        b.addPoint({3, 3});
        // A new begin discards the unsent rest of the old stroke: pending points restart at the
        // new point, the sent list empties, and the eraser flag follows the new call.
        b.begin({9, 9}, 1, true, 40, 6, 42, 1.0);
        QCOMPARE(b.tempLinesPointArray(), (QList<QPointF>{{9, 9}}));
        QVERIFY(b.sendLinesArray().isEmpty());
        QVERIFY(b.eraser());
    }
};

QTEST_GUILESS_MAIN(TestWBStroke)
#include "tst_wbstroke.moc"
