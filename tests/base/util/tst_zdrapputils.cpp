/*
 * Tests the shared ZDRAppUtils instance and its static helpers: install id, bounded random
 * numbers, URL scheme rewriting, subject and grade code tables, window sizing, token storage, the
 * user id provider and web cache clearing. initTestCase points the standard defaults at an ini
 * file in a temporary folder and the secret store at an in-memory one, so no test touches real
 * settings. It must run before the others. The singleton keeps its state between tests, so tests
 * that change a global restore it before they return. Most tests are data-driven and run once per
 * row.
 */
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/Screen.h"
#include "platform/SecretStore.h"
#include "base/util/ZDRAppUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

using Codes = QList<qint64>;

class TestZDRAppUtils : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Every call returns the same singleton, so values stored by one test are still there in the
    // next.
    ZDRAppUtils *utils() { return ZDRAppUtils::ZDRUtilsInstance(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The file path is reused in installIdIsMadeOnceAndStored, where a second reader opens the
        // same file to prove the value reached disk.
        platform::Defaults::setStandardForTesting(
            std::make_unique<platform::Defaults>(m_dir.filePath(u"defaults.ini"_s)));
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    }

    void installIdIsMadeOnceAndStored()
    {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        // The bounds taken just before and after the call fence in the timestamp that forms the
        // first ten digits.
        const QString id = utils()->installId();
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QVERIFY2(QRegularExpression(u"^[0-9]{16}$"_s).match(id).hasMatch(), qPrintable(id));
        const qint64 seconds = id.left(10).toLongLong();
        QVERIFY(seconds >= before && seconds <= after);
        // The last six digits are a random number in the same 100000–999999 range tested in
        // randomNumberStaysInRange.
        const int random = id.right(6).toInt();
        QVERIFY(random >= 100000 && random <= 999999);

        QCOMPARE(utils()->installId(), id);
        // Flushed at once: a second reader of the file sees it.
        platform::Defaults onDisk(m_dir.filePath(u"defaults.ini"_s));
        QCOMPARE(onDisk.stringValue(u"APP_USER_INSTALL_ID"_s), id);

        // A stored value is returned as it stands, even with 17 digits, so the id is only made
        // when none is stored.
        platform::Defaults::standard().setString(u"APP_USER_INSTALL_ID"_s, u"17000000001234567"_s);
        QCOMPARE(utils()->installId(), u"17000000001234567"_s);
    }

    void randomNumberStaysInRange_data()
    {
        QTest::addColumn<qint32>("from");
        QTest::addColumn<qint32>("to");
        QTest::addColumn<qint64>("low");
        QTest::addColumn<qint64>("high");
        constexpr qint32 kMin = std::numeric_limits<qint32>::min();
        constexpr qint32 kMax = std::numeric_limits<qint32>::max();
        // The last two columns are qint64 so that the bounds of the whole 32-bit row cannot
        // overflow in the comparison.
        QTest::newRow("install id digits") << 100000 << 999999 << qint64(100000) << qint64(999999);
        QTest::newRow("one value") << 7 << 7 << qint64(7) << qint64(7);
        QTest::newRow("negative") << -5 << 5 << qint64(-5) << qint64(5);
        QTest::newRow("whole 32-bit range") << kMin << kMax << qint64(kMin) << qint64(kMax);
        // When to is below from, the expected result is always from, here 10.
        QTest::newRow("empty range") << 10 << 3 << qint64(10) << qint64(10);
    }
    void randomNumberStaysInRange()
    {
        QFETCH(qint32, from);
        QFETCH(qint32, to);
        QFETCH(qint64, low);
        QFETCH(qint64, high);
        // 2000 draws per row give a reasonable chance of hitting an out-of-range result if one can
        // occur.
        for (int i = 0; i < 2000; ++i) {
            const qint64 n = utils()->getRandomNumber(from, to);
            QVERIFY2(n >= low && n <= high, qPrintable(QString::number(n)));
        }
    }

    void compatibleSSLReplacesEveryHttp()
    {
        QCOMPARE(utils()->compatibleSSL(u"http://a/x?u=http://b/"_s), u"https://a/x?u=https://b/"_s);
        QCOMPARE(utils()->compatibleSSL(u"https://a/"_s), u"https://a/"_s);
        QVERIFY(utils()->compatibleSSL(QString()).isNull());
    }

    void subjectAndGradeCodes_data()
    {
        QTest::addColumn<bool>("subject");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        const QList<std::pair<const char16_t *, const char16_t *>> subjects = {
            {u"语文", u"1"}, {u"数学", u"2"}, {u"英语", u"3"}, {u"科学", u"4"}, {u"物理", u"5"},
            {u"化学", u"6"}, {u"地理", u"7"}, {u"历史", u"8"}, {u"生物", u"9"}, {u"政治", u"10"},
        };
        // Grade codes are not one numbering. Grades one to six use 101–106, grades seven to nine
        // and the three senior years use 7–9 and 11–13, and the stages 小学, 初中 and 高中 take 1–3.
        // This table is kept apart from the subject codes, which reuse the same digits.
        const QList<std::pair<const char16_t *, const char16_t *>> grades = {
            {u"一年级", u"101"}, {u"二年级", u"102"}, {u"三年级", u"103"}, {u"四年级", u"104"},
            {u"五年级", u"105"}, {u"六年级", u"106"}, {u"七年级", u"7"},   {u"八年级", u"8"},
            {u"九年级", u"9"},   {u"高一", u"11"},    {u"高二", u"12"},    {u"高三", u"13"},
            {u"小学", u"1"},     {u"初中", u"2"},     {u"高中", u"3"},
        };
        for (const auto &[n, c] : subjects)
            QTest::newRow(QString::fromUtf16(n).toUtf8().constData()) << true << QString::fromUtf16(n) << QString::fromUtf16(c);
        for (const auto &[n, c] : grades)
            QTest::newRow(QString::fromUtf16(n).toUtf8().constData()) << false << QString::fromUtf16(n) << QString::fromUtf16(c);
    }
    void subjectAndGradeCodes()
    {
        QFETCH(bool, subject);
        QFETCH(QString, name);
        QFETCH(QString, code);
        // Each pair is checked in both directions, so a lookup table and its reverse must agree
        // row for row.
        if (subject) {
            QCOMPARE(ZDRAppUtils::numberOfSubject(name), code);
            QCOMPARE(ZDRAppUtils::subjectStringFromNumber(code), name);
        } else {
            QCOMPARE(ZDRAppUtils::numberOfGrade(name), code);
            QCOMPARE(ZDRAppUtils::gradeStringFromNumber(code), name);
        }
    }

    void unknownCodesGiveNothing()
    {
        // Lookups match exactly. A trailing space, a leading zero, a name from the other direction
        // or an unlisted entry all give an empty result. "4" fails because grade four is 104.
        for (const QString &s : {u"美术"_s, u""_s, u"数学 "_s, u"Math"_s})
            QVERIFY(!ZDRAppUtils::numberOfSubject(s));
        for (const QString &s : {u"0"_s, u"11 "_s, u"01"_s, u"语文"_s})
            QVERIFY(!ZDRAppUtils::subjectStringFromNumber(s));
        for (const QString &s : {u"十年级"_s, u"高四"_s, u""_s})
            QVERIFY(!ZDRAppUtils::numberOfGrade(s));
        for (const QString &s : {u"10"_s, u"107"_s, u"4"_s})
            QVERIFY(!ZDRAppUtils::gradeStringFromNumber(s));
    }

    void subjectsPerGrade_data()
    {
        QTest::addColumn<QString>("grade");
        QTest::addColumn<bool>("practice");
        QTest::addColumn<QStringList>("subjects");
        const QStringList three = {u"语文"_s, u"数学"_s, u"英语"_s};
        const QStringList eight = {u"语文"_s, u"数学"_s, u"英语"_s, u"物理"_s,
                                   u"历史"_s, u"政治"_s, u"生物"_s, u"地理"_s};
        const QStringList nine = eight + QStringList{u"化学"_s};
        // Only primary grades depend on the practice flag: three subjects for practice,
        // mathematics alone otherwise. 七年级 and 八年级 both give eight subjects whatever the flag. The
        // lists are compared in order.
        QTest::newRow("五年级 practice") << u"五年级"_s << true << three;
        QTest::newRow("五年级 tutoring") << u"五年级"_s << false << QStringList{u"数学"_s};
        QTest::newRow("一年级 tutoring") << u"一年级"_s << false << QStringList{u"数学"_s};
        QTest::newRow("小学") << u"小学"_s << false << three;
        QTest::newRow("七年级") << u"七年级"_s << true << eight;
        QTest::newRow("八年级") << u"八年级"_s << false << eight;
        QTest::newRow("九年级") << u"九年级"_s << false << nine;
        QTest::newRow("初中") << u"初中"_s << true << nine;
        QTest::newRow("高三") << u"高三"_s << false << nine;
        // A grade that is not known falls back to the full nine-subject list.
        QTest::newRow("unknown") << u"大学"_s << false << nine;
    }
    void subjectsPerGrade()
    {
        QFETCH(QString, grade);
        QFETCH(bool, practice);
        QFETCH(QStringList, subjects);
        QCOMPARE(ZDRAppUtils::subjectsFromGrade(grade, practice), subjects);
    }

    void practiceIndex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("index");
        // The expected values fit one pattern. For 初中 the index is the subject code (数学 2, 政治 10).
        // For 高中 it is 20 plus the code (英语 3 → 23). For primary grades and 小学 it is 40 plus the
        // code (语文 1 → 41, 科学 4 → 44).
        QTest::newRow("初中数学") << u"初中数学"_s << qint64(2);
        QTest::newRow("高中英语") << u"高中英语"_s << qint64(23);
        QTest::newRow("高中化学") << u"高中化学"_s << qint64(26);
        QTest::newRow("三年级语文") << u"三年级语文"_s << qint64(41);
        QTest::newRow("六年级英语") << u"六年级英语"_s << qint64(43);
        QTest::newRow("小学科学") << u"小学科学"_s << qint64(44);
        QTest::newRow("初中政治") << u"初中政治"_s << qint64(10);
        // A stage without a subject, empty text or an unknown subject gives 0.
        QTest::newRow("初中 alone") << u"初中"_s << qint64(0);
        QTest::newRow("empty") << QString() << qint64(0);
        QTest::newRow("unknown subject") << u"初中美术"_s << qint64(0);
    }
    void practiceIndex()
    {
        QFETCH(QString, text);
        QFETCH(qint64, index);
        QCOMPARE(ZDRAppUtils::numberOfPracticeGrade(text), index);
    }

    void practiceSubject()
    {
        QCOMPARE(ZDRAppUtils::numberOfPracticeSubject(u"初中物理"_s), 5);
        QCOMPARE(ZDRAppUtils::numberOfPracticeSubject(u"高中政治"_s), 10);
        QCOMPARE(ZDRAppUtils::numberOfPracticeSubject(u"数学"_s), 2); // shorter than 3: the whole text
        // A three-character grade prefix is not taken off, so 三年级语文 gives 0 rather than 1, the
        // code for 语文.
        QCOMPARE(ZDRAppUtils::numberOfPracticeSubject(u"三年级语文"_s), 0);
    }

    void primaryGradeIds_data()
    {
        QTest::addColumn<QString>("grade");
        QTest::addColumn<Codes>("ids");
        // Each primary grade n maps to the pair 1002 + 3(n − 1) and the next number. Grade six,
        // for example, gives 1017 and 1018.
        QTest::newRow("一年级") << u"一年级"_s << Codes{1002, 1003};
        QTest::newRow("二年级") << u"二年级"_s << Codes{1005, 1006};
        QTest::newRow("三年级") << u"三年级"_s << Codes{1008, 1009};
        QTest::newRow("四年级") << u"四年级"_s << Codes{1011, 1012};
        QTest::newRow("五年级") << u"五年级"_s << Codes{1014, 1015};
        QTest::newRow("六年级") << u"六年级"_s << Codes{1017, 1018};
        // Text that is not a primary grade, including empty text, falls back to the grade-one
        // pair.
        QTest::newRow("初中") << u"初中"_s << Codes{1002, 1003};
        QTest::newRow("empty") << QString() << Codes{1002, 1003};
    }
    void primaryGradeIds()
    {
        QFETCH(QString, grade);
        QFETCH(Codes, ids);
        QCOMPARE(ZDRAppUtils::primaryGradeCollectionFromGradeStr(grade), ids);
    }

    void windowSizeRule_data()
    {
        QTest::addColumn<QSizeF>("visible");
        QTest::addColumn<QSizeF>("size");
        // 80 % of 1440 is 1152, below the 1266 minimum, so the width becomes 1266 and the height
        // is 95 % of 877, 833.15.
        QTest::newRow("small screen") << QSizeF(1440, 877) << QSizeF(1266, 833.15);
        // 80 % of 1920 is 1536 and 80 % of 1057 is 845.6; at or above the minimum, both sides use
        // 80 %.
        QTest::newRow("large screen") << QSizeF(1920, 1057) << QSizeF(1536, 845.6);
        // 1582.5 × 0.8 is exactly 1266, so this case already takes the 80 % branch for the height:
        // 1000 × 0.8 = 800.
        QTest::newRow("at the threshold") << QSizeF(1582.5, 1000) << QSizeF(1266, 800);
        QTest::newRow("no screen") << QSizeF(0, 0) << QSizeF(1266, 0);
        // Narrower than the minimum width: the window stays on the screen.
        QTest::newRow("narrow screen") << QSizeF(1024, 768) << QSizeF(1024, 729.6);
    }
    void windowSizeRule()
    {
        QFETCH(QSizeF, visible);
        QFETCH(QSizeF, size);
        const QSizeF got = ZDRAppUtils::fetchAppSize(visible);
        // The expected sizes come from decimal products such as 877 × 0.95, which are not exact in
        // binary, so a tolerance replaces exact equality.
        QVERIFY2(qAbs(got.width() - size.width()) < 1e-9 && qAbs(got.height() - size.height()) < 1e-9,
                 qPrintable(u"%1 x %2"_s.arg(got.width()).arg(got.height())));
    }

    void contentSizeLeavesTheTabColumn()
    {
        // With no argument, fetchAppSize uses the screen's available size; the override feeds it a
        // known one.
        platform::Screen::setAvailableSizeForTesting(QSize(1920, 1057));
        QCOMPARE(ZDRAppUtils::fetchAppSize(), QSizeF(1536, 845.6));
        // The content width is the app width less 200 (1536 → 1336), and the height is unchanged.
        QCOMPARE(ZDRAppUtils::getContentSize(), QSizeF(1336, 845.6));
        // Clears the override so later tests see the real screen.
        platform::Screen::setAvailableSizeForTesting(QSize());
    }

    void tokenFromHeaderValue_data()
    {
        QTest::addColumn<QVariant>("header");
        // Every row starts from a stored "old" token, so "old" here means the header value left
        // the stored token alone.
        QTest::addColumn<QString>("stored"); // after "old" was stored
        QTest::newRow("object with token") << QVariant(u"{\"token\":\"eyJ.new\"}"_s) << u"eyJ.new"_s;
        QTest::newRow("bytes with token") << QVariant(QByteArray("{\"token\":\"b\"}")) << u"b"_s;
        QTest::newRow("object without token") << QVariant(u"{\"user\":1}"_s) << QString();
        // Values that are not text, or text that is not a JSON object, are ignored. An object
        // without a token field clears the stored token.
        QTest::newRow("not JSON") << QVariant(u"Bearer abc"_s) << u"old"_s;
        QTest::newRow("JSON array") << QVariant(u"[\"token\"]"_s) << u"old"_s;
        QTest::newRow("not text") << QVariant(42) << u"old"_s;
        QTest::newRow("nothing") << QVariant() << u"old"_s;
    }
    void tokenFromHeaderValue()
    {
        QFETCH(QVariant, header);
        QFETCH(QString, stored);
        // The token is stored again on every row because the singleton and the store keep it from
        // the previous row.
        utils()->saveJSONWebToken(u"{\"token\":\"old\"}"_s);
        QCOMPARE(utils()->loadJSONWebToken(), u"old"_s);
        utils()->saveJSONWebToken(header);
        QCOMPARE(utils()->loadJSONWebToken(), stored);
        const auto item = platform::SecretStore::instance().read(u"JsonWebToken"_s);
        // An absent item counts as empty text, so the cleared case passes whether the entry is
        // removed or left empty.
        QCOMPARE(item ? QString::fromUtf8(*item) : QString(), stored);
    }

    void tokenLivesInMemoryWithoutKeychain()
    {
        // The replacement store is made with a false argument; save, load and delete must still
        // round-trip through it.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory(false));
        utils()->saveJSONWebToken(u"{\"token\":\"mem\"}"_s);
        QCOMPARE(utils()->loadJSONWebToken(), u"mem"_s);
        utils()->deleteJSONWebToken();
        QCOMPARE(utils()->loadJSONWebToken(), QString());
        // Puts back the store that initTestCase set up, so later tests see the same kind.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    }

    void userIdComesFromTheProvider()
    {
        QCOMPARE(ZDRAppUtils::loadUserId(), 0);
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so getting it back exactly
        // shows the id stays an integer throughout.
        ZDRAppUtils::setCurrentUserIdProvider([] { return qint64(9007199254740993); });
        QCOMPARE(ZDRAppUtils::loadUserId(), qint64(9007199254740993));
        // An empty provider turns loadUserId back to 0.
        ZDRAppUtils::setCurrentUserIdProvider({});
        QCOMPARE(ZDRAppUtils::loadUserId(), 0);
    }

    // The cache is cleared by the profile alone: no folder, this application's or another one's, is
    // deleted underneath the engine.
    void webCacheIsClearedThroughTheProfileOnly()
    {
        const QString cacheRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        const QString ours = cacheRoot + u"/ZDRTutorMac/web"_s;
        const QString theirs = cacheRoot + u"/SomeBrowser/WebKit"_s;
        // Each folder gets a file so that any deletion would show up as a missing file.
        for (const QString &dir : {ours, theirs}) {
            QVERIFY(QDir().mkpath(dir + u"/Cache"_s));
            QFile f(dir + u"/Cache/data"_s);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        bool profileCleared = false;
        ZDRAppUtils::setWebCacheClearer([&] { profileCleared = true; });
        ZDRAppUtils::clearWebViewCache();
        // The clearer is reset before the checks, so a failed check cannot leave it installed for
        // other tests.
        ZDRAppUtils::setWebCacheClearer({});
        QVERIFY(QFileInfo::exists(ours + u"/Cache/data"_s));
        QVERIFY(QFileInfo::exists(theirs + u"/Cache/data"_s));
        QVERIFY(profileCleared);
        ZDRAppUtils::clearWebViewCache(); // no profile yet: nothing to clear, nothing deleted
        QVERIFY(QFileInfo::exists(ours + u"/Cache/data"_s));
    }
};

// Uses a core application with no GUI; nothing here needs a window.
QTEST_GUILESS_MAIN(TestZDRAppUtils)
#include "tst_zdrapputils.moc"
