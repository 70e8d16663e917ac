#pragma once

#include "base/ZDRUserInfoModel.h"
#include "base/ZDRUserPeriodInfoModel.h"
#include "base/net/ZDRError.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class CookieStorage;
}

inline constexpr char kNCLoginSuccess[] = "NC_LOGIN_SUCCESS";
inline constexpr char kLocalPhoneNumberKey[] = "kLocalPhoneNumberKey2";
inline constexpr char kLocalPasswordKey[] = "kLocalPasswordKey2";
inline constexpr char kLocalUserInfoKey[] = "kLocalUserInfoKey2";
// In the user defaults: "saved" once a sign-in gave the keychain its password, "forgotten" from a
// logout on, when no remembered password is used, whatever the keychain holds. Absent (an install
// from before it was kept) the keychain alone decides.
inline constexpr char kLocalPasswordStateKey[] = "kLocalPasswordState";
inline constexpr char kLoginCookieName[] = "sessionid";
// Domains of the errors the login manager makes itself (both with code 10086).
inline constexpr char kZDRLoginParameterErrorDomain[] = "参数不对";
inline constexpr char kZDRLoginParseErrorDomain[] = "数据解析错误";
inline constexpr qint64 kZDRLoginLocalErrorCode = 10086;

// Signs the pupil in and out: the login and logout requests, the login token, the signed-in user
// record, the session cookie copied to every host of the HTTP API client, and the remembered
// phone number and password. Main thread only.
//
// The password is stored only in the keychain (never when there is none) and neither it nor its
// digest is ever logged.
class ZDRLoginManager : public QObject
{
    Q_OBJECT
    // 0 before any login or logout of this process, 1 after a successful login, 2 from the start of a
    // logout; never set back to 0.
    Q_PROPERTY(quint64 loginStatus READ loginStatus NOTIFY loginStatusChanged)
public:
    // Exactly one of user and error holds a value.
    using LoginCompletion =
        std::function<void(const std::optional<ZDRUserInfoModel> &user, const std::optional<ZDRError> &error)>;
    using LogoutCompletion = std::function<void(const std::optional<ZDRError> &error)>;

    static ZDRLoginManager *shareZDRLoginManager();
    // Tests: forget the shared instance so that the next use makes a fresh one.
    static void resetForTesting();

    ~ZDRLoginManager() override;

    void loginWithPhoneNum(const QString &phone, const QString &password, LoginCompletion completion);
    // The local state is cleared whatever the reply; the completion gets an error when the request
    // failed or the service refused.
    void logoutAccountWithCompletion(LogoutCompletion completion);

    void setUpForDidFinishLaunching();

    QString getLocalPhoneNumber() const; // null when none is stored
    // null when none is remembered. Waits for the keychain: the application's screens use
    // fetchPassword.
    QString getPassword() const;
    // The remembered password (null when none is, or the keychain declined) to `done` on
    // `context`, once the keychain has answered; nothing when the context is gone by then. After
    // removeLocalPassword (a logout) it is null until a password is saved again.
    void fetchPassword(QObject *context, std::function<void(const QString &)> done) const;
    // Whether the last sign-in gave the keychain a password that no logout has forgotten since:
    // fetchPassword will most likely bring one. Known at once, without the keychain.
    bool expectsRememberedPassword() const;
    // Stores each argument that is not null: the phone number in the user defaults, the password in
    // the keychain.
    void saveLocalLoginInfo(const QString &phone, const QString &password);
    // Forgets the password: asks the keychain to remove it and records in the user defaults (the
    // caller flushes them) that none is remembered, so that a keychain write that lands late (a
    // keyring that was locked at the sign-in and is unlocked after the logout) signs nobody in.
    void removeLocalPassword();

    // Keeps the "sessionid" cookie that expires last (a cookie without expiry counts as the latest)
    // and copies it to every host.
    void saveCookies();
    void deleteCookies();
    void configLocalHostCookie();
    void saveCookiesWithHost(const QString &host);
    // The cookie domain for a host: its parent domain with a leading dot for hosts of three or more
    // labels, else the host. Never a public suffix and never wider than an IP address host: those
    // get the host itself.
    static QString handleHost(const QString &host);

    void loginSuccessToDo(const std::optional<ZDRUserInfoModel> &user);
    void logoutSuccessToDo();

    // What a login reply (the array envelope) says, without acting on it: the error of a reply that
    // signs nobody in, else the user record built from it. Pure, for the login and for fuzzing.
    struct LoginReply
    {
        std::optional<ZDRError> error;
        std::optional<ZDRUserInfoModel> user;
    };
    static LoginReply readLoginReply(const QJsonValue &reply);

    // Signs in again in the background when the held cookie expires no later than `date`.
    void checkCookieExpiresDate(const QDateTime &date);
    void loginOnBackground(LoginCompletion completion);

    std::optional<QNetworkCookie> loginCookie() const { return m_loginCookie; }
    // The signed-in user; loads the stored record on first use. Null when there is none. The record is
    // owned here and replaced by the next login: copy it rather than keep the pointer.
    const ZDRUserInfoModel *userInfomation();
    void setUserInfomation(const std::optional<ZDRUserInfoModel> &user);
    std::optional<ZDRUserPeriodInfoModel> userPeriodInfo() const { return m_userPeriodInfo; }
    void setUserPeriodInfo(const std::optional<ZDRUserPeriodInfoModel> &info) { m_userPeriodInfo = info; }
    bool isLogined() const { return m_isLogined; }
    quint64 loginStatus() const { return m_loginStatus; }

signals:
    void loginStatusChanged(quint64 status);

private:
    ZDRLoginManager();
    void setLoginStatus(quint64 status);
    void handleLoginReply(const QJsonValue &reply, const QByteArray &authenticateHeader, const QString &phone,
                          const QString &password, const LoginCompletion &completion);
    platform::CookieStorage *cookieJar() const;
    QList<QNetworkCookie> sessionCookies() const;

    std::optional<QNetworkCookie> m_loginCookie;
    std::optional<ZDRUserInfoModel> m_userInfomation;
    std::optional<ZDRUserPeriodInfoModel> m_userPeriodInfo;
    bool m_isLogined = false;
    quint64 m_loginStatus = 0;
    // Set by removeLocalPassword, cleared when a password is saved, and kept in the user defaults
    // across starts: a keychain that failed to remove the item, or that stored a sign-in's
    // password only after the logout, must not sign the pupil back in.
    bool m_passwordForgotten = false;
};
