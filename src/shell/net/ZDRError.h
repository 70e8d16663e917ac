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

// An error as the system hands it around: a domain, a code and the user-facing message under
// "ZDRNetworkMessageKey". Readers test the domain before they trust the code.
struct ZDRError
{
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;

    QString message() const;
    bool isApiError() const;

    // No error for status 0 (success); an API error with the table's message for any other.
    static std::optional<ZDRError> zdr_errorWithStatus(qint64 status);
    // An API error for a status other than 0.
    static ZDRError apiError(qint64 status);
    static ZDRError transport(qint64 code, const QString &message);
    // The table's message for a status, "Zandoro网络错误未定义" when the table has none.
    static QString messageForStatus(qint64 status);
};

Q_DECLARE_METATYPE(ZDRError)
