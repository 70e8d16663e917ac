/*
 * Signs the pupil in and out and keeps the state a sign-in leaves behind, through one shared
 * manager created on first use. A login posts the phone number and the MD5 digest of the password,
 * and readLoginReply judges the reply. Only a reply with a user record then stores the token from
 * the Www-Authenticate header, the user record, the phone number and password and the session
 * cookie, sets the status to 1 and posts kNCLoginSuccess. The held "sessionid" cookie is copied to
 * the host of every local connection manager, under a domain that handleHost picks. The
 * forgotten-password flag is kept in the user defaults alongside the keychain, so a late or failed
 * keychain write cannot bring a password back after a logout.
 */
#include "base/ZDRLoginManager.h"

#include "platform/CookieStorage.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SecretStore.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRStringHelper.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkCookieJar>
#include <QTimer>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Owns the shared instance. The user-id provider set in the constructor reads through this slot,
// so it answers 0 once resetForTesting has emptied it.
std::unique_ptr<ZDRLoginManager> &instanceSlot()
{
    static std::unique_ptr<ZDRLoginManager> slot;
    return slot;
}

// Stored under kLocalPasswordStateKey. Any other value, and an absent key, matches neither, so the
// flag starts false and expectsRememberedPassword is false.
const QString kPasswordSaved = QStringLiteral("saved");
const QString kPasswordForgotten = QStringLiteral("forgotten");

QString key(const char *name)
{
    return QString::fromUtf8(name);
}

// Every error made here shares kZDRLoginLocalErrorCode and differs only in its domain.
ZDRError localError(const char *domain)
{
    return ZDRError{QString::fromUtf8(domain), kZDRLoginLocalErrorCode, {}};
}

// Asks Qt's own cookie rules (which know the public suffixes) whether a domain may be set from a host.
class CookieDomainProbe : public QNetworkCookieJar
{
public:
    // validateCookie is a protected member of QNetworkCookieJar, which is why a subclass is
    // needed. It rejects a domain that the host does not fall under, or one that Qt treats as a
    // public suffix.
    bool accepts(const QString &domain, const QString &host) const
    {
        QNetworkCookie c("probe", "1");
        c.setDomain(domain);
        QUrl url;
        url.setScheme(u"https"_s);
        url.setHost(host);
        return validateCookie(c, url);
    }
};

// Strips the brackets of an IPv6 literal such as "[::1]" so that QHostAddress can parse it. Any
// text it parses counts as an address.
bool isIpAddress(const QString &host)
{
    QString bare = host;
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    return !QHostAddress(bare).isNull();
}

// Cookies without an expiry date live until the application quits: the latest of all.
bool expiresBefore(const QNetworkCookie &a, const QNetworkCookie &b)
{
    // A cookie without expiry is never before anything, and two of them compare equal, so
    // stable_sort keeps them in jar order.
    const QDateTime ea = a.expirationDate();
    const QDateTime eb = b.expirationDate();
    if (!ea.isValid())
        return false;
    if (!eb.isValid())
        return true;
    return ea < eb;
}

} // namespace

// Created on the first call and kept until resetForTesting.
ZDRLoginManager *ZDRLoginManager::shareZDRLoginManager()
{
    auto &slot = instanceSlot();
    if (!slot)
        slot.reset(new ZDRLoginManager);
    return slot.get();
}

void ZDRLoginManager::resetForTesting()
{
    instanceSlot().reset();
}

// Read from the defaults so that a logout in an earlier run still suppresses whatever password the
// keychain holds.
ZDRLoginManager::ZDRLoginManager()
    : m_passwordForgotten(platform::Defaults::standard().stringValue(key(kLocalPasswordStateKey)) == kPasswordForgotten)
{
    // ZDRAppUtils asks for the current user's ID through this provider. It answers 0 when there is
    // no instance or no user, and asking can load the stored record.
    ZDRAppUtils::setCurrentUserIdProvider([] {
        const auto &slot = instanceSlot();
        if (!slot)
            return qint64(0);
        const ZDRUserInfoModel *user = slot->userInfomation();
        return user ? user->userID() : qint64(0);
    });
}

