/*
 * Checks pure helpers against fixed inputs: zdr::json::toInt64's lenient integer reading, hex
 * colour parsing and comparison, MD5, percent-encoding both ways, whole-text regex matching,
 * anchored byte search, pinyin transliteration and local time parsing. None of the helpers keeps
 * state, so every row stands on its own. Results that may be absent are compared as std::optional,
 * with an empty optional meaning rejection.
 */
#include "base/util/ZDRColorHelper.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRStringHelper.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

using OptColor = std::optional<QColor>;
using OptText = std::optional<QString>;
using OptInt = std::optional<qint64>;
// Registering the three optional types lets QTest use them as data columns and print them when a
// comparison fails.
Q_DECLARE_METATYPE(OptColor)
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(OptInt)

class TestZDRHelpers : public QObject
{
    Q_OBJECT
private slots:
    // The lenient integer reader on values as the service's JSON text brings them: integers
    // exactly across the whole 64-bit range, whole doubles, decimal text; nothing else.
    void lenientIntegers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<OptInt>("integer");
        constexpr qint64 kMin = std::numeric_limits<qint64>::min();
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        QTest::newRow("integer") << QByteArray("7") << OptInt(7);
        QTest::newRow("negative") << QByteArray("-3") << OptInt(-3);
        QTest::newRow("zero") << QByteArray("0") << OptInt(0);
        QTest::newRow("whole double") << QByteArray("7.0") << OptInt(7);
        QTest::newRow("negative zero") << QByteArray("-0.0") << OptInt(0);
        QTest::newRow("exponent, whole") << QByteArray("1e3") << OptInt(1000);
        // 2^53 + 1 cannot be held by a double, so this row shows that integers keep their exact
        // value rather than passing through floating point.
        QTest::newRow("above 2^53, exact") << QByteArray("9007199254740993") << OptInt(9007199254740993LL);
        QTest::newRow("largest") << QByteArray("9223372036854775807") << OptInt(kMax);
        QTest::newRow("smallest") << QByteArray("-9223372036854775808") << OptInt(kMin);
        // −2^63 can be held exactly by a double, so this form still reaches the smallest qint64,
        // while ±1e19 lies beyond the range either way.
        QTest::newRow("smallest as a double") << QByteArray("-9.223372036854775808e18") << OptInt(kMin);
        QTest::newRow("fraction") << QByteArray("2.5") << OptInt();
        QTest::newRow("too large") << QByteArray("1e19") << OptInt();
        QTest::newRow("too small") << QByteArray("-1e19") << OptInt();
        // JSON strings are read as decimal integers after surrounding blanks are trimmed. Any
        // other character, or nothing at all, is refused.
        QTest::newRow("text") << QByteArray("\"42\"") << OptInt(42);
        QTest::newRow("text with blanks and sign") << QByteArray("\" -42 \"") << OptInt(-42);
        QTest::newRow("text not a number") << QByteArray("\"4x\"") << OptInt();
        QTest::newRow("empty text") << QByteArray("\"\"") << OptInt();
        QTest::newRow("true") << QByteArray("true") << OptInt();
        QTest::newRow("null") << QByteArray("null") << OptInt();
        QTest::newRow("object") << QByteArray("{}") << OptInt();
    }
    void lenientIntegers()
    {
        QFETCH(QByteArray, json);
        QFETCH(OptInt, integer);
        // The value is wrapped as a member of an object so that a bare scalar can go through the
        // parser.
        const QJsonObject o = QJsonDocument::fromJson("{\"v\":" + json + "}").object();
        // Guards against a parse failure, which would otherwise look like a correct rejection on
        // rows that expect none.
        QVERIFY(o.contains(u"v"_s));
        QCOMPARE(zdr::json::toInt64(o.value(u"v"_s)), integer);
    }

    void hexColour()
    {
        // 0x39 is 57, 0xB8 is 184 and 0x44 is 68; without an alpha argument the colour is fully
        // opaque.
        const QColor green = ZDRColorHelper::colorWithHex(0x39B844);
        QCOMPARE(green.red(), 57);
        QCOMPARE(green.green(), 184);
        QCOMPARE(green.blue(), 68);
        QCOMPARE(green.alphaF(), 1.0f);
        // Bits above the 24 are no alpha and no colour.
        QVERIFY(ZDRColorHelper::isEqualToColor(ZDRColorHelper::colorWithHex(0xFF39B844), green));
        const QColor half = ZDRColorHelper::colorWithHex(0xE1E1E1, 0.5);
        QCOMPARE(half.red(), 0xE1);
        // An alpha of 0.5 becomes 128 of 255, and the comparison below treats alpha as part of
        // equality.
        QCOMPARE(half.alpha(), 128);
        QVERIFY(!ZDRColorHelper::isEqualToColor(half, ZDRColorHelper::colorWithHex(0xE1E1E1)));
    }

    void hexStringColour_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptColor>("colour");
        const QColor green = ZDRColorHelper::colorWithHex(0x39B844);
        QTest::newRow("#") << u"#39B844"_s << OptColor(green);
        QTest::newRow("0x lower") << u"0x39b844"_s << OptColor(green);
        QTest::newRow("0X") << u"0X39B844"_s << OptColor(green);
        // The digits are read as one number, so #FFF is 0x000FFF rather than a three-digit short
        // form for white.
        QTest::newRow("short form is a number") << u"#FFF"_s << OptColor(ZDRColorHelper::colorWithHex(0x000FFF));
        // A letter past F ends the number and keeps the digits before it (0x12). Punctuation and
        // spaces, in the rows below, reject the whole text instead.
        QTest::newRow("reading stops at a non-hex letter") << u"#12G4"_s << OptColor(ZDRColorHelper::colorWithHex(0x12));
        QTest::newRow("no prefix") << u"39B844"_s << OptColor();
        // Eight hex digits are refused, so no alpha can be passed through a string.
        QTest::newRow("too long") << u"#FF39B844"_s << OptColor();
        QTest::newRow("empty") << QString() << OptColor();
        QTest::newRow("prefix only") << u"#"_s << OptColor();
        QTest::newRow("no hex digit") << u"0xZZ"_s << OptColor();
        QTest::newRow("punctuation") << u"#39-844"_s << OptColor();
        QTest::newRow("space") << u"#39 844"_s << OptColor();
    }
    void hexStringColour()
    {
        QFETCH(QString, text);
        QFETCH(OptColor, colour);
        const OptColor got = ZDRColorHelper::colorWithHexString(text);
        QCOMPARE(bool(got), bool(colour));
        if (colour)
            QVERIFY2(ZDRColorHelper::isEqualToColor(*got, *colour), qPrintable(got->name()));
    }

    void md5()
    {
        // The first two values are the standard MD5 digests of the empty string and of "123456".
        QCOMPARE(ZDRStringHelper::stringToMD5(u""_s), u"d41d8cd98f00b204e9800998ecf8427e"_s);
        QCOMPARE(ZDRStringHelper::stringToMD5(u"123456"_s), u"e10adc3949ba59abbe56e057f20f883e"_s);
        QCOMPARE(ZDRStringHelper::stringToMD5(u"中文"_s), u"a7bac2239fcdcb3a067903d8077c4a07"_s);
        // stringFromMD5 returns the raw 16-byte digest; the hex form matches stringToMD5's text.
        QCOMPARE(ZDRStringHelper::stringFromMD5(u"123456"_s).toHex(), QByteArray("e10adc3949ba59abbe56e057f20f883e"));
        // The digest covers the text up to its first zero character.
        QCOMPARE(ZDRStringHelper::stringToMD5(u"123456"_s + QChar(0) + u"tail"_s),
                 ZDRStringHelper::stringToMD5(u"123456"_s));
    }

    void urlEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("space") << u"a b"_s << u"a%20b"_s;
        QTest::newRow("query characters") << u"a&b=c/d?e"_s << u"a%26b%3Dc%2Fd%3Fe"_s;
        // Every reserved character, '%' included, is encoded; only the unreserved letters, digits
        // and "-._~" stay as they are.
        QTest::newRow("reserved set") << u"!*'();:@&=+$,/?%#[]"_s
                                      << u"%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"_s;
        QTest::newRow("unreserved stay") << u"AZaz09-._~"_s << u"AZaz09-._~"_s;
        // Non-ASCII text is encoded through its UTF-8 bytes: é is C3 A9 and 中 is E4 B8 AD.
        QTest::newRow("utf-8") << u"é中"_s << u"%C3%A9%E4%B8%AD"_s;
    }
    void urlEncoding()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(ZDRStringHelper::URLEncodedString(text), encoded);
        // Each encoded form must decode back to the same text, so the two functions are checked as
        // a round trip.
        QCOMPARE(ZDRStringHelper::URLDecodedString(encoded), OptText(text));
    }

    void urlDecoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptText>("decoded");
        QTest::newRow("chinese") << u"%E4%B8%AD"_s << OptText(u"中"_s);
        QTest::newRow("lower-case hex") << u"%e4%b8%ad"_s << OptText(u"中"_s);
        // '+' is kept as '+', not turned into a space; only %2B becomes a plus.
        QTest::newRow("plus stays") << u"a+b%2B"_s << OptText(u"a+b+"_s);
        QTest::newRow("plain") << u"client://open?x=1"_s << OptText(u"client://open?x=1"_s);
        // A bad or cut-off escape, or bytes that do not form valid UTF-8, make the whole result
        // empty rather than partly decoded.
        QTest::newRow("not hex") << u"%GZ"_s << OptText();
        QTest::newRow("cut short") << u"abc%4"_s << OptText();
        QTest::newRow("lone percent") << u"100%"_s << OptText();
        QTest::newRow("not utf-8") << u"%FF%FE"_s << OptText();
        QTest::newRow("truncated sequence") << u"%E4%B8"_s << OptText();
    }
    void urlDecoding()
    {
        QFETCH(QString, text);
        QFETCH(OptText, decoded);
        QCOMPARE(ZDRStringHelper::URLDecodedString(text), decoded);
    }

    void regexVerify_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        const QString phone = u"^1[0-9]{10}$"_s;
        QTest::newRow("phone") << u"13800138000"_s << phone << true;
        QTest::newRow("phone too long") << u"138001380001"_s << phone << false;
        // The pattern must cover the whole text, so digits found inside it are not enough.
        QTest::newRow("whole text only") << u"ab12"_s << u"[0-9]+"_s << false;
        QTest::newRow("whole text") << u"12"_s << u"[0-9]+"_s << true;
        // The alternation as a whole must span the text, so "ab" matches through its second branch
        // even though "a" alone matches first.
        QTest::newRow("alternation stays whole") << u"ab"_s << u"a|ab"_s << true;
        // An invalid pattern gives false rather than an error.
        QTest::newRow("invalid pattern") << u"("_s << u"("_s << false;
    }
    void regexVerify()
    {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        QCOMPARE(ZDRStringHelper::regexVerify(text, pattern), matches);
    }

    void containsAnchored_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("needle");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<bool>("insensitive");
        QTest::addColumn<bool>("found");
        QTest::newRow("at the start") << QByteArray("token=1") << QByteArray("token") << 2 << false << true;
        QTest::newRow("at the end") << QByteArray("{\"udp_token") << QByteArray("token") << 2 << false << true;
        // The character at the anchor position is found in the text, but the rest of the needle is
        // not around it, so there is no match.
        QTest::newRow("anchor seen, rest not") << QByteArray("packet_id broken") << QByteArray("token") << 2
                                               << false << false;
        QTest::newRow("cut off by the end") << QByteArray("a toke") << QByteArray("token") << 2 << false << false;
        QTest::newRow("anchor before its place") << QByteArray("ken") << QByteArray("token") << 2 << false << false;
        QTest::newRow("case differs") << QByteArray("TOKEN") << QByteArray("token") << 2 << false << false;
        QTest::newRow("case ignored") << QByteArray("x ToKeN") << QByteArray("token") << 2 << true << true;
        QTest::newRow("escape") << QByteArray("a\\\"b\\u0074") << QByteArray("\\u") << 1 << false << true;
        QTest::newRow("no escape") << QByteArray("a\\\"b u") << QByteArray("\\u") << 1 << false << false;
        // An anchor equal to the needle's length finds nothing, even in text identical to the
        // needle.
        QTest::newRow("anchor outside the needle") << QByteArray("token") << QByteArray("token") << 5 << false
                                                   << false;
        QTest::newRow("empty text") << QByteArray() << QByteArray("token") << 2 << false << false;
    }
    void containsAnchored()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, needle);
        QFETCH(int, anchor);
        QFETCH(bool, insensitive);
        QFETCH(bool, found);
        QCOMPARE(ZDRStringHelper::containsAnchored(text, needle, anchor,
                                                   insensitive ? Qt::CaseInsensitive : Qt::CaseSensitive),
                 found);
    }

    void pinyin()
    {
        QCOMPARE(ZDRStringHelper::transformChineseCharacterToPinYin(u"中国"_s), u"zhongguo"_s);
        // Syllables run together with no separator, spaces are dropped and Latin letters are kept.
        QCOMPARE(ZDRStringHelper::transformChineseCharacterToPinYin(u"数学 abc"_s), u"shuxueabc"_s);
        QCOMPARE(ZDRStringHelper::transformChineseCharacterToPinYin(QString()), QString());
    }

    void timeStamp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("seconds");
        // 2019-02-28 16:00:00 UTC
        QTest::newRow("one-digit month and day") << u"2019-3-1 00:00:00"_s << u"1551369600"_s;
        QTest::newRow("two digits") << u"2019-03-01 00:00:00"_s << u"1551369600"_s;
        // 13:05:09 adds 47109 seconds to the midnight value: 1551369600 + 47109 = 1551416709.
        QTest::newRow("afternoon") << u"2019-03-01 13:05:09"_s << u"1551416709"_s;
        // Midnight at the start of 1970 in UTC+8 is eight hours before the epoch: −28800.
        QTest::newRow("before 1970 here") << u"1970-01-01 00:00:00"_s << u"-28800"_s;
        // Text that is not a valid date and time, an impossible day and a date without a time all
        // give the string "0".
        QTest::newRow("no date") << u"明天"_s << u"0"_s;
        QTest::newRow("no such day") << u"2019-02-30 00:00:00"_s << u"0"_s;
        QTest::newRow("date only") << u"2019-03-01"_s << u"0"_s;
        QTest::newRow("empty") << QString() << u"0"_s;
    }
    void timeStamp()
    {
        QFETCH(QString, text);
        QFETCH(QString, seconds);
        // The zone is given explicitly so the expected seconds do not depend on the zone of the
        // machine running the test.
        QCOMPARE(ZDRStringHelper::timeStringToTimeStamp(text, QTimeZone(8 * 3600)), seconds);
    }
};

// No application object is created; none of these helpers needs one.
QTEST_APPLESS_MAIN(TestZDRHelpers)
#include "tst_zdrhelpers.moc"
