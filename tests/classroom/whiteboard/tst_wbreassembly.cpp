/*
 * Unit tests for whiteboard message handling. Small helpers build packet and TCP-body JSON
 * objects. Packets go either to a reassembler, which joins the packet ids of a begin_id..end_id
 * span into one text, or to a deduplicator, which turns a body's packet array into complete
 * messages and suppresses copies already delivered over the other channel. Each data-driven slot
 * pairs a _data table with a test that replays every row on a fresh object. Other tests check the
 * caps on pending groups and remembered keys, that input JSON is left unchanged, and that closing
 * UDP drops its state.
 */
#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"
#include "classroom/whiteboard/ZDRWBReassembler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Builds one packet object from its span, its id and its text; the sender defaults to "7", so only
// rows that test sender separation name it.
QJsonObject packet(qint64 b, qint64 e, qint64 id, const QString &text, const QString &sender = u"7"_s)
{
    return QJsonObject{{"begin_id"_L1, b}, {"end_id"_L1, e}, {"packet_id"_L1, id},
                       {"sender_id"_L1, sender}, {"message"_L1, text}};
}
// Wraps packets in a body whose "message" key holds the packet array, with action "message" and
// the given message_id, as the deduplicator reads it.
QJsonObject tcpBody(const QList<QJsonObject> &packets, int messageId = 1)
{
    QJsonArray list;
    for (const QJsonObject &p : packets)
        list.append(p);
    return QJsonObject{{"action"_L1, "message"_L1}, {"message_id"_L1, messageId}, {"message"_L1, list}};
}
} // namespace

using Packets = QList<QJsonObject>;
// Registering the list type lets QTest::addColumn<Packets> and QFETCH carry whole packet lists per
// row.
Q_DECLARE_METATYPE(Packets)