ZDRLoginManager::~ZDRLoginManager()
{
    // Cleared so that ZDRAppUtils stops calling into the manager once it is gone.
    ZDRAppUtils::setCurrentUserIdProvider({});
}

void ZDRLoginManager::setLoginStatus(quint64 status)
{
    m_loginStatus = status;
    // Observers see every assignment, also one that repeats the value.
    emit loginStatusChanged(status);
}

const ZDRUserInfoModel *ZDRLoginManager::userInfomation()
{
    // Loads the record only while none is in memory. A stored record that fails to unarchive
    // leaves it null and m_isLogined unchanged, so the next call reads the defaults again.
    if (!m_userInfomation) {
        auto &defaults = platform::Defaults::standard();
        if (defaults.contains(key(kLocalUserInfoKey))) {
            if (auto stored = ZDRUserInfoModel::unarchive(defaults.dataValue(key(kLocalUserInfoKey)))) {
                m_userInfomation = std::move(stored);
                m_isLogined = true;
            }
        }
    }
    // Points into the optional, so the next setUserInfomation changes what it points at.
    return m_userInfomation ? &*m_userInfomation : nullptr;
}

void ZDRLoginManager::setUserInfomation(const std::optional<ZDRUserInfoModel> &user)
{
    m_userInfomation = user;
}

void ZDRLoginManager::loginWithPhoneNum(const QString &phone, const QString &password, LoginCompletion completion)
{
    // Checks for null, not for empty: an empty phone number or password is still sent. The
    // parameter error reaches the completion at once, before any request.
    if (phone.isNull() || password.isNull()) {
        if (completion)
            completion(std::nullopt, localError(kZDRLoginParameterErrorDomain));
        return;
    }
    auto *utils = ZDRAppUtils::ZDRUtilsInstance();
    // The password leaves the machine only as its MD5 digest.
    const QVariantMap params{
        {u"telephone_num"_s, phone},
        {u"install_id"_s, utils->installId()},
        {u"platform"_s, u"mac"_s},
        {u"password"_s, ZDRStringHelper::stringToMD5(password)},
        {u"version"_s, utils->appVersion()},
    };
    // The reply's session cookie must land in a storage that can be listed.
    cookieJar();
    ZDRNetworkingManager::ZDRNetManagerInstance()->post(
        zdr::service::loginPath(), params, this,
        [this, phone, password, completion](ZDRNetTask *task, const QJsonValue &reply) {
            // The token comes back in the Www-Authenticate header. A missing task gives an empty
            // header.
            const QByteArray header = task ? task->responseHeader("Www-Authenticate") : QByteArray();
            handleLoginReply(reply, header, phone, password, completion);
        },
        [completion](ZDRNetTask *, const ZDRError &error) {
            if (completion)
                completion(std::nullopt, error);
        });
}

void ZDRLoginManager::handleLoginReply(const QJsonValue &reply, const QByteArray &authenticateHeader,
                                       const QString &phone, const QString &password,
                                       const LoginCompletion &completion)
{
    // Nothing is stored when the reply signs nobody in. A reply error wins; otherwise the parse
    // error is used.
    const LoginReply read = readLoginReply(reply);
    if (!read.user) {
        if (completion)
            completion(std::nullopt, read.error.value_or(localError(kZDRLoginParseErrorDomain)));
        return;
    }
    // A reply without the header hands over a null variant rather than an empty string.
    ZDRAppUtils::ZDRUtilsInstance()->saveJSONWebToken(
        authenticateHeader.isEmpty() ? QVariant() : QVariant(QString::fromUtf8(authenticateHeader)));
    // The order is record, credentials, cookies and defaults, then status 1 and the notification,
    // and the completion last, so observers of the status or the notification find everything
    // already stored.
    const ZDRUserInfoModel user = *read.user;
    setUserInfomation(user);
    saveLocalLoginInfo(phone, password);
    loginSuccessToDo(user);
    setLoginStatus(1);
    platform::NotificationCenter::defaultCenter().post(key(kNCLoginSuccess), QVariant::fromValue(user));
    if (completion)
        completion(user, std::nullopt);
}

