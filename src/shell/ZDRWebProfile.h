#pragma once

class QUrl;
class QWebEngineProfile;

// The one web profile of the application: a named profile whose storage (localStorage, cookies)
// and HTTP cache live in the application's own folders, so that a page's localStorage survives a
// restart and clearing the cache touches nothing else. It knows the "client" scheme and never loads
// page icons. Created on first use with the application object as parent; main thread only.
namespace ZDRWebProfile {

inline constexpr char kStorageName[] = "ZDRTutorMac";

QWebEngineProfile *shared();

// The HTTP client's cookies for a service URL, copied into the profile before its page loads (the
// pages need the login cookie too), and removed again at logout.
void copyServiceCookies(const QUrl &url);
void forgetServiceCookies();

} // namespace ZDRWebProfile
