#pragma once

// The link format through which the service's web pages call the system, and the script that hands
// a page the login token. Pure functions on text: every screen that hosts such pages (the web page
// host, the answering screen) decides on its own hosts with them.

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

// One call of a page: the link's host names it, the JSON after "param=" carries its parameters.
struct ZDRBridgeCall
{
    QString name;
    // Absent when the link has no "param=", the text is not percent-decodable UTF-8 or not a JSON
    // object; the screen then treats each key it expects as absent.
    std::optional<QJsonObject> params;
};

class ZDRPageBridge
{
public:
    // Links longer than this are still bridge calls (the navigation is cancelled) but carry no
    // parameters: no page of the service sends anything near it.
    static constexpr qsizetype kMaxLinkChars = 256 * 1024;

    // True when the absolute URL text begins with "client://"; such a navigation is never loaded.
    static bool isBridgeLink(const QString &absoluteUrlText);

    // The call of a navigation to `url`, or nullopt when it is no bridge link (load it normally).
    static std::optional<ZDRBridgeCall> bridgeCall(const QUrl &url);

    // Strict percent decoding as UTF-8: nullopt when a '%' is not followed by two hex digits or the
    // bytes are not valid UTF-8 ("+" stays "+").
    static std::optional<QString> URLDecodedString(const QString &text);

    // The JSON object of the first "param=" in the already decoded link text, up to the first
    // white-space character; nullopt when there is none or it is not a JSON object.
    static std::optional<QJsonObject> parseUrlParams(const QString &decodedUrlText);

    // The script that stores `token` in the page's localStorage under "Authorization"; an empty token
    // stores the empty text. The token is escaped for a single-quoted JavaScript string.
    static QString tokenScript(const QString &token);

    // `text` as the content of a single-quoted JavaScript string literal.
    static QString escapeForSingleQuotedString(const QString &text);
};
