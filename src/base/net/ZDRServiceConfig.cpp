/*
 * Resolves where the client talks to its service: the base URL of each host role, the audio/video
 * signalling address and ICE servers, and fixed endpoint paths. Each resolver calls
 * serviceOverride, which rereads ZDR_SERVICE_URL on every call. An acceptable value sends every
 * role to that one base; an unset or rejected value leaves the built-in values in use.
 * isSameOrigin and isServiceURL compare scheme, host and port, filling in the scheme's default
 * port. pageOnHost builds a page URL and rejects it unless its text still reads back on the base's
 * origin.
 */
#include "base/net/ZDRServiceConfig.h"

#include <QHostAddress>
#include <QtGlobal>

#include <atomic>
#include <optional>

using namespace Qt::StringLiterals;

namespace zdr::service {

namespace {

// With an override, every role returns the same base text, so serviceHostURLs then holds five
// equal URLs.
QString hostURL(const QString &builtIn)
{
    if (const auto local = serviceOverride())
        return local->toString(QUrl::StripTrailingSlash);
    return builtIn;
}

} // namespace

bool isAcceptableOverride(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https"_s)
        return true;
    if (scheme != u"http"_s)
        return false;
    const QString host = url.host().toLower();
    if (host == u"localhost"_s)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QUrl> serviceOverride()
{
    // Surrounding whitespace is dropped; an unset or empty variable means no override and logs
    // nothing.
    const QString value = qEnvironmentVariable("ZDR_SERVICE_URL").trimmed();
    if (value.isEmpty())
        return std::nullopt;
    const QUrl url(value, QUrl::StrictMode);
    if (isAcceptableOverride(url)) {
        QUrl base = url.adjusted(QUrl::StripTrailingSlash);
        if (base.path() == u"/"_s)
            base.setPath(QString());
        return base;
    }
    // The atomic exchange lets only the first rejection in the process log, even when several
    // threads read a rejected value at once.
    static std::atomic_bool warned = false;
    if (!warned.exchange(true))
        qWarning("ZDR_SERVICE_URL ignored: only https, or http on a loopback host, is accepted");
    return std::nullopt;
}

QString apiHostURL() { return hostURL(u"https://api.zandoro.com"_s); }
QString staticHostURL() { return hostURL(u"https://stat.zandoro.com"_s); }
QString searchHostURL() { return hostURL(u"https://se.zandoro.com"_s); }
QString whiteboardHostURL() { return hostURL(u"https://wb.zandoro.com"_s); }
QString liveHostURL() { return hostURL(u"https://live.zandoro.com"_s); }

QList<QUrl> serviceHostURLs()
{
    return {QUrl(apiHostURL()), QUrl(staticHostURL()), QUrl(searchHostURL()),
            QUrl(whiteboardHostURL()), QUrl(liveHostURL())};
}

// The path is ignored. With no override, an https URL on the api host with an explicit port 443
// matches, while port 8443 or plain http on the same host does not. Any scheme other than https
// takes 80 as its default port.
bool isServiceURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const int defaultPort = url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 ? 443 : 80;
    for (const QUrl &host : serviceHostURLs()) {
        const int hostDefault = host.scheme() == u"https"_s ? 443 : 80;
        if (url.scheme().compare(host.scheme(), Qt::CaseInsensitive) == 0
            && url.host().compare(host.host(), Qt::CaseInsensitive) == 0
            && url.port(defaultPort) == host.port(hostDefault))
            return true;
    }
    return false;
}

bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    if (!a.isValid() || !b.isValid() || a.host().isEmpty() || b.host().isEmpty())
        return false;
    const auto defaultPort = [](const QUrl &u) {
        return u.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 ? 443 : 80;
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

QUrl pageOnHost(const QString &baseURL, const QString &pathText)
{
    const QUrl base(baseURL, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        return {};
    QString path = pathText;
    std::optional<QString> query;
    std::optional<QString> fragment;
    // The fragment is split off before the query, because a '?' after '#' belongs to the fragment:
    // "tabs?x=1#y?z" gives path "tabs", query "x=1" and fragment "y?z".
    if (const qsizetype hash = path.indexOf(u'#'); hash >= 0) {
        fragment = path.mid(hash + 1);
        path.truncate(hash);
    }
    if (const qsizetype mark = path.indexOf(u'?'); mark >= 0) {
        query = path.mid(mark + 1);
        path.truncate(mark);
    }
    // Glued straight onto the host, "@other.host" or ".other.host" would name another host:
    // the text is always a path.
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    QUrl url = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    url.setPath(url.path() + path, QUrl::TolerantMode);
    if (query)
        url.setQuery(*query, QUrl::TolerantMode);
    if (fragment)
        url.setFragment(*fragment, QUrl::TolerantMode);
    // What is loaded is the URL's text: read back, it must still name the base's origin.
    const QUrl reread(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    // Either failure returns a default-constructed, invalid QUrl.
    if (!url.isValid() || !isSameOrigin(reread, base))
        return {};
    return url;
}

QString avServerURL()
{
    if (auto local = serviceOverride()) {
        // Only scheme and path change, so the override's host and port carry over; an override
        // with the path "/svc" ends in "/svc/janus".
        local->setScheme(local->scheme() == u"https"_s ? u"wss"_s : u"ws"_s);
        local->setPath(local->path() + u"/janus"_s);
        return local->toString();
    }
    return u"wss://rtc.zandoro.com/janus"_s;
}

QList<IceServer> avIceServers()
{
    if (const auto local = serviceOverride()) {
        const QString host = local->host();
        // An IPv6 host needs brackets before the port: "::1" gives "[::1]:3478".
        const QString at = u"%1:%2"_s.arg(host.contains(u':') ? u'[' + host + u']' : host).arg(kDevTurnPort);
        const QString user = u"zdr-dev"_s;
        const QString credential = u"zdr-dev-turn"_s;
        // The development list has no "turns" entry, so it holds three servers against four built
        // in; STUN entries carry empty credentials.
        return {{u"stun:"_s + at, {}, {}},
                {u"turn:"_s + at + u"?transport=udp"_s, user, credential},
                {u"turn:"_s + at + u"?transport=tcp"_s, user, credential}};
    }
    const QString user = u"zdr-pupil"_s;
    const QString credential = u"5ec5bb54de0943fd"_s;
    return {{u"stun:turn.zandoro.com:3478"_s, {}, {}},
            {u"turn:turn.zandoro.com:3478?transport=udp"_s, user, credential},
            {u"turn:turn.zandoro.com:3478?transport=tcp"_s, user, credential},
            {u"turns:turn.zandoro.com:443?transport=tcp"_s, user, credential}};
}

QString passwordResetHostURL() { return hostURL(u"https://www.zandoro.com"_s); }
QString updateFallbackURL() { return hostURL(u"https://www.zandoro.com"_s) + u'/'; }

QString loginPath() { return u"/api/passport/login"_s; }
QString logoutPath() { return u"/api/passport/logout"_s; }
QString practiceResultPath() { return u"/api/practice/result"_s; }
QString updateCheckPath() { return u"/client/version/"_s; }

QString connectInfoPath() { return u"/wb/tutor/"_s; }
QString classroomCachePath() { return u"/wb/tutor/whiteboard_cache"_s; }
QString classroomImageUploadPath() { return u"/wb/tutor/image_upload"_s; }
QString homeTabsPath() { return u"/wb/student/home_tabs"_s; }
QString knowledgeListPath() { return u"/wb/practice/knowledge_list"_s; }
QString knowledgeListV2Path() { return u"/wb/practice/knowledge_list_v2"_s; }
QString practiceDetailPath() { return u"/wb/practice/detail"_s; }
QString practiceSubmitPath() { return u"/wb/practice/submit"_s; }
QString practiceRecordListPath() { return u"/wb/practice/record_list"_s; }
QString practiceRecordDeletePath() { return u"/wb/practice/record_delete"_s; }

QString activityLogUploadPath() { return u"/stat/log/user_activity"_s; }
QString activityEventUploadPath() { return u"/stat/log/event"_s; }
QString crashReportUploadPath() { return u"/stat/log/crash"_s; }

} // namespace zdr::service
