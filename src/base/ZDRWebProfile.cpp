#include "base/ZDRWebProfile.h"

#include "base/ZDRClientScheme.h"
#include "base/ZDRPageBridge.h"
#include "base/ZDRWebEngine.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRLogManager.h"

#include "base/net/ZDRNetworkingManager.h"

#include <QCoreApplication>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPair>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

using namespace Qt::StringLiterals;

namespace ZDRWebProfile {

QWebEngineProfile *shared()
{
    static QPointer<QWebEngineProfile> profile;
    if (profile)
        return profile;
    ZDRWebEngine::preparePages();
    // Off the record: the pages' localStorage holds the login token, and a named profile would keep
    // it in files on disk (its database keeps old values even after they are removed). In memory it
    // ends with the logout's pages and with the process.
    profile = new QWebEngineProfile(QCoreApplication::instance());
    // Page icons are never shown, and fetching them makes pages reach for hosts they did not name.
    profile->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    ZDRClientScheme::installHandler(profile);
    // No HTTP cache, so "清除缓存" has nothing of the engine's to clear. Qt WebEngine 6.4's
    // clearHttpCache() has no completion signal, and after it the first navigation of a page started
    // soon after the last pages went away (a logout, then a new sign-in's home) can wait for good
    // without sending its request: the pupil would sit before a blank home.
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    return profile;
}

namespace {
QList<QPair<QNetworkCookie, QUrl>> &copiedCookies()
{
    static QList<QPair<QNetworkCookie, QUrl>> cookies;
    return cookies;
}
constexpr qsizetype kMaxCopiedCookies = 256;
} // namespace

void copyServiceCookies(const QUrl &url)
{
    QNetworkCookieJar *jar = ZDRNetworkingManager::ZDRNetManagerInstance()->cookieJar();
    if (!jar)
        return;
    QWebEngineCookieStore *store = shared()->cookieStore();
    const QUrl origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    for (QNetworkCookie cookie : jar->cookiesForUrl(url)) {
        // The HTTP client's copy may cover the service's parent domain; the pages' copy is a cookie
        // of this host alone, so that no page of a neighbouring host ever receives it.
        cookie.setDomain(QString());
        store->setCookie(cookie, origin);
        if (copiedCookies().size() < kMaxCopiedCookies)
            copiedCookies().append({cookie, origin});
    }
}

void forgetServiceCookies()
{
    QWebEngineCookieStore *store = shared()->cookieStore();
    for (const auto &[cookie, origin] : std::as_const(copiedCookies()))
        store->deleteCookie(cookie, origin);
    copiedCookies().clear();
}

QWebEngineHttpRequest requestFor(const QUrl &url, bool withTokenHeader)
{
    QWebEngineHttpRequest request(url);
    if (!zdr::service::isServiceURL(url))
        return request;
    const QString token = ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken();
    if (withTokenHeader && !token.isEmpty())
        request.setHeader("Authorization", token.toUtf8());
    // The service's session cookie lives in the HTTP client's jar; its pages need it as well.
    copyServiceCookies(url);
    return request;
}

bool mayFollowRedirect(const QUrl &to)
{
    return zdr::service::isServiceURL(to);
}

namespace {
// The origin as a document's location.origin spells it: the scheme, the host and a port other
// than the scheme's default.
QString originText(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == "https"_L1 ? 443 : 80;
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(u':'))
        host = u'[' + host + u']';
    QString text = scheme + "://"_L1 + host;
    if (url.port(defaultPort) != defaultPort)
        text += u':' + QString::number(url.port());
    return text;
}
} // namespace

void handTokenToPage(QWebEnginePage *page)
{
    if (!page || !zdr::service::isServiceURL(page->url()))
        return;
    // The page may have gone on to another document by the time the script runs. The check runs in
    // the application's own script world, where the page's scripts cannot change what it sees;
    // localStorage is the origin's, whichever world writes it.
    const QString script = "if (location.origin === '"_L1
                           + ZDRPageBridge::escapeForSingleQuotedString(originText(page->url())) + "') "_L1
                           + ZDRPageBridge::tokenScript(ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken());
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

bool acceptsBridgeCall(const QUrl &link, bool isMainFrame, const QUrl &pageUrl, bool leaving,
                       const std::function<bool(const QUrl &)> &trusted)
{
    if (isMainFrame && !leaving && trusted && trusted(pageUrl))
        return true;
    const QString why = !isMainFrame ? u"it came from a frame"_s
                        : leaving    ? u"the page is on its way to another origin"_s
                                     : u"the page is not the service's"_s;
    // The call's name only, never its parameters; cut short, since the page chose it.
    writeLogToDisk(u"page bridge call \"%1\" ignored: %2"_s.arg(link.host().left(64), why));
    return false;
}

} // namespace ZDRWebProfile