// Examples: [{"status":0},{user}] gives the user; [{"status":3}] gives apiError(3); [] and
// [{"status":0}] give the parse error.
ZDRLoginManager::LoginReply ZDRLoginManager::readLoginReply(const QJsonValue &reply)
{
    // [status object, user object]. An empty array, a first element that is no object, or success
    // without a user object is a reply we cannot sign in with, not a login of user 0.
    if (!reply.isArray())
        return {localError(kZDRLoginParseErrorDomain), std::nullopt};
    const QJsonArray envelope = reply.toArray();
    if (envelope.isEmpty() || !envelope.at(0).isObject())
        return {localError(kZDRLoginParseErrorDomain), std::nullopt};
    const qint64 status = zdr::json::int64(envelope.at(0).toObject(), "status"_L1);
    if (status != 0)
        return {ZDRError::apiError(status), std::nullopt};
    if (envelope.size() < 2 || !envelope.at(1).isObject())
        return {localError(kZDRLoginParseErrorDomain), std::nullopt};
    return {std::nullopt, ZDRUserInfoModel::getUserInfoModelFromDic(envelope.at(1).toObject())};
}

void ZDRLoginManager::logoutAccountWithCompletion(LogoutCompletion completion)
{
    // Status 2 is set before the request. Both callbacks clear the local state before the
    // completion runs, so it is gone whatever the outcome.
    setLoginStatus(2);
    ZDRNetworkingManager::ZDRNetManagerInstance()->get(
        zdr::service::logoutPath(), {}, this,
        [this, completion](ZDRNetTask *, const QJsonValue &reply) {
            logoutSuccessToDo();
            std::optional<ZDRError> error;
            const QJsonArray envelope = reply.toArray();
            // A reply that is no array converts to an empty array, so both cases give the parse
            // error.
            if (!reply.isArray() || envelope.isEmpty()) {
                error = localError(kZDRLoginParseErrorDomain);
            } else {
                const qint64 status = zdr::json::int64(envelope.at(0).toObject(), "status"_L1);
                if (status != 0)
                    error = ZDRError::apiError(status);
            }
            if (completion)
                completion(error);
        },
        [this, completion](ZDRNetTask *, const ZDRError &error) {
            logoutSuccessToDo();
            if (completion)
                completion(error);
        });
}

void ZDRLoginManager::setUpForDidFinishLaunching()
{
    // The jar is reached first, as in the login, before any copy of the held cookie is made.
    cookieJar();
    configLocalHostCookie();
}

QString ZDRLoginManager::getLocalPhoneNumber() const
{
    const auto &defaults = platform::Defaults::standard();
    // Checks the key first, so an absent key gives a null string.
    if (!defaults.contains(key(kLocalPhoneNumberKey)))
        return QString();
    return defaults.stringValue(key(kLocalPhoneNumberKey));
}

QString ZDRLoginManager::getPassword() const
{
    // Reads the keychain synchronously and blocks until it answers.
    if (m_passwordForgotten)
        return QString();
    const auto secret = platform::SecretStore::instance().read(key(kLocalPasswordKey));
    if (!secret)
        return QString();
    return QString::fromUtf8(*secret);
}

void ZDRLoginManager::saveLocalLoginInfo(const QString &phone, const QString &password)
{
    auto &defaults = platform::Defaults::standard();
    // Only null skips a value, so an empty phone number is stored.
    if (!phone.isNull())
        defaults.setString(key(kLocalPhoneNumberKey), phone);
    // The keychain answers when it can, a locked keyring after asking the pupil, and the login
    // does not wait for it. Without a keychain, or when the pupil declines, the write fails and
    // the password is simply not remembered.
    if (!password.isNull()) {
        // The flag and the state are set before the asynchronous write is even started. A later
        // removeLocalPassword then overrides this sign-in, whenever the write finishes. The
        // write's result is not observed.
        m_passwordForgotten = false;
        defaults.setString(key(kLocalPasswordStateKey), kPasswordSaved);
        platform::SecretStore::instance().writeAsync(key(kLocalPasswordKey), password.toUtf8(), nullptr, {});
    }
    // Written from a pool thread: the write waits until the data is on the disk (from 10 ms to
    // over 100 ms on a busy machine), and the way to the home would wait with it.
    defaults.flushInBackground();
}

