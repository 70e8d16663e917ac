/*
 * Process-wide helpers: a persistent install id, random numbers, version strings, the login token,
 * window sizes, and lookups between subject and grade names and their codes. The token lives in
 * memory on the one ZDRAppUtils instance and is mirrored to the platform secret store
 * asynchronously. A generation counter makes a late keychain read lose to any save or delete that
 * came after it started. The user id and web-cache clearing are hooks: other code installs a
 * function through a setter, and until then the getter returns 0 or does nothing.
 */
#include "base/util/ZDRAppUtils.h"

#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/MachineInfo.h"
#include "platform/Screen.h"
#include "platform/SecretStore.h"
#include "base/util/ZDRJson.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr auto kInstallIdKey = "APP_USER_INSTALL_ID";
constexpr auto kTokenItem = "JsonWebToken";
constexpr double kMinAppWidth = 1266;
constexpr double kTabColumnWidth = 200;

// A function-local static exists on first use, whatever the static initialisation order; it stays
// empty until setCurrentUserIdProvider assigns it.
std::function<qint64()> &userIdProvider()
{
    static std::function<qint64()> provider;
    return provider;
}

std::function<void()> &webCacheClearer()
{
    static std::function<void()> clearer;
    return clearer;
}

using Row = std::pair<QString, QString>;

// No name or code appears twice in either table, so lookup gives at most one answer in each
// direction.
const QList<Row> &subjectRows()
{
    static const QList<Row> rows = {
        {u"语文"_s, u"1"_s}, {u"数学"_s, u"2"_s}, {u"英语"_s, u"3"_s}, {u"科学"_s, u"4"_s},
        {u"物理"_s, u"5"_s}, {u"化学"_s, u"6"_s}, {u"地理"_s, u"7"_s}, {u"历史"_s, u"8"_s},
        {u"生物"_s, u"9"_s}, {u"政治"_s, u"10"_s},
    };
    return rows;
}

const QList<Row> &gradeRows()
{
    static const QList<Row> rows = {
        {u"一年级"_s, u"101"_s}, {u"二年级"_s, u"102"_s}, {u"三年级"_s, u"103"_s},
        {u"四年级"_s, u"104"_s}, {u"五年级"_s, u"105"_s}, {u"六年级"_s, u"106"_s},
        {u"七年级"_s, u"7"_s},   {u"八年级"_s, u"8"_s},   {u"九年级"_s, u"9"_s},
        {u"高一"_s, u"11"_s},    {u"高二"_s, u"12"_s},    {u"高三"_s, u"13"_s},
        {u"小学"_s, u"1"_s},     {u"初中"_s, u"2"_s},     {u"高中"_s, u"3"_s},
    };
    return rows;
}

// byName true searches names and returns the code; false searches codes and returns the name.
// Comparison is exact, and no match gives nullopt.
std::optional<QString> lookup(const QList<Row> &rows, const QString &key, bool byName)
{
    for (const Row &r : rows) {
        if ((byName ? r.first : r.second) == key)
            return byName ? r.second : r.first;
    }
    return std::nullopt;
}

const QStringList &primaryGrades()
{
    static const QStringList grades = {u"一年级"_s, u"二年级"_s, u"三年级"_s,
                                       u"四年级"_s, u"五年级"_s, u"六年级"_s};
    return grades;
}

// Drops the first two characters and maps the rest to a subject code; text shorter than three
// characters is used whole. An unknown subject yields empty text, which toLongLong turns into 0.
// Example: "初中物理" leaves "物理", code 5.
qint64 subjectCodeFromThirdCharacter(const QString &text)
{
    const QString subject = text.size() < 3 ? text : text.mid(2);
    return ZDRAppUtils::numberOfSubject(subject).value_or(QString()).toLongLong();
}

} // namespace

ZDRAppUtils *ZDRAppUtils::ZDRUtilsInstance()
{
    // Created on the first call and kept for the process; C++ runs this initialisation once even
    // when first calls race.
    static ZDRAppUtils instance;
    return &instance;
}

// The first call generates the id, stores it and flushes the defaults at once; every later call
// returns the stored value.
QString ZDRAppUtils::installId()
{
    auto &defaults = platform::Defaults::standard();
    const QString stored = defaults.stringValue(QLatin1String(kInstallIdKey));
    if (!stored.isEmpty())
        return stored;
    const QString id = getTimeSp();
    defaults.setString(QLatin1String(kInstallIdKey), id);
    defaults.flush();
    return id;
}

