#pragma once

// One connection manager per host role: a base URL (or none), a request time-out, default header
// values, form encoding of parameters, and a JSON reply parser with a set of accepted content
// types. Every manager shares the one QNetworkAccessManager (and so the one cookie jar) of the HTTP
// API client. Lives on the main thread; every callback runs there.

#include "base/net/ZDRError.h"
#include "base/net/ZDRNetTask.h"

#include <QByteArray>
#include <QHash>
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
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// What one reply may cost: its size, checked as the bytes arrive (the transfer is aborted beyond
// it), and its whole time from the start of the request, counted besides the manager's silence
// time-out (which only counts time without data, so a reply that trickles a byte now and then
// would otherwise never end).
struct ZDRReplyBudget
{
    static constexpr qint64 kDefaultMaxBytes = 2LL * 1024 * 1024;
    static constexpr int kDefaultDeadlineMs = 60000;
    qint64 maxBytes = kDefaultMaxBytes; // bytes of the body as received
    int deadlineMs = kDefaultDeadlineMs; // 0: no deadline
};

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

    // Downloads to a file stop (and leave nothing behind) beyond this size or this time.
    static constexpr qint64 kMaxDownloadBytes = 1024LL * 1024 * 1024;
    static constexpr int kDownloadDeadlineMs = 30 * 60 * 1000;
    static constexpr int kDefaultTimeoutMs = 40000;
    // Replies above this size are parsed on a worker thread and handed back with a queued call,
    // so that a large (but allowed) reply does not hold up the window for longer than a frame.
    static constexpr qint64 kParseOnWorkerBytes = 64 * 1024;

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
    // The budget of each reply, by the request's URL (by default ZDRReplyBudget's defaults for
    // every URL). Downloads to a file keep their own size bound and deadline.
    void setReplyBudgetPolicy(std::function<ZDRReplyBudget(const QUrl &)> policy)
    {
        m_budgetPolicy = std::move(policy);
    }
    ZDRReplyBudget replyBudget(const QUrl &url) const;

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
    // Owns the reply through a new task, watches its size and deadline, checks its redirects.
    ZDRNetTask *start(QNetworkReply *reply, const QByteArray &method, QObject *context, Guard *guard,
                      const ZDRReplyBudget &budget);
    using Deliver = std::function<void(const QJsonValue &, const std::optional<ZDRError> &)>;
    // Checks the reply and hands the parsed value (or the error) to `deliver`; a large body is
    // parsed on a worker thread and `deliver` runs from a queued call, unless the task ended.
    void finishJson(ZDRNetTask *task, QNetworkReply *reply, Deliver deliver);
    // When the reply ends, hands its value to `success` or its error to `failure`, unless the task
    // was cancelled or the caller's context went first.
    void deliverWhenFinished(ZDRNetTask *task, QNetworkReply *reply, const Guard &guard, Success success,
                             Failure failure);
    std::optional<ZDRError> transportError(ZDRNetTask *task, QNetworkReply *reply) const;
    void refuseLater(QObject *context, Failure failure, const QString &why);

    QNetworkAccessManager *m_network;
    QUrl m_baseURL;
    int m_timeoutMs = kDefaultTimeoutMs;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QStringList m_acceptable;
    std::function<bool(const QUrl &)> m_authPolicy;
    std::function<ZDRReplyBudget(const QUrl &)> m_budgetPolicy;
    QList<QPointer<ZDRNetTask>> m_running;
};
