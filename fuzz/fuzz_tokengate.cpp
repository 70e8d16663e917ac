// The gate that decides which URLs get the login token: the HTTP client's "Authorization" header
// (and the redirects it follows with it), the web pages' header, cookie and localStorage (all of
// them behind zdr::service::isServiceURL), and the tab pages built on the "wb" host.
//
// Property: whenever the gate lets the token go, the URL as it is written out on the wire names
// one of the service's own origins, read by the web's rules rather than by QUrl's (the authority
// ends at "/", "\", "?" or "#"; the host follows the last "@"). A tab page never leaves the "wb"
// host.
//
// Input: one byte that picks the built-in https hosts or a local http service, then URL text.
#include "base/ZDRPageBridge.h"
#include "base/net/ZDRConnectionManager.h"
#include "base/net/ZDRServiceConfig.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

struct Origin
{
    QByteArray scheme;
    QByteArray host;
    int port = -1;
    bool operator==(const Origin &o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

// An independent reading of an absolute URL's origin, as a browser reads a special-scheme URL.
std::optional<Origin> originOf(const QByteArray &text)
{
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0)
        return std::nullopt;
    Origin o;
    o.scheme = text.left(colon).toLower();
    qsizetype at = colon + 1;
    while (at < text.size() && (text.at(at) == '/' || text.at(at) == '\\'))
        ++at;
    qsizetype end = at;
    while (end < text.size() && !QByteArrayView("/\\?#").contains(text.at(end)))
        ++end;
    QByteArray authority = text.mid(at, end - at);
    if (const qsizetype user = authority.lastIndexOf('@'); user >= 0)
        authority = authority.mid(user + 1);
    QByteArray portText;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return std::nullopt;
        o.host = authority.left(close + 1);
        portText = authority.mid(close + 1);
        if (!portText.isEmpty() && !portText.startsWith(':'))
            return std::nullopt;
        portText = portText.mid(1);
    } else if (const qsizetype c = authority.lastIndexOf(':'); c >= 0) {
        o.host = authority.left(c);
        portText = authority.mid(c + 1);
    } else {
        o.host = authority;
    }
    o.host = o.host.toLower();
    const int defaultPort = o.scheme == "https" ? 443 : 80;
    if (portText.isEmpty()) {
        o.port = defaultPort;
    } else {
        bool ok = false;
        o.port = portText.toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return o;
}

bool isServiceOrigin(const QByteArray &wireText)
{
    const auto origin = originOf(wireText);
    if (!origin)
        return false;
    for (const QUrl &host : zdr::service::serviceHostURLs())
        if (originOf(host.toEncoded()) == origin)
            return true;
    return false;
}

void check(const QUrl &url, ZDRConnectionManager &manager)
{
    const bool gate = zdr::service::isServiceURL(url);
    if (gate && !isServiceOrigin(url.toEncoded()))
        std::abort();
    // The HTTP client's requests carry the header exactly where the gate says.
    const QNetworkRequest request = manager.makeRequest(url);
    if (request.hasRawHeader("Authorization") != gate)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 1)
        qputenv("ZDR_SERVICE_URL", "http://127.0.0.1:8765");
    else
        qunsetenv("ZDR_SERVICE_URL");
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    static QNetworkAccessManager network;
    ZDRConnectionManager manager(&network, QUrl(zdr::service::apiHostURL()));
    manager.setDefaultHeader("Authorization", "token");
    manager.setAuthorizationPolicy([](const QUrl &url) { return zdr::service::isServiceURL(url); });

    // As a page host is asked to load it (percent-decoded first), as the HTTP client is given it,
    // and as a redirect's Location resolves against a service page.
    check(QUrl(text, QUrl::TolerantMode), manager);
    check(QUrl(text, QUrl::StrictMode), manager);
    if (const auto decoded = ZDRPageBridge::URLDecodedString(text))
        check(QUrl(*decoded, QUrl::TolerantMode), manager);
    check(QUrl(zdr::service::whiteboardHostURL() + QStringLiteral("/page")).resolved(QUrl(text)), manager);

    // A tab's path stays on the "wb" host, whatever it holds.
    const QUrl tab = zdr::service::pageOnHost(zdr::service::whiteboardHostURL(), text);
    if (tab.isValid()) {
        const auto origin = originOf(tab.toEncoded());
        if (!origin || !(*origin == *originOf(QUrl(zdr::service::whiteboardHostURL()).toEncoded())))
            std::abort();
    }
    return 0;
}
