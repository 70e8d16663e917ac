#pragma once

// The built-in settings of the service: the base URL of each host role, the endpoint paths and the
// other service URLs. Base URLs carry no trailing "/"; paths begin with "/".
//
// Development and tests: the environment variable ZDR_SERVICE_URL (for example
// http://127.0.0.1:8765) points every host role and every service URL at one local service. Plain
// http is accepted only for a loopback host; any other value is ignored (and logged once), so the
// built-in https hosts are used.

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace zdr::service {

// The override of ZDR_SERVICE_URL when it is acceptable; read at every call.
std::optional<QUrl> serviceOverride();
// Whether a value of ZDR_SERVICE_URL would be accepted (https anywhere, http on loopback only).
bool isAcceptableOverride(const QUrl &url);

// Host roles.
QString apiHostURL(); // "api", the default role
QString staticHostURL(); // "stat"
QString searchHostURL(); // "se"
QString whiteboardHostURL(); // "wb"
QString liveHostURL(); // "live"
QList<QUrl> serviceHostURLs(); // the five above
// The scheme, host and port of the URL are one of the service's own (the token may go there).
bool isServiceURL(const QUrl &url);
// Both URLs have the same scheme, host and port (the web's origin; a missing port is the scheme's
// default). URLs without a host have no origin and match nothing.
bool isSameOrigin(const QUrl &a, const QUrl &b);
// The page `pathText` (a path with an optional query and fragment, as the service's tab list and
// links give it) on the scheme, host and port of `baseURL`, after the base URL's own path. Whatever
// the text holds ("@other.host", "//other.host", "\\other.host"), the page stays on that origin;
// an invalid URL when it cannot be written as such a page.
QUrl pageOnHost(const QString &baseURL, const QString &pathText);

// The lesson's audio/video server: the WebSocket address of its signalling. With ZDR_SERVICE_URL
// it is that service's path "/janus" ("ws://127.0.0.1:8765/janus"; wss for an https override).
QString avServerURL();

// One ICE server of the lesson's audio/video connections: a STUN or TURN URL as WebRTC writes them
// ("stun:host:port", "turn:host:port?transport=udp", "turn:host:port?transport=tcp",
// "turns:host:port?transport=tcp") and, for TURN, its long-term credentials. The credential is a
// secret: it is handed to the engine and never written to a log.
struct IceServer
{
    QString url;
    QString username;
    QString credential;
    bool operator==(const IceServer &) const = default;
};
// The development service's TURN server listens on this port of its host, over UDP and TCP.
inline constexpr quint16 kDevTurnPort = 3478;
// The ICE servers of every publisher and subscriber connection: the service's STUN and TURN servers
// (TURN over UDP, over TCP, and over TLS on port 443 for networks that let only that out). With
// ZDR_SERVICE_URL they are the development service's, on that URL's host (port kDevTurnPort), with
// its development credentials.
QList<IceServer> avIceServers();

// Other service URLs.
QString passwordResetHostURL(); // the page "%1/answer/reset_pwd/" is opened in the browser
QString updateFallbackURL(); // the service's home page

// Endpoint paths, on the "api" host (in no routing list).
QString loginPath();
QString logoutPath();
QString practiceResultPath();
// The update check builds whiteboardHostURL + updateCheckPath + "mac/<version>/<ua version>/update/".
QString updateCheckPath();

// Endpoint paths on the "wb" host (entries of the routing list whiteboardPortArray).
QString connectInfoPath();
QString classroomCachePath();
QString classroomImageUploadPath();
QString homeTabsPath();
QString knowledgeListPath();
QString knowledgeListV2Path();
QString practiceDetailPath();
QString practiceSubmitPath();
QString practiceRecordListPath();
QString practiceRecordDeletePath();

// Endpoint paths on the "stat" host (entries of the routing list staticPortArray).
QString activityLogUploadPath();
QString activityEventUploadPath();
QString crashReportUploadPath();

} // namespace zdr::service
