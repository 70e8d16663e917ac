/*
 * Tests ZDRPageBridge's handling of page links and its token script. Data-driven slots pair each
 * `_data` table with a test that reads rows through QFETCH and QTEST. `links` checks which URLs
 * become bridge calls, and which host name and JSON-object params they yield. `decodedText` runs
 * the percent-decoding and parsing steps on raw text. The last two tests cover the link length
 * limit and run the generated token script under node.
 */
#include "base/ZDRPageBridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
QString json(const std::optional<QJsonObject> &o)
{
    return o ? QString::fromUtf8(QJsonDocument(*o).toJson(QJsonDocument::Compact)) : u"<none>"_s;
}
} // namespace

class TestPageBridge : public QObject
{
    Q_OBJECT
private slots:
    // Links as a page's navigation hands them over (through QUrl, as the web view does).
    void links_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("bridge");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("params");

        // Encoded and plain rows expect identical params, so percent-decoding happens before the
        // JSON is parsed.
        QTest::newRow("encoded json") << u"client://open_1v1course?param=%7B%22course_id%22%3A%2212%22%7D"_s
                                      << true << u"open_1v1course"_s << u"{\"course_id\":\"12\"}"_s;
        QTest::newRow("plain json") << u"client://open_1v1course?param={\"course_id\":\"12\"}"_s << true
                                    << u"open_1v1course"_s << u"{\"course_id\":\"12\"}"_s;
        QTest::newRow("chinese text") << u"client://zdr_report_practice_choosing_answers?param=%7B%22selected%22%3A%22%E7%AD%94%22%7D"_s
                                      << true << u"zdr_report_practice_choosing_answers"_s
                                      << u"{\"selected\":\"\u7b54\"}"_s;
        // Only the first "param=" marker splits the link; a later one inside the value stays part
        // of the JSON string.
        QTest::newRow("value holding param=") << u"client://open_1v1replay?param={\"u\":\"a?param=1\"}"_s << true
                                              << u"open_1v1replay"_s << u"{\"u\":\"a?param=1\"}"_s;
        // The text is cut at the first blank before parsing, which leaves `{"course_id":` and so
        // no params.
        QTest::newRow("blank cuts into bad json") << u"client://open_1v1course?param={\"course_id\": 12}"_s
                                                  << true << u"open_1v1course"_s << u"<none>"_s;
        // The decoded %20 is a blank that cuts off "tail", leaving valid JSON.
        QTest::newRow("blank after the json") << u"client://open_1v1course?param={\"course_id\":12}%20tail"_s
                                              << true << u"open_1v1course"_s << u"{\"course_id\":12}"_s;
        QTest::newRow("no param") << u"client://open_1v1course?course_id=12"_s << true << u"open_1v1course"_s
                                  << u"<none>"_s;
        QTest::newRow("bad json") << u"client://open_1v1course?param=course"_s << true << u"open_1v1course"_s
                                  << u"<none>"_s;
        // Only JSON objects count as params; an array parses but is rejected.
        QTest::newRow("json array") << u"client://open_1v1course?param=[1,2]"_s << true << u"open_1v1course"_s
                                    << u"<none>"_s;
        // Any host is accepted as the call name in these expectations.
        QTest::newRow("unknown host") << u"client://whatever?param={\"a\":1}"_s << true << u"whatever"_s
                                      << u"{\"a\":1}"_s;
        QTest::newRow("https") << u"https://www.example.com/a?param={\"a\":1}"_s << false << QString()
                               << QString();
        QTest::newRow("file") << u"file:///tmp/client://x"_s << false << QString() << QString();
        QTest::newRow("client without slashes") << u"client:open_1v1course"_s << false << QString() << QString();
    }
    void links()
    {
        QFETCH(QString, link);
        QFETCH(bool, bridge);
        // Going through QUrl first mirrors the web view, which may re-encode braces, quotes and
        // blanks.
        const QUrl url(link);
        const auto call = ZDRPageBridge::bridgeCall(url);
        QCOMPARE(call.has_value(), bridge);
        // Non-bridge rows leave the name and params columns empty, and they are never read.
        if (!bridge)
            return;
        QTEST(call->name, "name");
        QTEST(json(call->params), "params");
    }

    // The decoding step alone: what a page can write that QUrl would otherwise repair.
    void decodedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("params");
        // These rows skip QUrl, so malformed escapes reach the decoder unrepaired.
        QTest::newRow("bad escape") << u"client://x?param=%7B%22a%22:%zz%7D"_s << u"<none>"_s;
        QTest::newRow("cut escape at end") << u"client://x?param=%7B%7"_s << u"<none>"_s;
        QTest::newRow("escape at the very end") << u"client://x?param=%7B%7D"_s << u"{}"_s;
        QTest::newRow("invalid utf-8") << u"client://x?param=%7B%22a%22:%22%C3%28%22%7D"_s << u"<none>"_s;
        QTest::newRow("plus stays plus") << u"client://x?param=%7B%22a%22:%22b+c%22%7D"_s << u"{\"a\":\"b+c\"}"_s;
        QTest::newRow("unicode blank cuts") << u"client://x?param={\"a\":1}\u3000tail"_s << u"{\"a\":1}"_s;
        // With no blank, the value runs on as `{"a":1}&param={"b":2}`, which is invalid JSON.
        QTest::newRow("first match wins") << u"client://x?param={\"a\":1}&param={\"b\":2}"_s << u"<none>"_s;
        QTest::newRow("first of two, blank apart") << u"client://x?param={\"a\":1} param={\"b\":2}"_s
                                                    << u"{\"a\":1}"_s;
    }
    void decodedText()
    {
        QFETCH(QString, text);
        const auto decoded = ZDRPageBridge::URLDecodedString(text);
        QTEST(json(decoded ? ZDRPageBridge::parseUrlParams(*decoded) : std::nullopt), "params");
    }

    void overlongLinkCarriesNoParams()
    {
        // kMaxLinkChars 'b's plus the surrounding text exceed the limit; the host still makes a
        // call, but params are dropped.
        const QString link = u"client://x?param={\"a\":\""_s
                             + QString(ZDRPageBridge::kMaxLinkChars, u'b') + u"\"}"_s;
        const auto call = ZDRPageBridge::bridgeCall(QUrl(link));
        QVERIFY(call);
        QVERIFY(!call->params);
    }

    // The page must end up holding exactly the token: run the script in a JavaScript engine with a
    // recording localStorage.
    void tokenScriptRoundTrip_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("plain") << u"eyJhbGciOiJIUzI1NiJ9.e30.sig"_s;
        // This row tries to break out of a single-quoted literal and inject a statement.
        QTest::newRow("quote backslash line break") << u"a'b\\c\nd\re'); alert(1); ('"_s;
        // U+2028 and U+2029 end lines inside string literals in older JavaScript.
        QTest::newRow("line separators") << u"x\u2028y\u2029z"_s;
        // With no token, the harness still expects setItem to be called, with an empty value.
        QTest::newRow("none stored") << QString();
        QTest::newRow("chinese and double quote") << u"\u4ee4\u724c\"</script>"_s;
    }
    void tokenScriptRoundTrip()
    {
        QFETCH(QString, token);
        const QString node = QStandardPaths::findExecutable(u"node"_s);
        if (node.isEmpty())
            QSKIP("node is not installed (scripts/install-deps installs it)");
        // The fake localStorage prints each setItem call as a JSON array `[key,value]`, so the
        // appended script's store is captured exactly.
        const QString harness =
            u"const localStorage={setItem(k,v){process.stdout.write(JSON.stringify([k,v]))}};"_s
            + ZDRPageBridge::tokenScript(token);
        QProcess js;
        js.start(node, {u"-e"_s, harness});
        QVERIFY(js.waitForFinished(30000));
        QCOMPARE(js.exitCode(), 0);
        const QJsonDocument out = QJsonDocument::fromJson(js.readAllStandardOutput());
        // If the script fails, for example with a syntax error, node's stderr becomes the failure
        // message.
        QVERIFY2(out.isArray(), js.readAllStandardError().constData());
        QCOMPARE(out.array().at(0).toString(), u"Authorization"_s);
        QCOMPARE(out.array().at(1).toString(), token);
    }
};

QTEST_GUILESS_MAIN(TestPageBridge)
#include "tst_pagebridge.moc"
