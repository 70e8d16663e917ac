#pragma once

// One connection manager per host role: a base URL (or none), a request time-out, default header
// values, form encoding of parameters, and a JSON reply parser with a set of accepted content
// types. Every manager shares the one QNetworkAccessManager (and so the one cookie jar) of the HTTP
// API client. Lives on the main thread; every callback runs there.

#include "shell/net/ZDRError.h"
#include "shell/net/ZDRNetTask.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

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

// A file part of a multipart body.
struct ZDRMultipartFile
{
    QByteArray data;
    QString name; // the part (field) name
    QString fileName;
    QString mimeType;
};

class ZDRConnectionManager : public QObject
{
    Q_OBJECT
public:
    // reply: the JSON object or array at the top of the body (never empty: an empty body fails).
    using Success = std::function<void(ZDRNetTask *task, const QJsonValue &reply)>;
    using Failure = std::function<void(ZDRNetTask *task, const ZDRError &error)>;
    using DataSuccess = std::function<void(ZDRNetTask *task, const QByteArray &data)>;
    // A fraction from 0 to 1.
    using Progress = std::function<void(double fraction)>;
    // Always called once unless cancelled: exactly one of reply and error holds a value.
    using Completion = std::function<void(ZDRNetTask *task, const QJsonValue &reply,
                                          const std::optional<ZDRError> &error)>;
    using DownloadCompletion = std::function<void(ZDRNetTask *task, const QString &filePath,
                                                  const std::optional<ZDRError> &error)>;

    // Replies larger than this fail rather than being held in memory.
    static constexpr qint64 kMaxReplyBytes = 32LL * 1024 * 1024;
    // Downloads to a file stop (and leave nothing behind) beyond this size.
    static constexpr qint64 kMaxDownloadBytes = 1024LL * 1024 * 1024;
    static constexpr int kDefaultTimeoutMs = 40000;

    ZDRConnectionManager(QNetworkAccessManager *network, const QUrl &baseURL, QObject *parent = nullptr);
    ~ZDRConnectionManager() override;

    QUrl baseURL() const { return m_baseURL; }
    QNetworkAccessManager *networkAccessManager() const { return m_network; }

    // 0: no time-out of our own.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    int timeoutMs() const { return m_timeoutMs; }

    void setDefaultHeader(const QByteArray &name, const QByteArray &value);
    void removeDefaultHeader(const QByteArray &name);
    std::optional<QByteArray> defaultHeader(const QByteArray &name) const;

    // MIME types without parameters, compared case-insensitively.
    void setAcceptableContentTypes(const QStringList &types);
    QStringList acceptableContentTypes() const { return m_acceptable; }

    // "Authorization" goes only to URLs this accepts (by default none).
    void setAuthorizationPolicy(std::function<bool(const QUrl &)> policy) { m_authPolicy = std::move(policy); }

    // A relative path resolves against the base URL as a directory; an absolute URL stays as it is.
    QUrl resolveURL(const QString &urlString) const;
    // application/x-www-form-urlencoded text of flat parameters, keys in order.
    static QByteArray formEncode(const QVariantMap &params);

    // GET and DELETE put the parameters in the query, POST and PUT in a form body.
    // The callbacks run only while context lives (when one is given); its end cancels the transfer.
    QPointer<ZDRNetTask> dataTask(const QByteArray &method, const QString &url, const QVariantMap &params,
                                  QObject *context, Success success, Failure failure,
                                  Progress uploadProgress = {}, Progress downloadProgress = {});
    // Multipart POST: the parameters first as text fields, then the files in order. Part and file
    // names are escaped for the header; a name holding CR or LF is refused (failure, nothing sent,
    // nullptr returned). Upload progress ends at exactly 1.
    QPointer<ZDRNetTask> multipartPost(const QString &url, const QVariantMap &params,
                                       const QList<ZDRMultipartFile> &files, QObject *context,
                                       Progress uploadProgress, Success success, Failure failure);
    // GET whose body is handed over unparsed (still bounded, still checked for its HTTP status).
    QPointer<ZDRNetTask> dataGet(const QString &url, QObject *context, Progress downloadProgress,
                                 DataSuccess success, Failure failure);
    // Streams the body into destinationPath, replacing it atomically only when the whole body
    // arrived with a 2xx status. An empty destination is refused.
    QPointer<ZDRNetTask> download(const QString &url, const QString &destinationPath, QObject *context,
                                  Progress progress, DownloadCompletion completion);
    // A request for `url` as every transfer of this manager makes it: redirects are checked one by
    // one, the transfer time-out and the default headers are set, "Authorization" only where the
    // authorisation policy allows it.
    QNetworkRequest makeRequest(const QUrl &url) const;
    // Sends a prepared request (its headers as given, plus "User-Agent" when it has none) and
    // parses the reply as JSON. Its redirects are checked like those of every other transfer,
    // whatever the request asked for.
    QPointer<ZDRNetTask> send(QNetworkRequest request, const QByteArray &method, const QByteArray &body,
                              QObject *context, Completion completion);

    // Checks a reply body against its content type and parses it: an object or array, or the error
    // (unaccepted type, empty body, bad JSON). Pure, for the transfers and for fuzzing.
    static std::optional<ZDRError> parseReplyBody(const QByteArray &contentType, const QByteArray &body,
                                                  const QStringList &acceptableTypes, QJsonValue *value);

    // Aborts every transfer still running on this manager; none of their callbacks run.
    void cancelAll();

private:
    struct Guard
    {
        QPointer<QObject> context;
        bool hasContext = false;
        bool alive() const { return !hasContext || context; }
    };
    ZDRNetTask *start(QNetworkReply *reply, const QByteArray &method, QObject *context, Guard *guard);
    // Checks status, size, content type and JSON; returns the value or the error.
    std::optional<ZDRError> checkReply(ZDRNetTask *task, QNetworkReply *reply, QJsonValue *value) const;
    std::optional<ZDRError> transportError(ZDRNetTask *task, QNetworkReply *reply) const;
    void refuseLater(QObject *context, Failure failure, const QString &why);

    QNetworkAccessManager *m_network;
    QUrl m_baseURL;
    int m_timeoutMs = kDefaultTimeoutMs;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QStringList m_acceptable;
    std::function<bool(const QUrl &)> m_authPolicy;
    QList<QPointer<ZDRNetTask>> m_running;
};
