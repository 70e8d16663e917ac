#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

// The domain of errors that carry a status of the service; only these have a trustworthy code.
inline constexpr char kZDRNetworkErrorDomain[] = "ZDRNetworkErrorDomain";
// Transport failures (no reply, an empty reply, a reply that is not JSON); never the API domain.
inline constexpr char kZDRTransportErrorDomain[] = "ZDRTransportErrorDomain";
inline constexpr char kZDRNetworkMessageKey[] = "ZDRNetworkMessageKey";

// Codes of errors in kZDRTransportErrorDomain that the client makes itself; failures of the
// transfer keep the code of QNetworkReply::NetworkError (all below 1000).
enum ZDRTransportErrorCode : qint64 {
    kZDRTransportHTTPStatus = 1001, // userInfo "ZDRHTTPStatusKey": the status
    kZDRTransportContentType = 1002, // userInfo "ZDRContentTypeKey": what the reply said
    kZDRTransportBadJSON = 1003,
    kZDRTransportEmptyReply = 1004,
    kZDRTransportTooLarge = 1005,
    kZDRTransportRefused = 1006, // the request was not sent (a bad part name, no destination)
    kZDRTransportFile = 1007, // a download could not be written
    kZDRTransportBadEnvelope = 1008,
    kZDRTransportTimedOut = 1009,
};
inline constexpr char kZDRHTTPStatusKey[] = "ZDRHTTPStatusKey";
inline constexpr char kZDRContentTypeKey[] = "ZDRContentTypeKey";
// What the pupil is told when the service answered but its answer is of no use (a 5xx, an HTML
// page, broken or oversized JSON): the service failed, the network did not.
inline constexpr char16_t kZDRServiceFailureText[] = u"服务器异常";

// An error as the system hands it around: a domain, a code and the user-facing message under
// "ZDRNetworkMessageKey". Readers test the domain before they trust the code.
struct ZDRError
{
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;

    QString message() const;
    bool isApiError() const;
    // The service answered, but not with a usable reply: an HTTP status outside 2xx, a content
    // type it never sends, an empty, broken, oversized or misshapen body. Not a status of the
    // service (those are API errors) and not a network fault (no answer, a time-out).
    bool isServiceFailure() const;

    // No error for status 0 (success); an API error with the table's message for any other.
    static std::optional<ZDRError> zdr_errorWithStatus(qint64 status);
    // An API error for a status other than 0.
    static ZDRError apiError(qint64 status);
    static ZDRError transport(qint64 code, const QString &message);
    // The table's message for a status, "Zandoro网络错误未定义" when the table has none.
    static QString messageForStatus(qint64 status);
};

Q_DECLARE_METATYPE(ZDRError)