class TestWBReassembly : public QObject
{
    Q_OBJECT
private slots:
    // Packets fed one by one to one store; `completes` is the index of the packet that completes
    // the message (-1: none) and `text` the joined text.
    void reassemble_data()
    {
        QTest::addColumn<Packets>("packets");
        QTest::addColumn<int>("completes");
        QTest::addColumn<QString>("text");
        // Span 7..9 has three ids, so the packet at index 2 completes it; the next two rows show
        // that the join follows packet ids, not arrival order.
        QTest::newRow("in order") << Packets{packet(7, 9, 7, u"a"_s), packet(7, 9, 8, u"b"_s), packet(7, 9, 9, u"c"_s)}
                                  << 2 << u"abc"_s;
        QTest::newRow("out of order")
            << Packets{packet(7, 9, 9, u"c"_s), packet(7, 9, 7, u"a"_s), packet(7, 9, 8, u"b"_s)} << 2 << u"abc"_s;
        QTest::newRow("reversed") << Packets{packet(7, 9, 9, u"c"_s), packet(7, 9, 8, u"b"_s), packet(7, 9, 7, u"a"_s)}
                                  << 2 << u"abc"_s;
        // The repeated id 7 must not count as a second packet, so completion waits until id 9
        // arrives at index 3.
        QTest::newRow("duplicate does not complete")
            << Packets{packet(7, 9, 7, u"a"_s), packet(7, 9, 7, u"a"_s), packet(7, 9, 8, u"b"_s),
                       packet(7, 9, 9, u"c"_s)}
            << 3 << u"abc"_s;
        // Without id 8 the group stays open and no append returns text.
        QTest::newRow("missing") << Packets{packet(7, 9, 7, u"a"_s), packet(7, 9, 9, u"c"_s)} << -1 << QString();
        // Id 10 lies outside 7..8, so it neither completes the group nor adds "x" to the text.
        QTest::newRow("packet outside its span")
            << Packets{packet(7, 8, 7, u"a"_s), packet(7, 8, 10, u"x"_s), packet(7, 8, 8, u"b"_s)} << 2 << u"ab"_s;
        // A span of one packet is delivered when its text is "{}" (next row) but not when it is
        // the single character "x".
        QTest::newRow("one character is not delivered") << Packets{packet(5, 5, 5, u"x"_s)} << -1 << QString();
        QTest::newRow("single packet") << Packets{packet(5, 5, 5, u"{}"_s)} << 0 << u"{}"_s;
        // A span whose end precedes its begin is rejected rather than stored.
        QTest::newRow("end before begin") << Packets{packet(9, 7, 9, u"ab"_s)} << -1 << QString();
        // Span 0..kMaxPacketsPerMessage holds kMaxPacketsPerMessage + 1 ids, one more than the cap
        // allows.
        QTest::newRow("span above the cap")
            << Packets{packet(0, ZDRWBReassembler::kMaxPacketsPerMessage, 0, u"ab"_s)} << -1 << QString();
        // end minus begin here exceeds the qint64 range, and the row expects rejection rather than
        // a wrapped span.
        QTest::newRow("span that overflows 64 bits")
            << Packets{packet(std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), 0, u"ab"_s)}
            << -1 << QString();
        // Sender "2" also sends id 8, yet only sender "1"'s own id 8 completes its group, so
        // groups are kept apart by sender.
        QTest::newRow("senders do not mix")
            << Packets{packet(7, 8, 7, u"a"_s, u"1"_s), packet(7, 8, 8, u"X"_s, u"2"_s), packet(7, 8, 8, u"b"_s, u"1"_s)}
            << 2 << u"ab"_s;
    }
    // Each packet goes through ZDRWBPacket::fromJson and append, which yields an optional text;
    // every index other than `completes` must yield nothing, and the failure message names the
    // early index.
    void reassemble()
    {
        QFETCH(Packets, packets);
        QFETCH(int, completes);
        QFETCH(QString, text);
        ZDRWBReassembler store;
        for (int i = 0; i < packets.size(); ++i) {
            const auto out = store.append(ZDRWBPacket::fromJson(packets[i]));
            if (i == completes)
                QCOMPARE(out.value_or(u"<none>"_s), text);
            else
                QVERIFY2(!out, qPrintable(u"packet %1 completed early"_s.arg(i)));
        }
    }

    // Opens kMaxPendingGroups + 10 disjoint two-packet groups, each given only its first packet.
    // With a cap of N, groups b = 0..9 must be evicted and the count stays at N.
    void pendingGroupsAreBounded()
    {
        ZDRWBReassembler store;
        for (qint64 b = 0; b < ZDRWBReassembler::kMaxPendingGroups + 10; ++b)
            store.append(ZDRWBPacket::fromJson(packet(b * 10, b * 10 + 1, b * 10, u"a"_s)));
        QCOMPARE(store.pendingGroups(), ZDRWBReassembler::kMaxPendingGroups);
        // The oldest went first: completing it now fails, the newest still completes.
        QVERIFY(!store.append(ZDRWBPacket::fromJson(packet(0, 1, 1, u"b"_s))));
        // The newest group has b = N + 9, so it begins at (N + 9) * 10; sending its second id
        // completes "ab".
        const qint64 last = (ZDRWBReassembler::kMaxPendingGroups + 9) * 10;
        QCOMPARE(store.append(ZDRWBPacket::fromJson(packet(last, last + 1, last + 1, u"b"_s))).value_or(QString()),
                 u"ab"_s);
    }

    // The body holds a one-packet message at begin 1 and the group 4..5 in reverse order. Output
    // comes in begin order and the joined message carries the group's begin_id plus the body's
    // message_id and action.
    void tcpBodyConversion()
    {
        const auto out = ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(
            tcpBody({packet(4, 5, 5, u"d"_s), packet(1, 1, 1, u"{}"_s), packet(4, 5, 4, u"c"_s)}, 33));
        QCOMPARE(out.size(), 2);
        QCOMPARE(out[0].toJson().value("message"_L1).toString(), u"{}"_s);
        QCOMPARE(out[1].toJson().value("message"_L1).toString(), u"cd"_s);
        QCOMPARE(out[1].toJson().value("begin_id"_L1).toInteger(), 4);
        QCOMPARE(out[1].toJson().value("message_id"_L1).toInt(), 33);
        QCOMPARE(out[1].toJson().value("action"_L1).toString(), u"message"_s);
        // A body whose "message" is a string rather than a packet array yields no messages.
        QVERIFY(ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(
                    QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, u"text"_s}})
                    .isEmpty());
    }

    // One TCP body: the texts of its complete messages, in delivery order.
    void tcpBodyMessages_data()
    {
        QTest::addColumn<Packets>("packets");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("one-packet messages")
            << Packets{packet(1, 1, 1, u"{a}"_s), packet(2, 2, 2, u"{b}"_s)} << QStringList{u"{a}"_s, u"{b}"_s};
        // Output follows packet id, not position in the array.
        QTest::newRow("sorted by packet id")
            << Packets{packet(2, 2, 2, u"{b}"_s), packet(1, 1, 1, u"{a}"_s)} << QStringList{u"{a}"_s, u"{b}"_s};
        // Within one body an identical packet is not deduplicated; both copies are delivered.
        QTest::newRow("the same packet twice") << Packets{packet(1, 1, 1, u"{a}"_s), packet(1, 1, 1, u"{a}"_s)}
                                               << QStringList{u"{a}"_s, u"{a}"_s};
        QTest::newRow("one character") << Packets{packet(1, 1, 1, u"x"_s)} << QStringList{};
        // A packet whose message is not a string is dropped.
        QTest::newRow("not a string") << Packets{QJsonObject{{"begin_id"_L1, 1}, {"end_id"_L1, 1},
                                                             {"packet_id"_L1, 1}, {"message"_L1, 12}}}
                                      << QStringList{};
        // A one-packet message under the key of a group still waiting belongs to that group's span.
        QTest::newRow("under a pending group's key")
            << Packets{packet(4, 5, 4, u"c"_s), packet(4, 4, 4, u"{x}"_s), packet(4, 5, 5, u"d"_s)}
            << QStringList{u"cd"_s};
        // Same packets as tcpBodyConversion, checked only for their texts.
        QTest::newRow("one-packet and joined")
            << Packets{packet(4, 5, 5, u"d"_s), packet(1, 1, 1, u"{}"_s), packet(4, 5, 4, u"c"_s)}
            << QStringList{u"{}"_s, u"cd"_s};
    }
    // Uses the static conversion, so no deduplication state is carried between rows.
    void tcpBodyMessages()
    {
        QFETCH(Packets, packets);
        QFETCH(QStringList, texts);
        QStringList got;
        for (const ZDRWBCompleteMessage &m : ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(tcpBody(packets)))
            got.append(m.toJson().value("message"_L1).toString());
        QCOMPARE(got, texts);
    }

    // Expects an exact key set: action, begin_id, message and message_id come out, while end_id,
    // packet_id and sender_id do not.
    void deliveredMessagesHaveTheBodysKeys()
    {
        const auto withId = ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(
            tcpBody({packet(9, 9, 9, u"{}"_s)}, 33));
        QCOMPARE(withId.size(), 1);
        QCOMPARE(withId[0].toJson(), (QJsonObject{{"action"_L1, "message"_L1}, {"begin_id"_L1, 9},
                                                 {"message"_L1, u"{}"_s}, {"message_id"_L1, 33}}));
        // With message_id and action removed from the body, the message holds only begin_id and
        // message.
        QJsonObject body = tcpBody({packet(9, 9, 9, u"{}"_s)});
        body.remove("message_id"_L1);
        body.remove("action"_L1);
        const auto bare = ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(body);
        QCOMPARE(bare.size(), 1);
        QCOMPARE(bare[0].toJson(), (QJsonObject{{"begin_id"_L1, 9}, {"message"_L1, u"{}"_s}}));
    }

    // Bodies as they come off the wire: texts beyond ASCII and with escapes, keys the message does
    // not carry, an id given as text. The messages hold the texts and values unchanged.
    void deliveredMessagesFromParsedBodies()
    {
        // message_id is given as the string "77" and must come through as that string; the extra
        // keys "extra" and "note" must not appear in the messages.
        const QByteArray json = u"{\"action\":\"message\",\"message_id\":\"77\",\"extra\":true,\"message\":["
                                u"{\"begin_id\":3,\"end_id\":3,\"packet_id\":3,\"sender_id\":\"7\","
                                u"\"message\":\"{\\\"t\\\":\\\"老师好\\\\n\\\"}\",\"note\":1},"
                                u"{\"begin_id\":5,\"end_id\":5,\"packet_id\":5,\"sender_id\":\"7\","
                                u"\"message\":\"{\\\"x\\\":1.5}\"}]}"_s.toUtf8();
        const QJsonObject body = QJsonDocument::fromJson(json).object();
        // An empty object here would mean the JSON failed to parse.
        QVERIFY(!body.isEmpty());
        const auto out = ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(body);
        QCOMPARE(out.size(), 2);
        QCOMPARE(out[0].toJson(), (QJsonObject{{"action"_L1, "message"_L1}, {"begin_id"_L1, 3},
                                              {"message"_L1, u"{\"t\":\"老师好\\n\"}"_s}, {"message_id"_L1, u"77"_s}}));
        QCOMPARE(out[1].toJson(), (QJsonObject{{"action"_L1, "message"_L1}, {"begin_id"_L1, 5},
                                              {"message"_L1, u"{\"x\":1.5}"_s}, {"message_id"_L1, u"77"_s}}));
        // The body and its packets are left as they were.
        QCOMPARE(QJsonDocument(body).toJson(QJsonDocument::Compact),
                 QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact));
    }

    // A body the reader gives up is turned into the same messages as one it keeps, and a copy of
    // it held elsewhere is left as it was.
    void givenUpBodiesGiveTheSameMessages_data()
    {
        // Each row is parsed several times so that every deduplicator gets its own copy.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("texts beyond ASCII, escapes, keys of a peer's own, an id as text")
            << u"{\"action\":\"message\",\"message_id\":\"77\",\"extra\":true,\"message\":["
               u"{\"begin_id\":3,\"end_id\":3,\"packet_id\":3,\"sender_id\":\"7\","
               u"\"message\":\"{\\\"t\\\":\\\"老师好\\\\n\\\"}\",\"note\":1},"
               u"{\"begin_id\":5,\"end_id\":5,\"packet_id\":5,\"sender_id\":7,\"message\":\"ab\"}]}"_s.toUtf8();
        // Group 8..9 arrives split and reversed, "x" is a single character, the packet with
        // begin_id 4 has a number as text, and the body has no action.
        QTest::newRow("out of order, joined, one character, not a string, no action")
            << QByteArray(R"({"message_id":9,"message":[)"
                          R"({"begin_id":8,"end_id":9,"packet_id":9,"sender_id":"7","message":"cd"},)"
                          R"({"begin_id":2,"end_id":2,"packet_id":2,"sender_id":"7","message":"x"},)"
                          R"({"begin_id":4,"end_id":4,"packet_id":4,"sender_id":"7","message":4},)"
                          R"({"begin_id":1,"end_id":1,"packet_id":1,"sender_id":"7","message":"{}"},)"
                          R"({"begin_id":8,"end_id":9,"packet_id":8,"sender_id":"7","message":"ab"}]})");
        // A begin_id given as text must still produce at least one message, because the test
        // requires a non-empty expected list.
        QTest::newRow("begin id as text") << QByteArray(
            R"({"action":"message","message":[{"begin_id":"6","end_id":6,"packet_id":6,"sender_id":"7","message":"{}"}]})");
    }
    // Three fresh deduplicators get the same body: `a` as a named object, `b` as a temporary that
    // shares data with heldElsewhere, `c` as a freshly parsed temporary. Messages and keys must
    // match, and neither `kept` nor heldElsewhere may change.
    void givenUpBodiesGiveTheSameMessages()
    {
        QFETCH(QByteArray, json);
        const QJsonObject kept = QJsonDocument::fromJson(json).object();
        QVERIFY(!kept.isEmpty());
        ZDRWBMessageDeduplicator a;
        const QList<ZDRWBCompleteMessage> expected = a.tcpBody(kept);
        QVERIFY(!expected.isEmpty());

        ZDRWBMessageDeduplicator b;
        QJsonObject given = QJsonDocument::fromJson(json).object();
        const QJsonObject heldElsewhere = given;
        const QList<ZDRWBCompleteMessage> fromShared = b.tcpBody(QJsonObject(given));
        ZDRWBMessageDeduplicator c;
        const QList<ZDRWBCompleteMessage> fromOwn = c.tcpBody(QJsonDocument::fromJson(json).object());
        for (const QList<ZDRWBCompleteMessage> *got : {&fromShared, &fromOwn}) {
            QCOMPARE(got->size(), expected.size());
            for (qsizetype i = 0; i < expected.size(); ++i) {
                QCOMPARE(got->at(i).toJson(), expected[i].toJson());
                QCOMPARE(got->at(i).key, expected[i].key);
            }
        }
        QCOMPARE(QJsonDocument(heldElsewhere).toJson(QJsonDocument::Compact),
                 QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact));
        QCOMPARE(QJsonDocument(kept).toJson(QJsonDocument::Compact),
                 QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact));
    }

    // One packet object appended twice shares its storage; each of its messages is whole.
    void packetsSharingAnObject()
    {
        // Qt's implicit sharing lets both array entries use one object; both messages must be
        // whole, and `p` must still equal a freshly built packet afterwards.
        const QJsonObject p = packet(1, 1, 1, u"{a}"_s);
        QJsonArray list{p, p};
        ZDRWBMessageDeduplicator d;
        const auto out = d.tcpBody(QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, list}});
        QCOMPARE(out.size(), 2);
        for (const ZDRWBCompleteMessage &m : out)
            QCOMPARE(m.toJson(), (QJsonObject{{"action"_L1, "message"_L1}, {"begin_id"_L1, 1}, {"message"_L1, u"{a}"_s}}));
        QCOMPARE(p, packet(1, 1, 1, u"{a}"_s));
    }

    // Steps on one deduplicator: "u:<begin>" a one-packet message over UDP, "t:<b1>,<b2>" one TCP
    // body holding those messages. `delivered` lists the begin ids that reach the lesson, in order.
    void deduplicate_data()
    {
        // "TCP body in between": 2 is new, and 1 from TCP is dropped because UDP delivered it.
        // "two TCP bodies" gives 1 twice, so TCP bodies are not checked against each other. After
        // the TCP copy, a third UDP copy of 1 is still suppressed.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<qint64>>("delivered");
        QTest::newRow("UDP then TCP") << QStringList{u"u:1"_s, u"t:1"_s} << QList<qint64>{1};
        QTest::newRow("TCP then UDP") << QStringList{u"t:1"_s, u"u:1"_s} << QList<qint64>{1};
        QTest::newRow("TCP body in between")
            << QStringList{u"u:1"_s, u"t:2"_s, u"t:1"_s} << QList<qint64>{1, 2};
        QTest::newRow("two TCP bodies, same id") << QStringList{u"t:1"_s, u"t:1"_s} << QList<qint64>{1, 1};
        QTest::newRow("UDP twice") << QStringList{u"u:1"_s, u"u:1"_s} << QList<qint64>{1};
        QTest::newRow("UDP, its TCP copy, UDP again") << QStringList{u"u:1"_s, u"t:1"_s, u"u:1"_s} << QList<qint64>{1};
        QTest::newRow("mixed body") << QStringList{u"u:1"_s, u"t:1,2"_s, u"u:2"_s} << QList<qint64>{1, 2};
    }
    // mid(2) strips the "u:" or "t:" prefix before the ids are split on commas. Every message from
    // a TCP body is reported through deliveredOverTcp before the next step, in the order a caller
    // would do it.
    void deduplicate()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<qint64>, delivered);
        ZDRWBMessageDeduplicator d;
        QList<qint64> seen;
        for (const QString &step : steps) {
            const QStringList ids = step.mid(2).split(u',');
            if (step.startsWith(u'u')) {
                const qint64 b = ids[0].toLongLong();
                if (auto m = d.udpPacket(packet(b, b, b, u"{}"_s)))
                    seen.append(m->toJson().value("begin_id"_L1).toInteger());
            } else {
                Packets ps;
                for (const QString &id : ids)
                    ps.append(packet(id.toLongLong(), id.toLongLong(), id.toLongLong(), u"{}"_s));
                for (const ZDRWBCompleteMessage &m : d.tcpBody(tcpBody(ps))) {
                    d.deliveredOverTcp(m.key);
                    seen.append(m.toJson().value("begin_id"_L1).toInteger());
                }
            }
        }
        QCOMPARE(seen, delivered);
    }

    // Packet 1 is delivered at once, and packet 2 opens a pending group 2..3. closeUdp must clear
    // that group and forget that 1 came over UDP, so the TCP copy of 1 is delivered again.
    void closingTheChannelForgetsUdpCopies()
    {
        ZDRWBMessageDeduplicator d;
        QVERIFY(d.udpPacket(packet(1, 1, 1, u"{}"_s)));
        d.udpPacket(packet(2, 3, 2, u"a"_s));
        QCOMPARE(d.appendRecord().pendingGroups(), 1);
        d.closeUdp();
        QCOMPARE(d.appendRecord().pendingGroups(), 0);
        QCOMPARE(d.tcpBody(tcpBody({packet(1, 1, 1, u"{}"_s)})).size(), 1);
    }

    // After kMaxRemembered + 5 inserts the size stays at the cap; key 0 is gone and the last key
    // is kept.
    void deliveredSetIsBounded()
    {
        ZDRWBDeliveredSet s;
        for (qint64 i = 0; i < ZDRWBDeliveredSet::kMaxRemembered + 5; ++i)
            s.insert({u"7"_s, i});
        QCOMPARE(s.size(), ZDRWBDeliveredSet::kMaxRemembered);
        QVERIFY(!s.contains({u"7"_s, 0}));
        QVERIFY(s.contains({u"7"_s, ZDRWBDeliveredSet::kMaxRemembered + 4}));
    }

    // Inserting a key again neither grows the set nor makes the key younger; a removed key frees
    // its place.
    void deliveredSetForgetsTheOldestFirst()
    {
        // Re-inserting 0 does not refresh it, so inserting -1 evicts 0. Removing 5 frees a slot,
        // so ("8",0) evicts nothing and 1 survives; the next insert then evicts 1.
        ZDRWBDeliveredSet s;
        for (qint64 i = 0; i < ZDRWBDeliveredSet::kMaxRemembered; ++i)
            s.insert({u"7"_s, i});
        s.insert({u"7"_s, 0});
        QCOMPARE(s.size(), ZDRWBDeliveredSet::kMaxRemembered);
        s.insert({u"7"_s, -1});
        QVERIFY(!s.contains({u"7"_s, 0}));
        QVERIFY(s.contains({u"7"_s, 1}));
        QVERIFY(s.remove({u"7"_s, 5}));
        s.insert({u"8"_s, 0});
        QCOMPARE(s.size(), ZDRWBDeliveredSet::kMaxRemembered);
        QVERIFY(s.contains({u"7"_s, 1}));
        s.insert({u"8"_s, 1});
        QVERIFY(!s.contains({u"7"_s, 1}));
        QVERIFY(s.contains({u"7"_s, 2}));
    }
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this .cpp.
QTEST_GUILESS_MAIN(TestWBReassembly)
#include "tst_wbreassembly.moc"
