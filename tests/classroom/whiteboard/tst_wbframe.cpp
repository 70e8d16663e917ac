/*
 * Exercises the framing layer: the process-wide message and packet counters in ZDRWBSocketTool,
 * ZDRWBPackModel packing a body behind a 16-byte little-endian header and unpacking header and
 * body, and ZDRWBFrameReader splitting a byte stream into frames. The counters are process-wide
 * state, so countersStartAtOneAndTwo only holds if it runs before anything else in the process has
 * touched them. The reader is fed through a QByteArrayView that read advances, keeps partial input
 * between calls, and stays failed once it has refused a header length.
 */
#include "classroom/whiteboard/ZDRWBFrameReader.h"
#include "classroom/whiteboard/ZDRWBPackModel.h"
#include "classroom/whiteboard/ZDRWBSocketTool.h"

#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;

class TestWBFrame : public QObject
{
    Q_OBJECT
private slots:
    // Runs first: the counters have not been touched in this process yet.
    void countersStartAtOneAndTwo()
    {
        // The message id counter hands out 1 first, while the packet id counter hands out 2 first.
        QCOMPARE(ZDRWBSocketTool::getIncrementMsgID(), 1);
        QCOMPARE(ZDRWBSocketTool::getIncrementMsgID(), 2);
        QCOMPARE(ZDRWBSocketTool::getPacketId(), 2);
        QCOMPARE(ZDRWBSocketTool::getPacketId(), 3);
    }

    void countersWrap()
    {
        // Puts the message counter at the largest qint32 and the packet counter at -1, so the next
        // calls step over both edges.
        ZDRWBSocketTool::setCountersForTesting(std::numeric_limits<qint32>::max(), -1);
        // The message id wraps to the smallest qint32 instead of stopping or failing.
        QCOMPARE(ZDRWBSocketTool::getIncrementMsgID(), std::numeric_limits<qint32>::min());
        QCOMPARE(ZDRWBSocketTool::getPacketId(), 1000); // wrapped to 0
        // The counter itself holds 0 even though 1000 was handed out for that step, and the next
        // ids continue at 1 and 2.
        QCOMPARE(ZDRWBSocketTool::ZDRWBSocketToolInstance()->packetId(), 0);
        QCOMPARE(ZDRWBSocketTool::getPacketId(), 1);
        QCOMPARE(ZDRWBSocketTool::getPacketId(), 2);
        // From the largest qint32 the packet id wraps to the smallest one instead of being handed
        // out as 1000.
        ZDRWBSocketTool::setCountersForTesting(std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::max());
        QCOMPARE(ZDRWBSocketTool::getPacketId(), std::numeric_limits<qint32>::min());
    }

    void heartbeatFrameBytes()
    {
        const QString body = uR"({"action":"heartbeat","message_id":"7"})"_s;
        // The 39-byte body plus the 16-byte header gives the 55-byte frame checked below.
        QCOMPARE(body.toUtf8().size(), 39);
        ZDRWBPackModel m;
        m.wbPack(body, 7);
        // Header fields as little-endian 32-bit values: version 2, body length 0x27 = 39, a zero
        // field and message id 7.
        const QByteArray expected = QByteArray::fromHex("02000000270000000000000007000000") + body.toUtf8();
        QCOMPARE(m.packData()->size(), 55);
        QCOMPARE(*m.packData(), expected);
        QCOMPARE(m.msgLength(), 39);
        QCOMPARE(m.msgId(), 7);

        // Byte length, not characters; a second pack leaves only the second frame.
        const QString chinese = u"abcdefghijk进入"_s;
        // 11 ASCII letters plus two CJK characters of 3 UTF-8 bytes each give 17 bytes for 13
        // characters.
        QCOMPARE(chinese.size(), 13);
        m.wbPack(chinese, 8);
        QCOMPARE(m.msgLength(), 17);
        QCOMPARE(m.packData()->size(), 16 + 17);
        QCOMPARE(m.packData()->mid(16), chinese.toUtf8());
    }