QString ZDRAppUtils::getTimeSp()
{
    // Seconds since the epoch, then a six-digit random number, joined as text; a ten-digit second
    // count gives a sixteen-digit id.
    return QString::number(QDateTime::currentSecsSinceEpoch()) + QString::number(getRandomNumber(100000, 999999));
}

// Reversed bounds return from. Example: (100000, 999999) gives a span of 900000, so the result is
// 100000 plus a 32-bit random value mod 900000. The 64-bit arithmetic keeps the full qint32 range
// from overflowing.
qint64 ZDRAppUtils::getRandomNumber(qint32 from, qint32 to)
{
    if (to < from)
        return from;
    const quint64 span = quint64(qint64(to) - qint64(from)) + 1; // at most 2^32, never 0
    return qint64(from) + qint64(quint64(QRandomGenerator::global()->generate()) % span);
}

QString ZDRAppUtils::appVersion()
{
    const QString v = QCoreApplication::applicationVersion();
    // Falls back to the compile-time ZDR_APP_VERSION when the application object has no version
    // set.
    return v.isEmpty() ? QStringLiteral(ZDR_APP_VERSION) : v;
}

QString ZDRAppUtils::uaVersion()
{
    return u"226"_s;
}

QString ZDRAppUtils::serialNumber()
{
    return platform::MachineInfo::serialNumber();
}

quint64 ZDRAppUtils::getTimeSpExt()
{
    // A clock reading before the epoch gives 0 rather than a huge unsigned value.
    return quint64(std::max<qint64>(0, QDateTime::currentSecsSinceEpoch()));
}

QString ZDRAppUtils::compatibleSSL(const QString &text)
{
    QString out = text;
    return out.replace(u"http://"_s, u"https://"_s);
}

void ZDRAppUtils::saveJSONWebToken(const QVariant &headerValue)
{
    // Only a string or byte-array header is read; anything else, or text that is not a JSON
    // object, leaves the token as it was.
    if (headerValue.typeId() != QMetaType::QString && headerValue.typeId() != QMetaType::QByteArray)
        return;
    const auto object = zdr::json::parseObject(headerValue.toString().toUtf8());
    if (!object)
        return;
    const auto token = zdr::json::toText(object->value("token"_L1));
    // An object without a text "token" clears the token, both in memory and in the secret store.
    if (!token) {
        deleteJSONWebToken();
        return;
    }
    m_token = *token;
    // Bumping the generation makes any keychain read still in flight drop its result, so an older
    // stored token cannot replace this one.
    ++m_tokenGeneration;
    // The keychain answers when it can (a locked keyring asks the pupil first); the token is
    // used from memory meanwhile.
    platform::SecretStore::instance().writeAsync(QLatin1String(kTokenItem), token->toUtf8(), nullptr, {});
}

void ZDRAppUtils::deleteJSONWebToken()
{
    m_token = QString();
    ++m_tokenGeneration;
    platform::SecretStore::instance().removeAsync(QLatin1String(kTokenItem), nullptr, {});
}

QString ZDRAppUtils::loadJSONWebToken()
{
    // An empty value is set before reading, so only the first call starts a read. Without an
    // application object no read is made and the token stays empty.
    if (!m_token) {
        // A token kept from an earlier run is read in the background; until the keychain has
        // answered there is none, rather than a window that waits for the keyring.
        m_token = QString();
        if (QObject *context = QCoreApplication::instance()) {
            const quint64 generation = m_tokenGeneration;
            platform::SecretStore::instance().readAsync(
                QLatin1String(kTokenItem), context, [this, generation](const std::optional<QByteArray> &stored) {
                    // The stored value is used only if the store returned one and no save or
                    // delete has happened since the read began.
                    if (stored && generation == m_tokenGeneration)
                        m_token = QString::fromUtf8(*stored);
                });
        }
    }
    return *m_token;
}

qint64 ZDRAppUtils::loadUserId()
{
    return userIdProvider() ? userIdProvider()() : 0;
}

void ZDRAppUtils::setCurrentUserIdProvider(std::function<qint64()> provider)
{
    userIdProvider() = std::move(provider);
}

QSizeF ZDRAppUtils::fetchAppSize()
{
    return fetchAppSize(QSizeF(platform::Screen::availableSize()));
}

