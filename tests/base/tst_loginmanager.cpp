/*
 * Drives ZDRLoginManager against a local development service that has the login endpoints
 * registered. The tests check what a login sends, and what it stores in the defaults, the secret
 * store, the token and the cookie jar; they also check what a logout clears. init() replaces the
 * shared defaults, documents folder, secret store, networking manager and login manager with fresh
 * ones in a new temporary folder, and resets the service, so each test starts signed out. The
 * login() and logout() helpers spin the event loop until their completion has run. LockedKeyring
 * holds writes back until it is unlocked, so a write can land after a logout.
 */
#include "base/ZDRLoginManager.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRLogManager.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LoginEndpoints.h"

#include "platform/AppPaths.h"
#include "platform/CookieStorage.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/SecretStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkCookieJar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using devservice::Reply;

namespace {

// What a login's completion handed back. done turns true when the callback runs, so the helper can
// wait on it.
struct LoginResult
{
    bool done = false;
    std::optional<ZDRUserInfoModel> user;
    std::optional<ZDRError> error;
};

// Lower-case hex MD5 of the UTF-8 text, 32 characters long; the tests compare the sent password
// field against it.
QString md5(const QString &s)
{
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}

// A sessionid cookie for domain, with path / and an expiry daysLeft days from now in UTC; a larger
// daysLeft gives a later expiry, which is how the copy test tells the older cookie from the newer
// one.
QNetworkCookie cookie(const QByteArray &value, const QString &domain, int daysLeft)
{
    QNetworkCookie c("sessionid", value);
    c.setDomain(domain);
    c.setPath(u"/"_s);
    c.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(daysLeft));
    return c;
}

// A keyring locked at the sign-in: a write waits for the pupil to unlock it, and the keychain's
// queue gives up on it meanwhile (as the Secret Service store does after its answer time-out) and
// goes on with the next jobs; the write still lands when the keyring is unlocked.
class LockedKeyring final : public platform::SecretStore
{
public:
    // While locked, the synchronous write fails outright and stores nothing.
    bool write(const QString &name, const QByteArray &secret) override
    {
        if (m_locked)
            return false;
        m_items.insert(name, secret);
        return true;
    }
    // While locked, reads see nothing, not even items already stored; an unknown name also gives
    // nullopt.
    std::optional<QByteArray> read(const QString &name) override
    {
        if (m_locked || !m_items.contains(name))
            return std::nullopt;
        return m_items.value(name);
    }
    // Removal works even while locked and reports success, but it leaves m_held alone, so a held
    // write can bring the item back after it was removed.
    bool remove(const QString &name) override
    {
        m_items.remove(name);
        return true;
    }
    // The answer comes on a later turn of the event loop through answer(), so the callback never
    // runs inside this call.
    void readAsync(const QString &name, QObject *context, ReadCallback done) override
    {
        answer(context, [this, name, done] { done(read(name)); });
    }
    // While locked, the write is parked in m_held for unlock() to apply, and the caller is told it
    // failed.
    void writeAsync(const QString &name, const QByteArray &secret, QObject *context, DoneCallback done) override
    {
        if (m_locked)
            m_held.append([this, name, secret] { m_items.insert(name, secret); });
        else
            m_items.insert(name, secret);
        // m_locked is read when the posted job runs, not at this call, so unlocking before the
        // loop turns makes this write report success.
        answer(context, [this, done] { done(!m_locked); });
    }
    // Removes at once, locked or not, and answers true on the next loop turn.
    void removeAsync(const QString &name, QObject *context, DoneCallback done) override
    {
        m_items.remove(name);
        answer(context, [done] { done(true); });
    }
    // Nothing here queues work outside the event loop, so waiting for the queue succeeds at once.
    bool finishQueue(std::chrono::milliseconds) override { return true; }

    // The lock is cleared first, then the held writes are replayed in the order they came;
    // std::exchange empties m_held, so no write is replayed twice.
    void unlock()
    {
        m_locked = false;
        for (const auto &write : std::exchange(m_held, {}))
            write();
    }
    // Looks at the stored items directly, past the lock that read() applies.
    bool holds(const QString &name) const { return m_items.contains(name); }

private:
    // Posts job to the context's thread as a zero-time single shot, which is dropped if context is
    // destroyed first; with a null context the caller is never answered.
    static void answer(QObject *context, std::function<void()> job)
    {
        if (context)
            QTimer::singleShot(0, context, std::move(job));
    }
    // Starts locked, as at sign-in.
    bool m_locked = true;
    QHash<QString, QByteArray> m_items;
    // Writes made while locked, waiting for unlock().
    QList<std::function<void()>> m_held;
};

} // namespace

