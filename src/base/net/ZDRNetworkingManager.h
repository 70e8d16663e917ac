#pragma once

// The one HTTP API client. Every request to the service goes through it: it picks the connection
// manager of the request's host role (a plain substring test of the URL against the routing
// lists), adds the default parameters "install_id", "version" and "platform" where the caller gave
// none, and sends "User-Agent" and "Authorization" (the stored token, or an empty value; never to
// a host other than the service's own). It watches reachability, posts "NC_NetWork_Changed" and
// calls its one delegate.
//
// Use it on the main thread. Callbacks run on the main thread, only while their context object
// lives (the end of the context cancels the transfer). A cancelled task calls nothing.
//
// Failures carry a ZDRError: kZDRTransportErrorDomain for the transfer (including an empty reply,
// which never reaches success), kZDRNetworkErrorDomain for a status of the service (reactive forms).

#include "platform/Reachability.h"
#include "base/net/ZDRConnectionManager.h"
#include "base/net/ZDRError.h"
#include "base/net/ZDRNetManagerDelegate.h"
#include "base/net/ZDRNetTask.h"
#include "base/net/ZDRSignal.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkCookieJar;
class QNetworkRequest;

inline constexpr char kNCNetWorkChanged[] = "NC_NetWork_Changed";

class ZDRNetworkingManager : public QObject
{
    Q_OBJECT
public:
    using Success = ZDRConnectionManager::Success;
    using Failure = ZDRConnectionManager::Failure;
    using DataSuccess = ZDRConnectionManager::DataSuccess;
    using Progress = ZDRConnectionManager::Progress;
    using DownloadCompletion = ZDRConnectionManager::DownloadCompletion;
    using Completion = ZDRConnectionManager::Completion;
    // The raw request's completion: exactly one of reply and error holds a value.
    using RawCompletion = std::function<void(const QJsonValue &reply, const std::optional<ZDRError> &error)>;

    // The shared client, created on first use (once, whichever thread asks first) and kept until the
    // application object goes (see the .cpp for why not longer).
    static ZDRNetworkingManager *ZDRNetManagerInstance();
    // Tests: installs a client (for example one on a fake reachability); nullptr drops the current
    // one so that the next ZDRNetManagerInstance() makes a new one.
    static void setInstanceForTesting(std::unique_ptr<ZDRNetworkingManager> instance);

    // The client on the given reachability monitor (the system's when nullptr). It starts
    // monitoring at once; the first status arrives later, from the event loop.
    explicit ZDRNetworkingManager(std::unique_ptr<platform::Reachability> reachability = nullptr,
                                  QObject *parent = nullptr);
    ~ZDRNetworkingManager() override;

    // ---- Hosts, routing and headers

    // The manager for a URL (relative path or absolute URL), by the routing lists; sets its
    // "Authorization" default to the stored token ("" without one).
    ZDRConnectionManager *chooseSuitableManager(const QString &url);
    // Readies the requests to these URLs (paths or absolute URLs, as get() takes them) before they
    // are made: opens a connection for each to its host, which the access manager keeps for the
    // request (a TCP connection, and for https its TLS handshake; nothing is sent over it), and
    // has the stored token read. URLs that name no host of the service are passed over. The
    // first request's own set-up (the access manager's thread, the proxy look-up) is done with it.
    void connectAhead(const QStringList &urls);
    // A copy with "install_id", "version" and "platform" ("mac") added where absent.
    QVariantMap validatedParameters(const QVariantMap &parameters = {}) const;
    QString constructUserAgent() const;
    QString constructUserAgentForWebView(const QString &suffix) const;
    static QVariantMap paramsBody();
    // A new manager with the host settings, appended to localManagers().
    ZDRConnectionManager *createManagerWithHost(const QString &baseURL);
    void cancelAllHTTPOperations();