void ZDRLoginManager::fetchPassword(QObject *context, std::function<void(const QString &)> done) const
{
    // After a logout no password is remembered, also when the keychain failed to remove it.
    if (m_passwordForgotten) {
        // A zero timer delivers the null answer after fetchPassword has returned, as the keychain
        // path does. Without a context or callback, nothing is delivered.
        if (context && done)
            QTimer::singleShot(0, context, [done] { done(QString()); });
        return;
    }
    platform::SecretStore::instance().readAsync(key(kLocalPasswordKey), context,
                                                [done](const std::optional<QByteArray> &secret) {
                                                    if (done)
                                                        done(secret ? QString::fromUtf8(*secret) : QString());
                                                });
}

bool ZDRLoginManager::expectsRememberedPassword() const
{
    // Both the flag in memory and the stored state must agree. An install without the state key
    // answers false even when the keychain holds a password.
    return !m_passwordForgotten
        && platform::Defaults::standard().stringValue(key(kLocalPasswordStateKey)) == kPasswordSaved;
}

void ZDRLoginManager::removeLocalPassword()
{
    // The flag is set first, so getPassword and fetchPassword answer null at once, however long
    // the keychain takes to remove the item.
    m_passwordForgotten = true;
    platform::Defaults::standard().setString(key(kLocalPasswordStateKey), kPasswordForgotten);
    platform::SecretStore::instance().removeAsync(key(kLocalPasswordKey), nullptr, {});
}

platform::CookieStorage *ZDRLoginManager::cookieJar() const
{
    // The storage of the networking manager's access manager. Callers check it for null.
    return platform::CookieStorage::of(ZDRNetworkingManager::ZDRNetManagerInstance()->networkAccessManager());
}

QList<QNetworkCookie> ZDRLoginManager::sessionCookies() const
{
    QList<QNetworkCookie> found;
    if (platform::CookieStorage *storage = cookieJar()) {
        // Matches by name only, so the copies made for each host are listed too.
        for (const QNetworkCookie &c : storage->cookies())
            if (c.name() == kLoginCookieName)
                found << c;
    }
    return found;
}

void ZDRLoginManager::saveCookies()
{
    QList<QNetworkCookie> cookies = sessionCookies();
    // Sorts ascending by expiry. Example: expiries tomorrow, none and next week become [tomorrow,
    // next week, none], and the cookie without expiry is kept.
    std::stable_sort(cookies.begin(), cookies.end(), expiresBefore);
    if (cookies.isEmpty())
        return;
    m_loginCookie = cookies.last();
    configLocalHostCookie();
}

void ZDRLoginManager::deleteCookies()
{
    if (platform::CookieStorage *jar = cookieJar()) {
        // A snapshot is taken before deleting, so every "sessionid" cookie on every host goes.
        // Resetting the held cookie afterwards makes later copies do nothing.
        const QList<QNetworkCookie> snapshot = sessionCookies();
        for (const QNetworkCookie &c : snapshot)
            jar->deleteCookie(c);
    }
    m_loginCookie.reset();
}

void ZDRLoginManager::configLocalHostCookie()
{
    // Skips null managers and base URLs without a host. Hosts that repeat just set the same copy
    // again.
    for (const ZDRConnectionManager *m : ZDRNetworkingManager::ZDRNetManagerInstance()->localManagers()) {
        if (m && !m->baseURL().host().isEmpty())
            saveCookiesWithHost(m->baseURL().host());
    }
}