class TestLoginManager : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // Listens once, in initTestCase; init() resets it and registers the login endpoints again, so
    // a route a test replaced does not reach the next test.
    devservice::DevService m_service;
    // The account the registered endpoints accept; its phone, password, user id and name are what
    // requests and replies are checked against.
    devservice::DemoPupil m_pupil = devservice::demoPupil();

    // Looked up on each use, since init() and the restarts in the tests call resetForTesting on
    // the shared manager.
    ZDRLoginManager *manager() { return ZDRLoginManager::shareZDRLoginManager(); }
    platform::Defaults &defaults() { return platform::Defaults::standard(); }
    // The jar of the networking manager that init() installs, so it is a different jar in each
    // test.
    QNetworkCookieJar *jar()
    {
        return platform::CookieStorage::of(ZDRNetworkingManager::ZDRNetManagerInstance()->networkAccessManager());
    }

    // Starts a login and returns once its completion has run, with whatever user and error it
    // received.
    LoginResult login(const QString &phone, const QString &password)
    {
        LoginResult r;
        manager()->loginWithPhoneNum(phone, password, [&r](const auto &user, const auto &error) {
            r.done = true;
            r.user = user;
            r.error = error;
        });
        // QTRY_VERIFY returns from the function it sits in, so it is wrapped in a lambda here; on
        // a time-out the test is marked failed and the result comes back with done still false.
        [&] { QTRY_VERIFY(r.done); }();
        return r;
    }

    // Returns the logout's error, or nullopt on success, after waiting the same way as login().
    std::optional<ZDRError> logout()
    {
        bool done = false;
        std::optional<ZDRError> result;
        manager()->logoutAccountWithCompletion([&](const std::optional<ZDRError> &error) {
            done = true;
            result = error;
        });
        [&] { QTRY_VERIFY(done); }();
        return result;
    }

    // Only sessionid cookies that the jar would send to url, so the domain, the path and the
    // secure flag all decide the match.
    QList<QNetworkCookie> sessionCookiesFor(const QString &url)
    {
        QList<QNetworkCookie> found;
        for (const auto &c : jar()->cookiesForUrl(QUrl(url)))
            if (c.name() == "sessionid")
                found << c;
        return found;
    }

