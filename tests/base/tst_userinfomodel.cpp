/*
 * Checks how ZDRUserInfoModel reads a login reply: which JSON types each field accepts, how
 * integers are truncated, how numeric codes become display text, what a reset keeps, and that
 * archive and unarchive carry every field. Defaults are pointed at an ini file in a temporary
 * directory before any test runs, so stored values go to that file, which is removed along with
 * the directory. Equality compares the user id alone, so the round-trip check also compares the
 * archived bytes. The period-info model gets a small round-trip check of its own.
 */
#include "base/ZDRUserInfoModel.h"
#include "base/ZDRUserPeriodInfoModel.h"
#include "base/util/ZDRAppUtils.h"

#include "platform/Defaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Invalid JSON or a non-object document gives an empty object, since QJsonDocument::object()
// returns one in those cases.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
} // namespace

class TestUserInfoModel : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // Runs before any model is built, so installId and stored values go to this file.
        platform::Defaults::setStandardForTesting(
            std::make_unique<platform::Defaults>(m_dir.filePath(u"defaults.ini"_s)));
    }

    void fieldsFromTheLoginReply()
    {
        // A mixed reply: numbers where text is expected, text where numbers are expected, an
        // object for the date, and empty strings.
        const auto m = ZDRUserInfoModel::getUserInfoModelFromDic(json("{"
            "\"user_id\": \"9007199254740993\", \"user_name\": \"李小明\", \"telephone_num\": 13800138000,"
            "\"qq\": 123456, \"birth_date\": {\"y\": 2015}, \"account_balance\": \"12\", \"source\": 2,"
            "\"fenwisp_url\": \"\", \"used_invite_code\": \"\", \"grade\": \"五年级\", \"user_star\": 3.0}"));
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the id must be read from
        // its text and not through a JSON number.
        QCOMPARE(m.userID(), Q_INT64_C(9007199254740993)); // a 64-bit id as text, exactly
        QCOMPARE(m.userName(), u"李小明"_s);
        // A numeric phone number and a numeric QQ become their digits as text.
        QCOMPARE(m.telephone(), u"13800138000"_s);
        QCOMPARE(m.QQ(), u"123456"_s);
        QVERIFY(m.birthDate().isNull()); // neither text nor number
        // Numeric text becomes an integer, and 3.0 becomes 3.
        QCOMPARE(m.accountBalance(), 12);
        QCOMPARE(m.star(), 3);
        // Source 2 reads back as "weixin".
        QCOMPARE(m.loginSource(), u"weixin"_s);
        // An empty URL string is stored as null, not as an empty string.
        QVERIFY(m.fenwispURLString().isNull());
        // An empty invite code reads as the placeholder 未填写.
        QCOMPARE(m.usedInviteCode(), u"未填写"_s);
        // A parsed reply takes the installation's id, while the blank model below has none.
        QCOMPARE(m.installId(), ZDRAppUtils::ZDRUtilsInstance()->installId());
        QCOMPARE(m.grade(), u"五年级"_s);

        // The id is accepted either as a number or as numeric text.
        const auto numeric = ZDRUserInfoModel::getUserInfoModelFromDic(json("{\"user_id\": 42}"));
        const auto textual = ZDRUserInfoModel::getUserInfoModelFromDic(json("{\"user_id\": \"42\"}"));
        QCOMPARE(numeric.userID(), 42);
        QCOMPARE(textual.userID(), 42);

        // No reply at all gives a blank model, with id 0 and a null installId.
        const auto blank = ZDRUserInfoModel::getUserInfoModelFromDic(std::nullopt);
        QCOMPARE(blank.userID(), 0);
        QVERIFY(blank.installId().isNull());
    }

    // Integer fields take the integer part of a number or of a numeric text; other values are 0.
    void integerFields_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("fraction") << u"123.7"_s << Q_INT64_C(123);
        // Truncation is toward zero: -2.9 gives -2, not -3.
        QTest::newRow("negative fraction") << u"-2.9"_s << Q_INT64_C(-2);
        // Numeric text is parsed too, so "12.5" gives 12.
        QTest::newRow("fraction as text") << u"\"12.5\""_s << Q_INT64_C(12);
        QTest::newRow("exponent") << u"4e3"_s << Q_INT64_C(4000);
        // A value outside the 64-bit range gives 0, not a clamped value.
        QTest::newRow("beyond 64 bits") << u"1e300"_s << Q_INT64_C(0);
        QTest::newRow("not a number") << u"\"abc\""_s << Q_INT64_C(0);
        QTest::newRow("boolean") << u"true"_s << Q_INT64_C(0);
    }
    void integerFields()
    {
        QFETCH(QString, value);
        QFETCH(qint64, expected);
        // The same value fills three integer fields, so each row checks all three at once.
        const QByteArray reply = u"{\"user_id\": %1, \"fan_num\": %1, \"user_star\": %1}"_s.arg(value).toUtf8();
        const auto m = ZDRUserInfoModel::getUserInfoModelFromDic(json(reply.constData()));
        QCOMPARE(m.userID(), expected);
        QCOMPARE(m.fanNum(), expected);
        QCOMPARE(m.star(), expected);
    }

    // A reset clears the personal fields and counters but keeps what its list leaves alone.
    void resetKeepsIdentityAndThirdPartyFields()
    {
        auto m = ZDRUserInfoModel::getUserInfoModelFromDic(json("{"
            "\"user_id\": 7, \"user_name\": \"李小明\", \"telephone_num\": \"138\", \"fan_num\": 4,"
            "\"relation_type\": 2, \"user_certify\": 1, \"user_star\": 5, \"identity\": 2, \"source\": 2,"
            "\"used_invite_code\": \"X1\", \"fenwisp_url\": \"https://a.example/f\"}"));
        // These three are set after parsing, and the reset below must keep them.
        m.setWXCode(u"wx"_s);
        m.setAccessToken(u"at"_s);
        m.setOpenId(u"oid"_s);
        m.resetUserInfo();
        QCOMPARE(m.userID(), 0);
        QVERIFY(m.userName().isNull());
        QVERIFY(m.telephone().isNull());
        QVERIFY(m.installId().isNull());
        QVERIFY(!m.source());
        QCOMPARE(m.fanNum(), 0);
        QCOMPARE(m.relationType(), 0);
        QCOMPARE(m.certify(), 0);
        QVERIFY(m.fenwispURLString().isNull());
        // After the reset the invite code is empty again, so it reads as the placeholder.
        QCOMPARE(m.usedInviteCode(), u"未填写"_s);
        // Star and identity survive the reset: the star stays 5, and identity 2 still shows 学生.
        QCOMPARE(m.star(), 5);
        QCOMPARE(m.identity(), u"学生"_s);
        // The values set after parsing are kept as well.
        QCOMPARE(m.WXCode(), u"wx"_s);
        QCOMPARE(m.accessToken(), u"at"_s);
        QCOMPARE(m.openId(), u"oid"_s);
    }

    void identity_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("shown");
        // Code 1 shows the same 未设置 as an unknown code such as 9.
        QTest::newRow("1 is empty") << u"1"_s << u"未设置"_s;
        QTest::newRow("2") << u"2"_s << u"学生"_s;
        QTest::newRow("3") << u"3"_s << u"老师"_s;
        QTest::newRow("4") << u"4"_s << u"家长"_s;
        QTest::newRow("5") << u"5"_s << u"其他"_s;
        QTest::newRow("9") << u"9"_s << u"未设置"_s;
        // A text identity is shown as given, while any other type shows 未设置.
        QTest::newRow("text") << u"\"助教\""_s << u"助教"_s;
        QTest::newRow("object") << u"{}"_s << u"未设置"_s;
    }
    void identity()
    {
        QFETCH(QString, reply);
        QFETCH(QString, shown);
        const auto m = ZDRUserInfoModel::getUserInfoModelFromDic(
            QJsonDocument::fromJson((u"{\"identity\": "_s + reply + u"}"_s).toUtf8()).object());
        QCOMPARE(m.identity(), shown);
    }

    void loginSource_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("isNull");
        // Source 1 gives an empty but non-null string, and the unknown source 7 gives null.
        QTest::newRow("1") << 1 << QString() << false;
        QTest::newRow("2") << 2 << u"weixin"_s << false;
        QTest::newRow("3") << 3 << u"qq"_s << false;
        QTest::newRow("7") << 7 << QString() << true;
    }
    void loginSource()
    {
        QFETCH(int, source);
        QFETCH(QString, expected);
        QFETCH(bool, isNull);
        ZDRUserInfoModel m;
        m.setSource(source);
        QCOMPARE(m.loginSource().isNull(), isNull);
        if (!isNull)
            QCOMPARE(m.loginSource(), expected.isNull() ? u""_s : expected);
    }

    void archiveRoundTrip()
    {
        auto m = ZDRUserInfoModel::getUserInfoModelFromDic(json("{"
            "\"user_id\": 10001, \"user_name\": \"李小明\", \"user_photo_url\": \"https://img.example/p.png\","
            "\"telephone_num\": \"13800138000\", \"source\": 3, \"account_balance\": -5, \"birth_date\": \"2015-09-01\","
            "\"constellation\": \"处女座\", \"gender\": \"男\", \"grade\": \"五年级\", \"qq\": \"123\", \"adopted_num\": 1,"
            "\"adoption_num\": 2, \"image_search_num\": 3, \"post_num\": 4, \"participated_post_num\": 5, \"fan_num\": 6,"
            "\"attention_num\": 7, \"relation_type\": 8, \"age\": 11, \"invite_code\": \"ABC\", \"user_certify\": 1,"
            "\"user_star\": 5, \"fenwisp_url\": \"https://f.example\", \"identity\": 2}"));
        // Fields set outside the reply are archived too.
        m.setWXCode(u"wx"_s);
        m.setOpenId(u"open"_s);
        const auto back = ZDRUserInfoModel::unarchive(m.archive());
        QVERIFY(back);
        // operator== compares ids only, hence the byte comparison below.
        QCOMPARE(*back, m);
        // Every field survives, not only the id that equality looks at.
        QCOMPARE(back->archive(), m.archive());
        QCOMPARE(back->userName(), u"李小明"_s);
        QCOMPARE(back->accountBalance(), -5);
        QCOMPARE(back->loginSource(), u"qq"_s);
        QCOMPARE(back->identity(), u"学生"_s);
        QCOMPARE(back->fenwispURLString(), u"https://f.example"_s);
        QCOMPARE(back->WXCode(), u"wx"_s);
        // The access token was never set, so it is still null after the round trip.
        QVERIFY(back->accessToken().isNull());

        // The placeholder is stored only once it has been read.
        QVERIFY(!m.archive().contains("未填写"));
        // The getter itself writes the placeholder into the model, so a read changes what
        // archive() produces.
        QCOMPARE(m.usedInviteCode(), u"未填写"_s);
        QVERIFY(m.archive().contains("未填写"));

        // Text that is not JSON, and a JSON array, are both rejected.
        QVERIFY(!ZDRUserInfoModel::unarchive("not json"));
        QVERIFY(!ZDRUserInfoModel::unarchive("[1]"));
        // Archived keys carry a leading underscore, and _userName holds a number here.
        const auto partial = ZDRUserInfoModel::unarchive("{\"_userID\": 7, \"_userName\": 5}");
        QVERIFY(partial);
        QCOMPARE(partial->userID(), 7);
        QVERIFY(partial->userName().isNull()); // an entry of the wrong type is left unset
    }

    void equalityIsByUserId()
    {
        ZDRUserInfoModel a;
        a.setUserID(5);
        a.setUserName(u"甲"_s);
        ZDRUserInfoModel b;
        b.setUserID(5);
        b.setUserName(u"乙"_s);
        ZDRUserInfoModel c;
        c.setUserID(6);
        c.setUserName(u"甲"_s);
        // Different names with the same id are equal, and the same name with different ids is not.
        QVERIFY(a == b);
        QVERIFY(!(a == c));
    }

    void periodRecordRoundTrip()
    {
        ZDRUserPeriodInfoModel p;
        p.setPeriodUrl(u"https://p.example"_s);
        p.setRemainNum(12);
        const auto back = ZDRUserPeriodInfoModel::unarchive(p.archive());
        QVERIFY(back);
        QCOMPARE(back->periodUrl(), u"https://p.example"_s);
        QCOMPARE(back->remainNum(), 12);
        // A field that was never set comes back null.
        QVERIFY(back->tutoredDescription().isNull());
    }
};

// There are no widgets, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestUserInfoModel)
#include "tst_userinfomodel.moc"
