#pragma once

#include <functional>

class QUrl;
class QWebEngineHttpRequest;
class QWebEnginePage;
class QWebEngineProfile;

// The one web profile of the application: off the record, so that the pages' storage (localStorage
// with the login token, cookies) and the HTTP cache live in memory only and no file keeps the token;
// clearing the cache touches nothing else. It knows the "client" scheme and never loads page icons.
// Created on first use with the application object as parent; main thread only.
namespace ZDRWebProfile {

QWebEngineProfile *shared();

// The HTTP client's cookies for a service URL, copied into the profile before its page loads (the
// pages need the login cookie too), and removed again at logout.
void copyServiceCookies(const QUrl &url);
void forgetServiceCookies();

// The login token goes to the service's own hosts only (zdr::service::isServiceURL), as the
// "Authorization" header and as the page's localStorage entry; every screen that shows a web page
// hands it over through these two, so that a link to another origin never carries it away.
//
// A request for `url`: with the stored token in the "Authorization" header when `withTokenHeader`
// is set and the URL is the service's, after copying the service's cookies for it into the profile
// (as cookies of that host alone).
//
// The web engine keeps a request's headers across every redirect of its navigation, to any host: a
// page host that loads such a request must refuse a redirect of it to another origin
// (mayFollowRedirect) and load the new address itself, without the header.
QWebEngineHttpRequest requestFor(const QUrl &url, bool withTokenHeader);
// Whether a main-frame redirect to `to` may go on while a request with the token header is loading.
bool mayFollowRedirect(const QUrl &to);
// Writes the stored token (the empty text when none is stored) into the localStorage of the page's
// current document, when that document is the service's. Pages of another origin, and documents
// without storage such as "about:blank", are left alone; the script itself checks the document's
// origin where it runs, so that a page that has moved on to another origin meanwhile gets nothing.
void handTokenToPage(QWebEnginePage *page);

// Whether a page bridge call ("client://" link) may act: only a navigation of the main frame, and
// only while the page's document is of an origin that `trusted` accepts and the page is not on its
// way to another (`leaving`: the main frame's last navigation the page let go ahead is to an
// address `trusted` refuses, and it has not finished loading). While it is on its way, the page's
// address is still the trusted one, and a redirect of the other origin's server to a bridge link
// would pass for a call of the trusted page. Anything else is logged and must be ignored (the
// navigation is refused all the same).
bool acceptsBridgeCall(const QUrl &link, bool isMainFrame, const QUrl &pageUrl, bool leaving,
                       const std::function<bool(const QUrl &)> &trusted);

} // namespace ZDRWebProfile