private slots:
    // ZDR_SERVICE_URL is set once here and points the client of every test at this service.
    void initTestCase()
    {
        QVERIFY(m_service.listen());
        devservice::registerLoginEndpoints(m_service);
        qputenv("ZDR_SERVICE_URL", m_service.baseUrl().toString().toUtf8());
        // The development service answers the paths the client is built with.
        QCOMPARE(devservice::loginPath(), zdr::service::loginPath());
        QCOMPARE(devservice::logoutPath(), zdr::service::logoutPath());
    }

    // The defaults, the documents folder and the secret store are replaced before the token is
    // deleted and before both managers are rebuilt, so everything that follows works on this
    // test's empty state.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        platform::Defaults::setStandardForTesting(
            std::make_unique<platform::Defaults>(m_dir->filePath(u"defaults.ini"_s)));
        platform::AppPaths::setDocumentsDirForTesting(m_dir->filePath(u"Documents"_s));
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
        ZDRAppUtils::ZDRUtilsInstance()->deleteJSONWebToken();
        ZDRNetworkingManager::setInstanceForTesting(
            std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>()));
        ZDRLoginManager::resetForTesting();
        // reset drops the routes, and the login endpoints are registered again right after.
        m_service.reset();
        devservice::registerLoginEndpoints(m_service);
    }

    // A sign-in or a logout writes the defaults on a pool thread; the test's folder goes with the
    // next init() or the test's end, and a write still running then fails on the missing folder.
    void cleanup() { platform::Defaults::waitForBackgroundFlushes(); }

    // Follows one successful login into every place it lands: the request form, the defaults, the
    // secret store, the token, the archived user, the status signal, the notification, the cookie
    // and a later start.
    void loginSendsTheFormAndStoresTheSignIn()
    {
        QSignalSpy status(manager(), &ZDRLoginManager::loginStatusChanged);
        QList<ZDRUserInfoModel> posted;
        QObject observer;
        platform::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(kNCLoginSuccess), &observer,
            [&](const QVariant &o) { posted << o.value<ZDRUserInfoModel>(); });
        // Status is 0 before any login; it becomes 1 after a success and 2 after a logout.
        QCOMPARE(manager()->loginStatus(), 0u);

        const LoginResult r = login(m_pupil.phone, m_pupil.password);
        QVERIFY(!r.error);
        QVERIFY(r.user);
        QCOMPARE(r.user->userID(), m_pupil.userId);
        QCOMPARE(r.user->userName(), m_pupil.name);

        const auto requests = m_service.requestsTo(zdr::service::loginPath());
        QCOMPARE(requests.size(), 1);
        const auto &req = requests.first();
        QCOMPARE(req.method, QByteArray("POST"));
        QCOMPARE(req.param(u"telephone_num"_s), m_pupil.phone);
        // The password travels only as its digest: exactly 32 lower-case hex characters, never the
        // clear text.
        QCOMPARE(req.param(u"password"_s), md5(m_pupil.password));
        QVERIFY(req.param(u"password"_s)->contains(QRegularExpression(u"^[0-9a-f]{32}$"_s)));
        QCOMPARE(req.param(u"platform"_s), u"mac"_s);
        QCOMPARE(req.param(u"install_id"_s), ZDRAppUtils::ZDRUtilsInstance()->installId());
        QCOMPARE(req.param(u"version"_s), ZDRAppUtils::ZDRUtilsInstance()->appVersion());

        // The phone number is kept in the defaults as it is, and the password only in the secret
        // store.
        QCOMPARE(defaults().stringValue(u"kLocalPhoneNumberKey2"_s), m_pupil.phone);
        QCOMPARE(platform::SecretStore::instance().read(u"kLocalPasswordKey2"_s), m_pupil.password.toUtf8());
        // Tokens from the development service begin with "dev-", so this shows that the login's
        // token was stored.
        QVERIFY(ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken().startsWith(u"dev-"_s));
        const auto archived = ZDRUserInfoModel::unarchive(defaults().dataValue(u"kLocalUserInfoKey2"_s));
        QVERIFY(archived);
        QCOMPARE(archived->userName(), m_pupil.name);

        QCOMPARE(manager()->loginStatus(), 1u);
        // Exactly one loginStatusChanged, for the change from 0 to 1.
        QCOMPARE(status.size(), 1);
        QVERIFY(manager()->isLogined());
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().userID(), m_pupil.userId);
        QCOMPARE(ZDRAppUtils::loadUserId(), m_pupil.userId);

        // The session cookie is held; the service runs on an IP address, so the copies stay on it.
        QVERIFY(manager()->loginCookie());
        // The domain stays the bare IP address because handleHost returns an address as it is (see
        // cookieDomains).
        QCOMPARE(manager()->loginCookie()->domain(), u"127.0.0.1"_s);
        QVERIFY(manager()->loginCookie()->isHttpOnly());

        // The next start knows the pupil without a new login.
        ZDRLoginManager::resetForTesting();
        // After a reset, isLogined is false until userInfomation() reads the archived user back
        // from the defaults; the status stays 0 because no login ran in this start.
        QVERIFY(!manager()->isLogined());
        QVERIFY(manager()->userInfomation());
        QCOMPARE(manager()->userInfomation()->userID(), m_pupil.userId);
        QVERIFY(manager()->isLogined());
        QCOMPARE(manager()->loginStatus(), 0u);
    }

    // Gathers every file under the documents folder after one right and one wrong login, and
    // checks that no password, right or wrong, and no digest of one appears.
    void neitherPasswordNorDigestIsLogged()
    {
        QVERIFY(!login(m_pupil.phone, m_pupil.password).error);
        login(m_pupil.phone, u"wrong-secret-1"_s);
        // Waits for pending log writes, otherwise a line still being written would not be
        // searched.
        ZDRLogManager::shareZDRLogManager().waitForWrites();
        QString all;
        QDirIterator it(platform::AppPaths::documentsDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(f.readAll());
        }
        for (const QString &secret : {m_pupil.password, md5(m_pupil.password), u"wrong-secret-1"_s, md5(u"wrong-secret-1"_s)})
            QVERIFY2(!all.contains(secret), qPrintable(secret));
    }

    void refusedLogins_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        // The registered endpoints refuse a wrong password with status 2 and an unknown phone
        // number with status 4, both in the API error domain.
        QTest::newRow("wrong password") << m_pupil.phone << u"nope"_s << u"ZDRNetworkErrorDomain"_s << qint64(2);
        QTest::newRow("unknown user") << u"13900000000"_s << m_pupil.password << u"ZDRNetworkErrorDomain"_s
                                      << qint64(4);
    }
    void refusedLogins()
    {
        QFETCH(QString, phone);
        QFETCH(QString, password);
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        QSignalSpy status(manager(), &ZDRLoginManager::loginStatusChanged);
        const LoginResult r = login(phone, password);
        QVERIFY(!r.user);
        QVERIFY(r.error);
        QCOMPARE(r.error->domain, domain);
        QCOMPARE(r.error->code, code);
        // A refused login emits no status change and stores neither the phone number nor the
        // password.
        QCOMPARE(status.size(), 0);
        QVERIFY(!defaults().contains(u"kLocalPhoneNumberKey2"_s));
        QVERIFY(!platform::SecretStore::instance().read(u"kLocalPasswordKey2"_s));
    }

    // Each body is valid JSON but not the shape a login needs, which is an array whose first item
    // is a status object and, on status 0, whose second item is the user object.
    void repliesWeCannotSignInWith_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("object") << QByteArray("{\"status\": 0}");
        QTest::newRow("empty array") << QByteArray("[]");
        QTest::newRow("status not an object") << QByteArray("[0, {\"user_id\": 1}]");
        QTest::newRow("success without user") << QByteArray("[{\"status\": 0}]");
        QTest::newRow("user not an object") << QByteArray("[{\"status\": 0}, \"u\"]");
    }
    void repliesWeCannotSignInWith()
    {
        QFETCH(QByteArray, body);
        // The header carries a token in JSON, to show that nothing from a reply of the wrong shape
        // is kept.
        m_service.route("POST", zdr::service::loginPath(), [body](const devservice::RecordedRequest &) {
            return Reply::text(body, "application/json")
                .withHeader("Www-Authenticate", "{\"token\": \"should-not-be-kept\"}");
        });
        const LoginResult r = login(m_pupil.phone, m_pupil.password);
        QVERIFY(!r.user);
        QVERIFY(r.error);
        // A reply of the wrong shape is reported in the parse-error domain with code 10086, and
        // the status, the token and the user archive stay untouched.
        QCOMPARE(r.error->domain, u"数据解析错误"_s);
        QCOMPARE(r.error->code, 10086);
        QCOMPARE(manager()->loginStatus(), 0u);
        QVERIFY(ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken().isEmpty());
        QVERIFY(!defaults().contains(u"kLocalUserInfoKey2"_s));
    }

    // The stored record is a record's worth however long the texts of the reply: a reply as large
    // as the login's bound signs in with every text cut at its cap, and one beyond the bound is
    // refused as the service's failure, before anything is stored.
    void floodedLoginRepliesStoreARecordsWorth_data()
    {
        QTest::addColumn<int>("textChars");
        QTest::addColumn<bool>("signsIn");
        QTest::newRow("inside the bound") << 800 << true;
        QTest::newRow("10 MB texts") << 10 * 1000 * 1000 << false;
    }
    void floodedLoginRepliesStoreARecordsWorth()
    {
        QFETCH(int, textChars);
        QFETCH(bool, signsIn);
        QJsonObject user{{u"user_id"_s, 10001}};
        if (signsIn) {
            // Escaped in JSON as six bytes each: the worst a text can cost in the stored record.
            const QString text(textChars, QChar(0x01));
            for (const char *key : {"user_name", "user_photo_url", "telephone_num", "gender", "grade", "constellation",
                                    "invite_code", "used_invite_code", "qq", "birth_date", "fenwisp_url", "identity"})
                user.insert(QLatin1StringView(key), text);
        } else {
            user.insert(u"user_name"_s, QString(textChars, u'x'));
        }
        const QByteArray body = QJsonDocument(QJsonArray{QJsonObject{{u"status"_s, 0}}, user}).toJson(QJsonDocument::Compact);
        // Makes sure each row lands on the intended side of the login's reply bound before the
        // reply is sent.
        QCOMPARE(body.size() < ZDRNetworkingManager::replyBudgetFor(QUrl(zdr::service::loginPath())).maxBytes, signsIn);
        m_service.route("POST", zdr::service::loginPath(),
                        [body](const devservice::RecordedRequest &) { return Reply::text(body, "application/json"); });
        const LoginResult r = login(m_pupil.phone, m_pupil.password);
        QCOMPARE(bool(r.user), signsIn);
        if (!signsIn) {
            // A reply past the bound fails as a service failure, and no user archive is written.
            QVERIFY(r.error && r.error->isServiceFailure());
            QVERIFY(!defaults().contains(u"kLocalUserInfoKey2"_s));
            return;
        }
        // The name is cut to kMaxNameChars exactly, and the photo URL to the smaller of the sent
        // length and kMaxLineChars.
        QCOMPARE(r.user->userName().size(), zdr::json::kMaxNameChars);
        QCOMPARE(r.user->iconURL().size(), std::min<qsizetype>(textChars, zdr::json::kMaxLineChars));
        const QByteArray archive = defaults().dataValue(u"kLocalUserInfoKey2"_s);
        QVERIFY(!archive.isEmpty());
        // The archive fits kMaxArchiveBytes, and the flushed defaults file stays under four times
        // that, so the long texts never reached the disk at full length.
        QVERIFY(archive.size() <= ZDRUserInfoModel::kMaxArchiveBytes);
        QCOMPARE(ZDRUserInfoModel::unarchive(archive)->userID(), 10001);
        defaults().flush();
        QVERIFY(QFileInfo(defaults().filePath()).size() < 4 * ZDRUserInfoModel::kMaxArchiveBytes);
    }

    // saveJSONWebToken is given a JSON text and loadJSONWebToken returns only its token field; a
    // Www-Authenticate header that is not JSON leaves that earlier token in place.
    void tokenHeaderThatIsNoJsonKeepsTheStoredToken()
    {
        ZDRAppUtils::ZDRUtilsInstance()->saveJSONWebToken(QVariant(u"{\"token\": \"earlier\"}"_s));
        m_service.route("POST", zdr::service::loginPath(), [](const devservice::RecordedRequest &) {
            return devservice::arrayEnvelope(0, QString(), QJsonObject{{u"user_id"_s, 3}})
                .withHeader("Www-Authenticate", "Bearer realm=x");
        });
        const LoginResult r = login(m_pupil.phone, m_pupil.password);
        QVERIFY(!r.error);
        QCOMPARE(r.user->userID(), 3);
        QCOMPARE(ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken(), u"earlier"_s);
    }

    // A missing phone number fails synchronously: the completion runs before loginWithPhoneNum
    // returns, with the argument error, and no request is sent.
    void missingArgumentsFailAtOnce()
    {
        bool called = false;
        manager()->loginWithPhoneNum(QString(), u"x"_s, [&](const auto &user, const auto &error) {
            called = true;
            QVERIFY(!user);
            QCOMPARE(error->domain, u"参数不对"_s);
            QCOMPARE(error->code, 10086);
        });
        QVERIFY(called);
        QCOMPARE(m_service.requestCount(), 0);

        // An empty password is still a password: its digest is sent.
        login(m_pupil.phone, u""_s);
        // value(0) gives a default request instead of indexing an empty list when nothing was
        // recorded.
        QCOMPARE(m_service.requestsTo(zdr::service::loginPath()).value(0).param(u"password"_s), md5(QString()));
    }

    void withoutKeychainThePasswordIsNotRemembered()
    {
        // Under a store made by createInMemory(false), the phone number is still kept after a
        // login, but the password is not, neither in the store nor in the defaults file.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory(false));
        QVERIFY(!login(m_pupil.phone, m_pupil.password).error);
        QVERIFY(manager()->getPassword().isNull());
        QCOMPARE(manager()->getLocalPhoneNumber(), m_pupil.phone);
        // Nothing fell back to a plain file.
        QFile file(defaults().filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(m_pupil.password.toUtf8()));
    }

    // A keyring that takes 2 s to answer: login and logout complete without waiting for it, the
    // loop goes on meanwhile, and the keychain holds what it should once it has answered.
    void aSlowKeychainHoldsNothingUp()
    {
        auto owned = std::make_unique<platform::InMemorySecretStore>(true, std::chrono::seconds(2));
        platform::InMemorySecretStore *keychain = owned.get();
        platform::SecretStore::setInstanceForTesting(std::move(owned));
        const QString item = u"kLocalPasswordKey2"_s;

        QVERIFY(!login(m_pupil.phone, m_pupil.password).error);
        QCOMPARE(manager()->loginStatus(), 1u);
        // The login completes before the delayed keychain write lands, yet loadJSONWebToken
        // already returns the new token, although the keychain only gets its copy later.
        QVERIFY(!keychain->peek(item)); // not answered yet
        QVERIFY(ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken().startsWith(u"dev-"_s));
        QTRY_COMPARE_WITH_TIMEOUT(keychain->peek(item), std::optional(m_pupil.password.toUtf8()), 20000);
        QVERIFY(keychain->peek(u"JsonWebToken"_s));

        // A 10 ms ticker counts loop turns while the password is fetched; more than one tick
        // before the answer shows that the fetch let the loop run instead of blocking it.
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start();
        std::optional<QString> fetched;
        int ticksWhenAnswered = -1;
        manager()->fetchPassword(this, [&](const QString &password) {
            fetched = password;
            ticksWhenAnswered = ticks;
        });
        QVERIFY(!fetched);
        QTRY_VERIFY_WITH_TIMEOUT(fetched, 20000);
        QCOMPARE(*fetched, m_pupil.password);
        QVERIFY2(ticksWhenAnswered > 1, QByteArray::number(ticksWhenAnswered));

        QVERIFY(!logout());
        QVERIFY(ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken().isEmpty());
        // The logout returns while keychain jobs are still pending, and its removals land
        // afterwards.
        QVERIFY(keychain->pendingJobs() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!keychain->peek(item) && !keychain->peek(u"JsonWebToken"_s), 20000);
    }

    // Each logout is followed by a login screen that asks the real keychain for the remembered
    // password at once (from the logout's completion, as the home does it): it never gets one.
    void noLoginScreenAfterLogoutGetsThePassword()
    {
        // Uses the system keychain with a 60 s answer time-out, for twenty rounds of login, logout
        // and a fetch made from inside the logout's completion.
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createSecretService(std::chrono::seconds(60)));
        for (int i = 0; i < 20; ++i) {
            QVERIFY(!login(m_pupil.phone, m_pupil.password).error);
            std::optional<QString> fetched;
            QObject loginScreen;
            manager()->logoutAccountWithCompletion([&](const std::optional<ZDRError> &) {
                manager()->fetchPassword(&loginScreen, [&](const QString &password) { fetched = password; });
            });
            QTRY_VERIFY_WITH_TIMEOUT(fetched, 20000);
            // A null QString means no remembered password; the round number goes with a failure.
            QVERIFY2(fetched->isNull(), qPrintable(u"try %1"_s.arg(i)));
            // And what the keychain holds, once it has done what it was asked, is no password either.
            QVERIFY(!platform::SecretStore::instance().read(u"kLocalPasswordKey2"_s));
        }
    }

    // The keyring stores the sign-in's password only after the logout: the logout still holds,
    // also in the next start of the application, until the pupil signs in again.
    void aLateKeychainWriteDoesNotUndoTheLogout()
    {
        auto owned = std::make_unique<LockedKeyring>();
        LockedKeyring *keyring = owned.get();
        platform::SecretStore::setInstanceForTesting(std::move(owned));
        const QString item = u"kLocalPasswordKey2"_s;
        // Asks for the remembered password as a login screen would and waits for the answer;
        // "unanswered" marks a fetch whose callback never ran, which is distinct from the null
        // string that means none is remembered.
        const auto fetched = [this] {
            std::optional<QString> password;
            QObject loginScreen;
            manager()->fetchPassword(&loginScreen, [&](const QString &p) { password = p; });
            [&] { QTRY_VERIFY(password); }();
            return password.value_or(u"unanswered"_s);
        };
        // A new start of the application: waits for the background writes of the defaults, reopens
        // the same defaults file and resets the login manager, while the keyring object keeps its
        // items.
        const auto restart = [this] {
            platform::Defaults::waitForBackgroundFlushes();
            platform::Defaults::setStandardForTesting(
                std::make_unique<platform::Defaults>(m_dir->filePath(u"defaults.ini"_s)));
            ZDRLoginManager::resetForTesting();
        };

        QVERIFY(!login(m_pupil.phone, m_pupil.password).error);
        // The login finished while the keyring was locked, so its write is held and not stored.
        QVERIFY(!keyring->holds(item));
        QVERIFY(!logout());
        // Unlocking replays the held write after the logout; the manager must still answer with no
        // password, now and after a restart.
        keyring->unlock();
        QVERIFY(keyring->holds(item)); // the fault: the keychain has the password again
        QVERIFY(fetched().isNull());
        QVERIFY(manager()->getPassword().isNull());
        restart();
        QVERIFY(fetched().isNull());
        QVERIFY(manager()->getPassword().isNull());

        // Signing in again remembers the password again, across a start too.
        QVERIFY(!login(m_pupil.phone, m_pupil.password).error);
        // The keyring is unlocked by now, so this login's write lands at once and is still there
        // after the restart.
        QCOMPARE(fetched(), m_pupil.password);
        restart();
        QCOMPARE(fetched(), m_pupil.password);
    }

    void logoutClearsAllButThePhoneNumber_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("service answers") << true;
        QTest::newRow("no answer") << false;
    }
    void logoutClearsAllButThePhoneNumber()
    {
        QFETCH(bool, reachable);
        QVERIFY(!login(m_pupil.phone, m_pupil.password).error);
        QVERIFY(!sessionCookiesFor(m_service.baseUrl().toString()).isEmpty());
        QSignalSpy status(manager(), &ZDRLoginManager::loginStatusChanged);
        if (!reachable)
            m_service.script(zdr::service::logoutPath(), devservice::Script::resetConnection());

        const auto error = logout();
        QCOMPARE(bool(error), !reachable);
        if (error)
            QCOMPARE(error->domain, QString::fromLatin1(kZDRTransportErrorDomain));
        // The first status signal carries 2, the logged-out status.
        QCOMPARE(status.value(0).value(0).toULongLong(), 2u);
        QCOMPARE(manager()->loginStatus(), 2u);
        QVERIFY(!manager()->isLogined());
        // Only the phone number survives a logout; it stays in the defaults for the next login
        // form.
        QCOMPARE(defaults().stringValue(u"kLocalPhoneNumberKey2"_s), m_pupil.phone);
        QVERIFY(!platform::SecretStore::instance().read(u"kLocalPasswordKey2"_s));
        QVERIFY(ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken().isEmpty());
        QVERIFY(!defaults().contains(u"kLocalUserInfoKey2"_s));
        QVERIFY(sessionCookiesFor(m_service.baseUrl().toString()).isEmpty());
        QVERIFY(!manager()->loginCookie());

        // Status 2 stays until the next successful login.
        QVERIFY(login(m_pupil.phone, u"nope"_s).error);
        QCOMPARE(manager()->loginStatus(), 2u);
        QVERIFY(!login(m_pupil.phone, m_pupil.password).error);
        QCOMPARE(manager()->loginStatus(), 1u);
    }

    void logoutReplyShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        // A well-formed refusal gives its status, 5, in the API domain; a body of the wrong shape
        // gives the parse error 10086.
        QTest::newRow("refused") << QByteArray("[{\"status\": 5}]") << u"ZDRNetworkErrorDomain"_s << qint64(5);
        QTest::newRow("empty array") << QByteArray("[]") << u"数据解析错误"_s << qint64(10086);
        QTest::newRow("object") << QByteArray("{\"meta\": {\"status\": 0}}") << u"数据解析错误"_s << qint64(10086);
    }
    void logoutReplyShapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        m_service.route("GET", zdr::service::logoutPath(), [body](const devservice::RecordedRequest &) {
            return Reply::text(body, "application/json");
        });
        QVERIFY(!login(m_pupil.phone, m_pupil.password).error);
        const auto error = logout();
        QVERIFY(error);
        QCOMPARE(error->domain, domain);
        QCOMPARE(error->code, code);
        QVERIFY(!defaults().contains(u"kLocalUserInfoKey2"_s)); // cleared whatever the reply
    }

    void cookieDomains_data()
    {
        // The rows show handleHost dropping the first label with a leading dot kept, unless the
        // rest is a public suffix; a two-label host, a host whose parent is a public suffix, and
        // an IP address come back as given.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("domain");
        QTest::newRow("three labels") << u"api.zdr-test.com"_s << u".zdr-test.com"_s;
        QTest::newRow("four labels") << u"a.api.zdr-test.com"_s << u".api.zdr-test.com"_s;
        QTest::newRow("two labels") << u"zdr-test.com"_s << u"zdr-test.com"_s;
        QTest::newRow("parent is a public suffix") << u"zdr.co.uk"_s << u"zdr.co.uk"_s;
        QTest::newRow("parent below a suffix") << u"api.zdr.co.uk"_s << u".zdr.co.uk"_s;
        QTest::newRow("IPv4") << u"10.0.0.12"_s << u"10.0.0.12"_s;
        QTest::newRow("IPv6") << u"::1"_s << u"::1"_s;
    }
    void cookieDomains()
    {
        QFETCH(QString, host);
        QFETCH(QString, domain);
        QCOMPARE(ZDRLoginManager::handleHost(host), domain);
    }

    void theLatestSessionCookieIsCopiedToEveryHost()
    {
        // Two hosts under one parent domain: the cookie is set for the first and must reach the
        // second.
        auto *net = ZDRNetworkingManager::ZDRNetManagerInstance();
        net->createManagerWithHost(u"https://api.zdr-test.com"_s);
        net->createManagerWithHost(u"https://wb.zdr-test.com"_s);
        // Of the two sessionid cookies for one host, the one that expires later (2 days against 1)
        // is held, and the cookie with another name is ignored.
        QNetworkCookie older = cookie("older", u"api.zdr-test.com"_s, 1);
        QNetworkCookie newer = cookie("newer", u"api.zdr-test.com"_s, 2);
        newer.setPath(u"/api"_s);
        newer.setSecure(true);
        newer.setHttpOnly(true);
        newer.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
        QVERIFY(jar()->insertCookie(older));
        QVERIFY(jar()->insertCookie(newer));
        QVERIFY(jar()->insertCookie(QNetworkCookie("other", "x")));

        // Called with no user, loginSuccessToDo still picks up the session cookie and copies it to
        // the hosts.
        manager()->loginSuccessToDo(std::nullopt);
        QVERIFY(manager()->loginCookie());
        QCOMPARE(manager()->loginCookie()->value(), QByteArray("newer"));

        // The copy on the parent domain reaches the other host and keeps what protects it.
        const auto onWb = sessionCookiesFor(u"https://wb.zdr-test.com/api/x"_s);
        QCOMPARE(onWb.size(), 1);
        const QNetworkCookie &copy = onWb.first();
        QCOMPARE(copy.value(), QByteArray("newer"));
        QCOMPARE(copy.domain(), u".zdr-test.com"_s);
        QCOMPARE(copy.path(), u"/api"_s);
        QVERIFY(copy.isSecure());
        QVERIFY(copy.isHttpOnly());
        QCOMPARE(copy.sameSitePolicy(), QNetworkCookie::SameSite::Strict);
        QCOMPARE(copy.expirationDate(), newer.expirationDate());
        // A plain http request to the other host does not get the copy, because the copy is still
        // secure.
        QVERIFY(sessionCookiesFor(u"http://wb.zdr-test.com/api/x"_s).isEmpty()); // secure stays secure

        // deleteCookies removes the original and every copy, and the manager no longer holds a
        // cookie.
        manager()->deleteCookies();
        QVERIFY(sessionCookiesFor(u"https://wb.zdr-test.com/api/x"_s).isEmpty());
        QVERIFY(sessionCookiesFor(u"https://api.zdr-test.com/"_s).isEmpty());
        QVERIFY(!manager()->loginCookie());
    }

    // A host that is its own cookie domain gets a copy for itself alone, never for its subdomains.
    void hostOnlyCopy_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("subdomain");
        QTest::newRow("two labels") << u"zdr-solo.com"_s << u"api.zdr-solo.com"_s;
        QTest::newRow("parent is a public suffix") << u"zdr.co.uk"_s << u"api.zdr.co.uk"_s;
    }
    void hostOnlyCopy()
    {
        QFETCH(QString, host);
        QFETCH(QString, subdomain);
        // saveCookies picks the cookie up from the jar first, so that saveCookiesWithHost has one
        // to copy to host.
        QVERIFY(jar()->insertCookie(cookie("held", u"api.zdr-test.com"_s, 1)));
        manager()->saveCookies();
        QVERIFY(manager()->loginCookie());
        manager()->saveCookiesWithHost(host);
        const auto onHost = sessionCookiesFor(u"https://%1/x"_s.arg(host));
        QCOMPARE(onHost.size(), 1);
        QCOMPARE(onHost.first().value(), QByteArray("held"));
        // The copy's domain is the host without a leading dot, which makes it host-only, so the
        // lookup for the subdomain finds nothing.
        QCOMPARE(onHost.first().domain(), host);
        QVERIFY(sessionCookiesFor(u"https://%1/x"_s.arg(subdomain)).isEmpty());
        manager()->deleteCookies();
    }

    void expiredCookieSignsInAgain()
    {
        QVERIFY(!login(m_pupil.phone, m_pupil.password).error);
        const QDateTime expiry = manager()->loginCookie()->expirationDate();
        QVERIFY(expiry.isValid());
        m_service.clearRequests();
        // A check one minute before the expiry sends nothing; at the expiry itself the manager
        // logs in again with the phone number and the password's digest.
        manager()->checkCookieExpiresDate(expiry.addSecs(-60));
        QCOMPARE(m_service.requestCount(), 0);
        manager()->checkCookieExpiresDate(expiry);
        QTRY_COMPARE(m_service.requestsTo(zdr::service::loginPath()).size(), 1);
        QCOMPARE(m_service.requestsTo(zdr::service::loginPath()).first().param(u"password"_s),
                 md5(m_pupil.password));
    }
};

QTEST_GUILESS_MAIN(TestLoginManager)
#include "tst_loginmanager.moc"