// A 1920-wide frame gives 0.8 × 1920 = 1536 and 0.8 of the height. A 1280-wide frame gives 1024,
// below the minimum, so the width is 1266 and the height 0.95 of the frame's. A zero width keeps
// the minimum 1266.
QSizeF ZDRAppUtils::fetchAppSize(QSizeF visibleFrame)
{
    const double w0 = 0.8 * visibleFrame.width();
    double width = std::max(w0, kMinAppWidth);
    const double height = visibleFrame.height() * (w0 < kMinAppWidth ? 0.95 : 0.8);
    // A screen narrower than the minimum (1024 points, say) gets a window as wide as the screen:
    // a wider one would leave the tab column or the screens' right-hand buttons off the screen,
    // out of the pupil's reach.
    if (visibleFrame.width() > 0)
        width = std::min(width, visibleFrame.width());
    return {width, height};
}

QSizeF ZDRAppUtils::getContentSize()
{
    const QSizeF size = fetchAppSize();
    // The content width is the window width less the 200-point tab column: 1536 becomes 1336.
    return {size.width() - kTabColumnWidth, size.height()};
}

void ZDRAppUtils::clearWebViewCache()
{
    // Only a web profile that keeps a cache clears it: the engine keeps its cache folder open while
    // it runs, and deleting it underneath would race the engine's own writes. The pages' profile keeps
    // no HTTP cache (ZDRWebProfile::shared) and sets no clearer.
    if (webCacheClearer())
        webCacheClearer()();
}

void ZDRAppUtils::setWebCacheClearer(std::function<void()> clearer)
{
    webCacheClearer() = std::move(clearer);
}

std::optional<QString> ZDRAppUtils::numberOfSubject(const QString &subject)
{
    return lookup(subjectRows(), subject, true);
}

std::optional<QString> ZDRAppUtils::subjectStringFromNumber(const QString &code)
{
    return lookup(subjectRows(), code, false);
}

std::optional<QString> ZDRAppUtils::numberOfGrade(const QString &grade)
{
    return lookup(gradeRows(), grade, true);
}

std::optional<QString> ZDRAppUtils::gradeStringFromNumber(const QString &code)
{
    return lookup(gradeRows(), code, false);
}

// A primary grade returns three subjects for practice and only 数学 otherwise. 小学 returns three
// subjects, 七年级 and 八年级 eight, and any other text, unknown ones included, all nine.
QStringList ZDRAppUtils::subjectsFromGrade(const QString &grade, bool isPractice)
{
    static const QStringList three = {u"语文"_s, u"数学"_s, u"英语"_s};
    static const QStringList eight = {u"语文"_s, u"数学"_s, u"英语"_s, u"物理"_s,
                                      u"历史"_s, u"政治"_s, u"生物"_s, u"地理"_s};
    static const QStringList nine = eight + QStringList{u"化学"_s};
    if (primaryGrades().contains(grade))
        return isPractice ? three : QStringList{u"数学"_s};
    if (grade == u"小学")
        return three;
    if (grade == u"七年级" || grade == u"八年级")
        return eight;
    return nine;
}

qint64 ZDRAppUtils::numberOfPracticeGrade(const QString &text)
{
    // Only the first primary grade found is replaced. "三年级数学" becomes "小学数学", subject code 2 plus
    // 40, giving 42. "高中物理" gives 5 plus 20, or 25; "初中化学" gives 6 with no offset.
    QString t = text;
    for (const QString &g : primaryGrades()) {
        if (t.contains(g)) {
            t.replace(g, u"小学"_s);
            break;
        }
    }
    qint64 index = subjectCodeFromThirdCharacter(t);
    if (t.startsWith(u"高中"))
        index += 20;
    else if (t.startsWith(u"小学"))
        index += 40;
    return index;
}

qint64 ZDRAppUtils::numberOfPracticeSubject(const QString &text)
{
    // The same lookup on the text after its first two characters, with no grade offset added.
    return subjectCodeFromThirdCharacter(text);
}

QList<qint64> ZDRAppUtils::primaryGradeCollectionFromGradeStr(const QString &grade)
{
    // An unknown grade gives index -1, which is clamped to 0, so it yields the same pair as 一年级:
    // 1002 and 1003. 三年级 gives 1008 and 1009.
    const qsizetype i = primaryGrades().indexOf(grade);
    const qint64 first = 1002 + 3 * qint64(std::max<qsizetype>(i, 0));
    return {first, first + 1};
}