    const QList<ZDRConnectionManager *> &localManagers() const { return m_localManagers; }
    ZDRConnectionManager *commonManager() const { return m_commonManager; }
    ZDRConnectionManager *staticManager() const { return m_staticManager; }
    ZDRConnectionManager *searchManager() const { return m_searchManager; }
    ZDRConnectionManager *whiteboardManager() const { return m_whiteboardManager; }
    ZDRConnectionManager *liveManager() const { return m_liveManager; }
    ZDRConnectionManager *debugManager();
    const QStringList &staticPortArray();
    const QStringList &whiteboardPortArray();

    // The one access manager behind every connection manager, and its cookie jar (the session
    // cookie the login manager copies to every host lives there).
    QNetworkAccessManager *networkAccessManager() const { return m_network; }
    QNetworkCookieJar *cookieJar() const;

    // The budget of a reply (its size bound and overall deadline) by the endpoint its URL's path
    // holds (the longest endpoint path that matches); ZDRReplyBudget's defaults for other URLs.
    static ZDRReplyBudget replyBudgetFor(const QUrl &url);
    // Tests: the budget of every reply sent from now on, by every manager; {} restores the table.
    void setReplyBudgetPolicy(std::function<ZDRReplyBudget(const QUrl &)> policy) { m_budgetPolicy = std::move(policy); }

    // ---- Requests. The URL is a path relative to the chosen host, or an absolute URL.

    QPointer<ZDRNetTask> get(const QString &url, const QVariantMap &parameters, QObject *context,
                             Success success = {}, Failure failure = {});
    QPointer<ZDRNetTask> post(const QString &url, const QVariantMap &parameters, QObject *context,
                              Success success = {}, Failure failure = {});
    QPointer<ZDRNetTask> put(const QString &url, const QVariantMap &parameters, QObject *context,
                             Success success = {}, Failure failure = {});
    QPointer<ZDRNetTask> deleted(const QString &url, const QVariantMap &parameters, QObject *context,
                                 Success success = {}, Failure failure = {});

    // Multipart POST: parameters first, then the image/log part (when not empty; part name from
    // "image_names" or fileName, MIME "image/jpeg") and the recording (when not empty; part name
    // from the first piece of "audios" or recorderName, MIME "amr"). With neither data nor
    // recording it is a plain form POST. A null URL sends nothing and returns nullptr.
    QPointer<ZDRNetTask> postWithFile(const QString &url, const QVariantMap &parameters,
                                      const std::optional<QByteArray> &imageOrLogData, const QString &fileName,
                                      const std::optional<QByteArray> &recorder, const QString &recorderName,
                                      QObject *context, Progress progress, Success success, Failure failure);
    QPointer<ZDRNetTask> uploadImage(const QString &url, const QVariantMap &parameters, const QByteArray &imageData,
                                     const QString &imageName, QObject *context, Success success, Failure failure);
    QPointer<ZDRNetTask> uploadUserActiviteLog(const QVariantMap &parameters, const QByteArray &fileData,
                                               QObject *context, Success success, Failure failure,
                                               Progress progress = {});
    // One part per entry, in the given order (name = file name = the key).
    QPointer<ZDRNetTask> postImageDataWithURL(const QString &url, const QVariantMap &parameters,
                                              const QList<QPair<QString, QByteArray>> &dataInfo, QObject *context,
                                              Progress progress, Success success, Failure failure);
    // POST that checks the array envelope: success with the reply (a status object alone gets its
    // "msg" appended); a status other than 0 fails with that API error, a reply that is not a
    // non-empty array with kZDRTransportBadEnvelope.
    QPointer<ZDRNetTask> zdrPost(const QString &url, const QVariantMap &parameters, QObject *context,
                                 Success success = {}, Failure failure = {});
    // Nothing happens (nullptr) for a URL of 4 characters or fewer; "http://" becomes "https://".
    // The file is written atomically; an empty destination is refused through the completion.
    QPointer<ZDRNetTask> downloadFileWithUrl(const QString &url, Progress progress, const QString &destination,
                                             QObject *context, DownloadCompletion completion);
    void downloadImageWithUrl(const QString &url, QObject *context, DataSuccess success, Failure failure,
                              Progress progress = {});

