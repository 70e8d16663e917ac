#pragma once

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

// Small process-wide facts and conversions: the install id, versions, the machine serial, the login
// token, the current user id, the main window size rule and the service's grade and subject codes.
class ZDRAppUtils
{
public:
    static ZDRAppUtils *ZDRUtilsInstance();

    // The stored install id; created from the time and six random digits and stored on first use.
    QString installId();
    QString getTimeSp();
    // from + (random 32-bit value modulo (to - from + 1)), in 64 bits; `from` when to < from.
    qint64 getRandomNumber(qint32 from, qint32 to);
    QString appVersion();
    QString uaVersion();
    QString serialNumber(); // empty when the machine tells none
    quint64 getTimeSpExt(); // seconds since 1970
    QString compatibleSSL(const QString &text);

    // Stores the "token" member of the JSON object in a "Www-Authenticate" header value; an object
    // without it removes the token; anything else leaves it unchanged. The token is held in memory
    // and mirrored to the keychain item "JsonWebToken"; without a keychain it lives in memory only.
    void saveJSONWebToken(const QVariant &headerValue);
    void deleteJSONWebToken();
    QString loadJSONWebToken(); // empty when there is none

    // The signed-in user's id, 0 when nobody is signed in. The login manager installs the provider.
    static qint64 loadUserId();
    static void setCurrentUserIdProvider(std::function<qint64()> provider);

    // The main window size in points for the home view, from the visible frame of the main screen;
    // never wider than a visible frame that has a width.
    static QSizeF fetchAppSize();
    static QSizeF fetchAppSize(QSizeF visibleFrame);
    static QSizeF getContentSize(); // fetchAppSize less the 200-point tab column
    // Empties the web profile's HTTP cache through the clearer the web view layer registers with
    // its profile; the cache folder itself is the profile's and is never deleted from here.
    static void clearWebViewCache();
    static void setWebCacheClearer(std::function<void()> clearer);

    static std::optional<QString> numberOfSubject(const QString &subject);
    static std::optional<QString> subjectStringFromNumber(const QString &code);
    static std::optional<QString> numberOfGrade(const QString &grade);
    static std::optional<QString> gradeStringFromNumber(const QString &code);
    static QStringList subjectsFromGrade(const QString &grade, bool isPractice = false);
    static qint64 numberOfPracticeGrade(const QString &text);
    static qint64 numberOfPracticeSubject(const QString &text);
    static QList<qint64> primaryGradeCollectionFromGradeStr(const QString &grade);

private:
    ZDRAppUtils() = default;
    std::optional<QString> m_token; // asked of the keychain on first use
    quint64 m_tokenGeneration = 0;  // a keychain answer older than the last change is dropped
};