void ZDRLoginManager::saveCookiesWithHost(const QString &host)
{
    platform::CookieStorage *jar = cookieJar();
    // Without a held cookie there is nothing to copy.
    if (host.isEmpty() || !m_loginCookie || !jar)
        return;
    const QNetworkCookie &held = *m_loginCookie;
    // A fresh cookie is built from the name and value, because its domain is chosen per host
    // below.
    QNetworkCookie copy(held.name(), held.value());
    if (!held.path().isEmpty())
        copy.setPath(held.path());
    if (held.expirationDate().isValid())
        copy.setExpirationDate(held.expirationDate());
    // A copy must not be weaker than the cookie the service set.
    copy.setSecure(held.isSecure());
    copy.setHttpOnly(held.isHttpOnly());
    copy.setSameSitePolicy(held.sameSitePolicy());
    // A domain of its own name would be widened by the jar to a leading-dot domain that covers
    // every subdomain; without one the jar makes the copy host-only, which is what the host's own
    // name as domain means.
    if (const QString domain = handleHost(host); domain != host)
        copy.setDomain(domain);
    // The URL only names the host the copy is set from; its scheme is always https.
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(host);
    jar->setCookiesFromUrl({copy}, url);
}

QString ZDRLoginManager::handleHost(const QString &host)
{
    // Hosts that are empty or IP addresses are returned unchanged.
    if (host.isEmpty() || isIpAddress(host))
        return host;
    const QStringList labels = host.split(u'.');
    // "example.com" has two labels and stays as it is. "api.example.com" has three, so its parent
    // ".example.com" is tried.
    if (labels.size() < 3)
        return host;
    const QString parent = host.mid(labels.first().size()); // keeps the dot: ".example.com"
    static const CookieDomainProbe probe;
    // A parent that Qt refuses for this host, such as a public suffix, falls back to the host
    // itself.
    if (!probe.accepts(parent, host))
        return host;
    return parent;
}

void ZDRLoginManager::loginSuccessToDo(const std::optional<ZDRUserInfoModel> &user)
{
    // Without a user, only the login flag and the cookies are updated.
    m_isLogined = true;
    saveCookies();
    if (user) {
        setUserInfomation(user);
        auto &defaults = platform::Defaults::standard();
        // The defaults file is read whole at every start: it takes a record's worth or nothing.
        const QByteArray archive = user->archive();
        // An oversized archive also removes the old record, so the next start does not load a
        // stale user.
        if (archive.size() <= ZDRUserInfoModel::kMaxArchiveBytes)
            defaults.setValue(key(kLocalUserInfoKey), archive);
        else
            defaults.remove(key(kLocalUserInfoKey));
        defaults.flushInBackground();
    }
}

void ZDRLoginManager::logoutSuccessToDo()
{
    // Clears, in order, the token, the session cookies, the remembered password and the stored
    // user record.
    m_isLogined = false;
    ZDRAppUtils::ZDRUtilsInstance()->deleteJSONWebToken();
    deleteCookies();
    removeLocalPassword();
    auto &defaults = platform::Defaults::standard();
    defaults.remove(key(kLocalUserInfoKey));
    // Unlike the login, this flushes synchronously and waits for the disk.
    defaults.flush();
}

void ZDRLoginManager::checkCookieExpiresDate(const QDateTime &date)
{
    if (!m_loginCookie)
        return;
    const QDateTime expiry = m_loginCookie->expirationDate();
    // A cookie without an expiry date lasts the session: nothing to renew.
    if (expiry.isValid() && expiry <= date)
        loginOnBackground({});
}

void ZDRLoginManager::loginOnBackground(LoginCompletion completion)
{
    // Waits for the keychain, then signs in with the stored phone number. A null number or
    // password gives the parameter error, and the callback is dropped if the manager is gone by
    // then.
    fetchPassword(this, [this, completion = std::move(completion)](const QString &password) mutable {
        loginWithPhoneNum(getLocalPhoneNumber(), password, std::move(completion));
    });
}
