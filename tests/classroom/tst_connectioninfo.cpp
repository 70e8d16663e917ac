/*
 * Checks how ZDRWBConnectionInfoModel::fromConnectInfo turns a connect reply into fields, and when
 * hasUsableEndpoint accepts a host and port. The fields covered are heartbeat timings, ids beyond
 * double precision, the teacher's tag and the socket endpoint. Data rows drive the heartbeat and
 * endpoint cases, while the other two tests each build one reply.
 */
#include "classroom/ZDRWBConnectionInfoModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
QJsonObject j(const char *text)
{
    // Lets the tests write JSON with single quotes inside C string literals: every apostrophe
    // becomes a double quote before parsing, so the text can hold no real apostrophe. Text that
    // still fails to parse gives an empty object.
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}
} // namespace

class TestConnectionInfo : public QObject
{
    Q_OBJECT
private slots:
    void heartbeatConversion_data()
    {
        QTest::addColumn<QJsonObject>("tutor");
        QTest::addColumn<double>("heartbeat");
        QTest::addColumn<double>("heartbeatCheck");
        // Milliseconds become whole seconds by truncation: 1500 gives 1.0, 999 gives 0.0 and -1500
        // gives -1.0. An absent or null value falls back to 5 s and 30 s, and numeric text is read
        // as its number.
        QTest::newRow("1500 ms") << j("{'heartbeat':1500,'heartbeat_check':30000}") << 1.0 << 30.0;
        QTest::newRow("999 ms") << j("{'heartbeat':999}") << 0.0 << 30.0;
        QTest::newRow("absent") << QJsonObject() << 5.0 << 30.0;
        QTest::newRow("null") << j("{'heartbeat':null,'heartbeat_check':null}") << 5.0 << 30.0;
        QTest::newRow("negative toward zero") << j("{'heartbeat':-1500,'heartbeat_check':-999}") << -1.0 << 0.0;
        QTest::newRow("decimal text") << j("{'heartbeat':'4000','heartbeat_check':'45000'}") << 4.0 << 45.0;
    }
    void heartbeatConversion()
    {
        QFETCH(QJsonObject, tutor);
        QFETCH(double, heartbeat);
        QFETCH(double, heartbeatCheck);
        // Only tutor_info is given, so each row tests the heartbeat fields alone.
        const auto m = ZDRWBConnectionInfoModel::fromConnectInfo(QJsonObject{{"tutor_info"_L1, tutor}});
        QCOMPARE(m.heartbeat, heartbeat);
        QCOMPARE(m.heartbeatCheck, heartbeatCheck);
    }

    void fullReply()
    {
        const auto m = ZDRWBConnectionInfoModel::fromConnectInfo(j(
            "{'student_info':{'session_id':'s-1','user_id':'9007199254740993'},"
            "'teacher_info':{'user_id':77,'user_name':'王老师','gender':'1','star':5,'word':'hi',"
            "'user_tags':[{'name':'金牌','image_urls':{'right':'http://h/t.png'}},{'name':'x'}]},"
            "'socket_info':{'ip':'127.0.0.1','port':9100},"
            "'tutor_info':{'tutor_record_id':123456789012,'title':'数学','image_url':'http://h/i.png'}}"));
        QCOMPARE(m.sessionId, u"s-1"_s);
        // 2^53 is 9007199254740992, so this id read through a double would come back one lower;
        // the string has to become an integer without that detour.
        QCOMPARE(m.ownId, 9007199254740993LL); // beyond double precision
        QCOMPARE(m.teacherId, 77);
        QCOMPARE(m.nickName, u"王老师"_s);
        // gender arrives as the string '1' and is expected as the integer 1.
        QCOMPARE(m.gender, 1);
        QCOMPARE(m.brief, u"hi"_s);
        // The expected tag is the first user_tags entry's name and the "right" URL of its
        // image_urls.
        QCOMPARE(m.tagName(), u"金牌"_s);
        QCOMPARE(m.tagUrl(), u"http://h/t.png"_s);
        QCOMPARE(m.host, u"127.0.0.1"_s);
        QCOMPARE(m.port, 9100);
        QCOMPARE(m.tutorRecordId, 123456789012LL);
        QCOMPARE(m.title, u"数学"_s);
        QVERIFY(m.hasUsableEndpoint());
        // The reply carries no reconnect token, so the field stays empty.
        QVERIFY(m.tokenForReconnect.isEmpty());
    }

    void missingObjectsLeaveFieldsEmpty()
    {
        const auto m = ZDRWBConnectionInfoModel::fromConnectInfo(j("{'teacher_info':{'user_tags':[]}}"));
        QCOMPARE(m.ownId, 0);
        QVERIFY(m.sessionId.isEmpty());
        QVERIFY(m.tagUrl().isEmpty());
        QVERIFY(m.tagName().isEmpty());
        QVERIFY(!m.hasUsableEndpoint());
    }

    void usableEndpoint_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("usable");
        QTest::newRow("good") << u"127.0.0.1"_s << qint64(1) << true;
        QTest::newRow("highest") << u"wb.example"_s << qint64(65535) << true;
        QTest::newRow("port 0") << u"127.0.0.1"_s << qint64(0) << false;
        // port is held as qint64 here. 65536 and 65637 (65536 + 101) would become 0 and 101 if cut
        // to 16 bits, so these rows show the range check sees the full value.
        QTest::newRow("port 65536 is not truncated to 0") << u"127.0.0.1"_s << qint64(65536) << false;
        QTest::newRow("port 65637 is not truncated to 101") << u"127.0.0.1"_s << qint64(65637) << false;
        QTest::newRow("negative") << u"127.0.0.1"_s << qint64(-1) << false;
        // A host of only whitespace counts as no host.
        QTest::newRow("no host") << u" "_s << qint64(9100) << false;
    }
    void usableEndpoint()
    {
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(bool, usable);
        ZDRWBConnectionInfoModel m;
        m.host = host;
        m.port = port;
        QCOMPARE(m.hasUsableEndpoint(), usable);
    }
};

QTEST_GUILESS_MAIN(TestConnectionInfo)
#include "tst_connectioninfo.moc"
