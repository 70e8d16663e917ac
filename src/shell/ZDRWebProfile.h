#pragma once

class QWebEngineProfile;

// The one web profile of the application: a named profile whose storage (localStorage, cookies)
// and HTTP cache live in the application's own folders, so that a page's localStorage survives a
// restart and clearing the cache touches nothing else. It knows the "client" scheme and never loads
// page icons. Created on first use with the application object as parent; main thread only.
namespace ZDRWebProfile {

inline constexpr char kStorageName[] = "ZDRTutorMac";

QWebEngineProfile *shared();

} // namespace ZDRWebProfile