    // The JSON-body request for a path: the manager's base URL text followed directly by the path.
    std::unique_ptr<QNetworkRequest> configJSONBody(const QString &jsonText, const QString &path,
                                                    const QByteArray &method, ZDRConnectionManager *manager);
    QPointer<ZDRNetTask> postForJSONBody(const QString &jsonText, const QString &path, QObject *context,
                                         Completion completion);
    // A request without a host role: no "Authorization", the platform's default time-out.
    QPointer<ZDRNetTask> requestWithMethod(const QByteArray &method, const QString &urlString,
                                           const QVariantMap &parameters, QObject *context, RawCompletion completion);

    // ---- Reactive forms: one value ("data" of the envelope; see below), then completion; or an
    // error (an API error for a status other than 0). Lazy, shared, delivered asynchronously on
    // the main thread; the last subscriber leaving cancels the request. A value is
    // QJsonValue::Undefined when the reply carries none.
    ZDRSignal<QJsonValue> signalGET(const QString &url, const QVariantMap &parameters = {});
    ZDRSignal<QJsonValue> signalPOST(const QString &url, const QVariantMap &parameters = {});
    ZDRSignal<QJsonValue> signalPUT(const QString &url, const QVariantMap &parameters = {});

    // What a reactive form makes of a reply: the API error of a status other than 0, or the value.
    // The status is "meta"."status" of the envelope (the reply, or an array's first element), or
    // the first element's "status" for an array without "meta"; absent counts as 0.
    struct EnvelopeResult
    {
        std::optional<ZDRError> error;
        QJsonValue value = QJsonValue(QJsonValue::Undefined);
    };
    static EnvelopeResult unpackEnvelope(const QJsonValue &reply, bool fromPost);

    // ---- Reachability: -1 not determined, 0 not reachable, 1 wide-area, 2 Wi-Fi or local.
    int reachabilityStatus() const;
    bool usingWiFi() const;
    bool usingWWAN() const;
    bool canConnect() const;
    platform::Reachability *reachability() const { return m_reachability.get(); }
    // The status values, starting with the current one.
    ZDRSignal<qint64> signalNetworkReachabilityStatus();
    ZDRSignal<bool> signalNetworkConnection();

    // The one delegate, held weakly; it must also derive from ZDRNetManagerDelegate to be called.
    QObject *delegate() const { return m_delegate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    int currentNetObserver() const { return m_currentNetObserver; }
    void setCurrentNetObserver(int value) { m_currentNetObserver = value; }

signals:
    void reachabilityStatusChanged(int status);

private:
    enum class Method { Get, Post, Put };
    void networkReachablityObserver();
    void networkRechablityChanged(int status);
    void setupManager();
    // The manager whose host the routing lists give a URL.
    ZDRConnectionManager *routedManager(const QString &url);
    ZDRConnectionManager *makeManager(const QUrl &baseURL, int timeoutMs);
    QPointer<ZDRNetTask> plain(const QByteArray &method, const QString &url, const QVariantMap &parameters,
                               QObject *context, Success success, Failure failure);
    ZDRSignal<QJsonValue> reactive(Method method, const QString &url, const QVariantMap &parameters);

    int m_currentNetObserver = 0;
    QPointer<QObject> m_delegate;
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<platform::Reachability> m_reachability;
    ZDRConnectionManager *m_commonManager = nullptr;
    ZDRConnectionManager *m_staticManager = nullptr;
    ZDRConnectionManager *m_searchManager = nullptr;
    ZDRConnectionManager *m_whiteboardManager = nullptr;
    ZDRConnectionManager *m_liveManager = nullptr;
    QList<ZDRConnectionManager *> m_localManagers;
    std::optional<QStringList> m_staticPortArray;
    std::optional<QStringList> m_whiteboardPortArray;
    ZDRConnectionManager *m_debugManager = nullptr;
    std::function<ZDRReplyBudget(const QUrl &)> m_budgetPolicy;
};