    void unpackIgnoresShortInput()
    {
        ZDRWBPackModel m;
        const QByteArray header = QByteArray::fromHex("02000000050000000100000009000000");
        // Fewer than 16 bytes leave the model untouched; the full 16 bytes of the same header give
        // length 5 and id 9.
        m.wbUnPackHeader(header.constData(), 15);
        QCOMPARE(m.msgLength(), 0);
        m.wbUnPackHeader(header.constData(), 16);
        QCOMPARE(m.msgLength(), 5);
        QCOMPARE(m.msgId(), 9);

        m.wbUnPackBody("{\"a\":1}", 7);
        QCOMPARE(*m.unpackMsg(), u"{\"a\":1}"_s);
        // A zero length or a null pointer keeps the body from the previous call.
        m.wbUnPackBody("xyz", 0);
        QCOMPARE(*m.unpackMsg(), u"{\"a\":1}"_s);
        m.wbUnPackBody(nullptr, 3);
        QCOMPARE(*m.unpackMsg(), u"{\"a\":1}"_s);
        // Bytes that are not valid UTF-8 drop the stored body, so unpackMsg becomes null rather
        // than keeping the older text.
        m.wbUnPackBody("\xff\xfe{}", 4);
        QVERIFY(!m.unpackMsg());
        // An overlong encoding and a lone surrogate are not UTF-8 either.
        m.wbUnPackBody("\xc0\xaf", 2);
        QVERIFY(!m.unpackMsg());
        m.wbUnPackBody("\xed\xa0\x80", 3);
        QVERIFY(!m.unpackMsg());

        // clear resets the length and releases the packed frame as well.
        m.clear();
        QCOMPARE(m.msgLength(), 0);
        QVERIFY(!m.packData());
    }

    void readerAcrossChunks_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::newRow("every byte") << 1;
        QTest::newRow("7 bytes") << 7;
        // Chunk 0 stands for feeding the whole stream as one view.
        QTest::newRow("all at once") << 0;
    }
    void readerAcrossChunks()
    {
        QFETCH(int, chunk);
        QByteArray stream;
        // The bodies include a multibyte character and a body that is not JSON; the reader hands
        // each back byte for byte.
        const QList<QByteArray> bodies{"{\"action\":\"connect_ack\"}", "{\"a\":\"进\"}", "x"};
        for (int i = 0; i < bodies.size(); ++i)
            stream += ZDRWBPackModel::frame(bodies[i], 100 + i);
        ZDRWBFrameReader reader;
        QList<ZDRWBFrameReader::Frame> frames;
        for (qsizetype pos = 0; pos < stream.size();) {
            const qsizetype n = chunk == 0 ? stream.size() : qMin<qsizetype>(chunk, stream.size() - pos);
            QByteArrayView v(stream.constData() + pos, n);
            // read takes bytes from v as it goes and returns a frame each time one is complete, so
            // the inner loop drains every frame this chunk finishes.
            while (auto f = reader.read(v))
                frames.append(*f);
            // The reader consumes the whole view even when it ends mid-frame, so it must keep the
            // partial bytes until the next chunk arrives.
            QVERIFY(v.isEmpty());
            pos += n;
        }
        QVERIFY(!reader.failed());
        QCOMPARE(frames.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(frames[i].body, bodies[i]);
            QCOMPARE(frames[i].header.msgId, 100 + i);
            QCOMPARE(frames[i].header.protocolVersion, 2);
        }
    }

    void readerRefusesBadLengths_data()
    {
        QTest::addColumn<qint32>("length");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -1;
        QTest::newRow("most negative") << std::numeric_limits<qint32>::min();
        // One above the cap is refused; readerAcceptsTheCap checks that the cap itself is allowed.
        QTest::newRow("above the cap") << ZDRWBFrameReader::kMaxFrameBodyBytes + 1;
        QTest::newRow("largest announced") << std::numeric_limits<qint32>::max();
    }
    void readerRefusesBadLengths()
    {
        QFETCH(qint32, length);
        // A hand-built header with version 2 and the row's length at offset 4, placed after one
        // valid frame and followed by 64 filler bytes.
        QByteArray header(16, '\0');
        qToLittleEndian<qint32>(2, header.data());
        qToLittleEndian<qint32>(length, header.data() + 4);
        const QByteArray stream = ZDRWBPackModel::frame("{}", 1) + header + QByteArray(64, 'x');
        ZDRWBFrameReader reader;
        QByteArrayView v(stream);
        QVERIFY(reader.read(v)); // the good frame before it
        // Refusal comes from the header alone, without waiting for body bytes, even when the
        // length is zero and filler bytes follow.
        QVERIFY(!reader.read(v));
        QVERIFY(reader.failed());
        // failedLength reports the announced value as written, negative ones included.
        QCOMPARE(reader.failedLength(), length);
        QVERIFY(!reader.read(v)); // stays failed
    }

    void readerAcceptsTheCap()
    {
        QByteArray header(16, '\0');
        // Only the length at offset 4 is set and no body follows, so read waits for more input
        // without failing.
        qToLittleEndian<qint32>(ZDRWBFrameReader::kMaxFrameBodyBytes, header.data() + 4);
        ZDRWBFrameReader reader;
        QByteArrayView v(header);
        QVERIFY(!reader.read(v));
        QVERIFY(!reader.failed());
    }
};

QTEST_GUILESS_MAIN(TestWBFrame)
#include "tst_wbframe.moc"
