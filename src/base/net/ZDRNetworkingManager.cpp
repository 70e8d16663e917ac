/*
 * Holds the process-wide HTTP API client. One QNetworkAccessManager is shared by five host
 * managers, plus short-lived managers for a debug target and for downloads. The request URL picks
 * a manager by substring match on endpoint paths, the stored token becomes that manager's
 * Authorization default, and default parameters are merged in before it sends. Reply budgets come
 * per endpoint path through a policy each manager calls back. Reactive forms wrap the same
 * requests in ZDRSignal values whose disposer cancels the task. Reachability changes go out to a
 * Qt signal, the notification centre and an optional delegate.
 */
#include "base/net/ZDRNetworkingManager.h"

#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Silence time-out for every host manager and every download manager, also set on JSON-body
// requests.
constexpr int kHostTimeoutMs = 40000;

// Reply budgets by endpoint. Each bound is several times the largest reply the endpoint gives in
// use; the deadlines leave a slow but moving link its time and still end a reply that trickles.
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kSmallReplyBytes = 64 * kKiB; // a status and a few fields
constexpr qint64 kRecordReplyBytes = 256 * kKiB; // one record: the lesson's, the tab list
// 2 MiB equals ZDRReplyBudget::kDefaultMaxBytes, so list endpoints get the same bound as a path
// missing from the table.
constexpr qint64 kListReplyBytes = 2 * kMiB; // knowledge points, a page of the history
constexpr qint64 kQuestionsReplyBytes = 4 * kMiB; // a practice's questions with their HTML
constexpr qint64 kBoardHistoryReplyBytes = 8 * kMiB; // every element drawn in a lesson
// A picture fetched through the client: the whiteboard's own limit on pictures.
constexpr qint64 kImageReplyBytes = 5 * kMiB;
// Listed endpoints keep the default 60-second total deadline; only uploads get longer.
constexpr int kReplyDeadlineMs = ZDRReplyBudget::kDefaultDeadlineMs;
// An upload's reply comes only after its body went out: a 5 MiB picture over a slow uplink.
constexpr int kUploadDeadlineMs = 180000;

// A path fragment, matched as a substring of the request URL's path, and the budget it selects.
struct EndpointBudget
{
    QString path;
    ZDRReplyBudget budget;
};

const QList<EndpointBudget> &endpointBudgets()
{
    using namespace zdr::service;
    // Built once on first call from the service configuration's paths. Order does not matter,
    // because replyBudgetFor picks the longest matching fragment.
    static const QList<EndpointBudget> table{
        {loginPath(), {kSmallReplyBytes, kReplyDeadlineMs}},
        {logoutPath(), {kSmallReplyBytes, kReplyDeadlineMs}},
        {updateCheckPath(), {kSmallReplyBytes, kReplyDeadlineMs}},
        {homeTabsPath(), {kRecordReplyBytes, kReplyDeadlineMs}},
        {connectInfoPath(), {kRecordReplyBytes, kReplyDeadlineMs}},
        {classroomCachePath(), {kBoardHistoryReplyBytes, kReplyDeadlineMs}},
        {classroomImageUploadPath(), {kSmallReplyBytes, kUploadDeadlineMs}},
        {knowledgeListPath(), {kListReplyBytes, kReplyDeadlineMs}},
        {knowledgeListV2Path(), {kListReplyBytes, kReplyDeadlineMs}},
        {practiceDetailPath(), {kQuestionsReplyBytes, kReplyDeadlineMs}},
        {practiceSubmitPath(), {kRecordReplyBytes, kReplyDeadlineMs}},
        {practiceRecordListPath(), {kListReplyBytes, kReplyDeadlineMs}},
        {practiceRecordDeletePath(), {kSmallReplyBytes, kReplyDeadlineMs}},
        {practiceResultPath(), {kQuestionsReplyBytes, kReplyDeadlineMs}},
        {activityLogUploadPath(), {kSmallReplyBytes, kUploadDeadlineMs}},
        {activityEventUploadPath(), {kSmallReplyBytes, kUploadDeadlineMs}},
        {crashReportUploadPath(), {kSmallReplyBytes, kUploadDeadlineMs}},
    };
    return table;
}

const QStringList &acceptableTypes()
{
    // Passed to every manager. HTML and plain text are accepted as content types, but the body
    // must still parse as JSON.
    static const QStringList types{u"application/json"_s, u"text/html"_s, u"text/json"_s,
                                   u"text/javascript"_s, u"text/plain"_s};
    return types;
}

std::mutex &instanceMutex()
{
    // Guards the instance slot and the release flag together.
    static std::mutex m;
    return m;
}

std::unique_ptr<ZDRNetworkingManager> &instanceSlot()
{
    static std::unique_ptr<ZDRNetworkingManager> slot;
    return slot;
}

// Qt 6.4 keeps its TLS back ends in an application static, which goes with the application object.
// A network access manager that has made a TLS connection and is destroyed after that asks for a
// back end once more, finds none and says "qt.network.ssl: No TLS backend is available" as the
// process ends. The one client therefore goes with the application object, before the back ends:
// a post routine runs at the start of the application object's destruction.
bool &releaseRegistered()
{
    // Set when the post routine is queued and cleared when it runs, so an instance created later
    // registers again.
    static bool registered = false;
    return registered;
}

void releaseWithTheApplication()
{
    // The instance is moved out under the lock but destroyed when this function returns, after the
    // lock is released. Its destructor therefore runs without holding the mutex.
    std::unique_ptr<ZDRNetworkingManager> gone;
    {
        std::lock_guard lock(instanceMutex());
        gone = std::move(instanceSlot());
        releaseRegistered() = false;
    }
}

// Under instanceMutex().
void releaseWithTheApplicationOnce()
{
    // std::exchange returns the old flag and sets it, so qAddPostRoutine is called once per
    // registration.
    if (std::exchange(releaseRegistered(), true))
        return;
    qAddPostRoutine(releaseWithTheApplication);
}

// Header values travel on one line.
QByteArray headerSafe(const QString &text)
{
    // CR and LF become spaces, so "a\r\nX: y" stays one value "a  X: y" instead of starting a
    // second header line.
    QByteArray value = text.toUtf8();
    value.replace('\r', ' ');
    value.replace('\n', ' ');
    return value;
}

} // namespace

ZDRNetworkingManager *ZDRNetworkingManager::ZDRNetManagerInstance()
{
    // Creation and registration happen under the lock, so two threads asking at once get the same
    // instance.
    std::lock_guard lock(instanceMutex());
    auto &slot = instanceSlot();
    if (!slot) {
        slot = std::make_unique<ZDRNetworkingManager>();
        releaseWithTheApplicationOnce();
        // The client lives on the main thread, whoever asked first.
        if (QCoreApplication *app = QCoreApplication::instance(); app && slot->thread() != app->thread()) {
            slot->moveToThread(app->thread());
            slot->m_reachability->moveToThread(app->thread());
        }
    }
    return slot.get();
}

void ZDRNetworkingManager::setInstanceForTesting(std::unique_ptr<ZDRNetworkingManager> instance)
{
    std::lock_guard lock(instanceMutex());
    // Installing null registers nothing; the previous instance is destroyed here while the lock is
    // held.
    if (instance)
        releaseWithTheApplicationOnce();
    instanceSlot() = std::move(instance);
}

ZDRNetworkingManager::ZDRNetworkingManager(std::unique_ptr<platform::Reachability> reachability, QObject *parent)
    : QObject(parent),
      m_network(new QNetworkAccessManager(this)),
      m_reachability(reachability ? std::move(reachability) : platform::Reachability::createSystem())
{
    // The user agent built in setupManager reads the reachability status, so monitoring starts
    // first.
    networkReachablityObserver();
    setupManager();
}

ZDRNetworkingManager::~ZDRNetworkingManager()
{
    // Stopped first so that no statusChanged arrives while the object is being torn down.
    m_reachability->stopMonitoring();
    // Managers end their transfers before the access manager that carries them goes.
    const auto managers = findChildren<ZDRConnectionManager *>(Qt::FindDirectChildrenOnly);
    // Children are deleted in creation order, and m_network was created before the managers. The
    // managers are therefore deleted here, explicitly, while the access manager still exists.
    qDeleteAll(managers);
    delete m_network;
}

// ---- Hosts, routing and headers

void ZDRNetworkingManager::setupManager()
{
    // The five host managers share m_network and so one cookie jar; each takes the host time-out
    // and the common defaults from makeManager.
    m_commonManager = createManagerWithHost(zdr::service::apiHostURL());
    m_staticManager = createManagerWithHost(zdr::service::staticHostURL());
    m_searchManager = createManagerWithHost(zdr::service::searchHostURL());
    m_whiteboardManager = createManagerWithHost(zdr::service::whiteboardHostURL());
    m_liveManager = createManagerWithHost(zdr::service::liveHostURL());
}

ZDRConnectionManager *ZDRNetworkingManager::makeManager(const QUrl &baseURL, int timeoutMs)
{
    // Parented to this object, so the destructor finds it among the direct children and deletes it
    // before m_network.
    auto *manager = new ZDRConnectionManager(m_network, baseURL, this);
    manager->setTimeoutMs(timeoutMs);
    // The user agent is fixed when the manager is made, so a later reachability change does not
    // update its "wifi" field.
    manager->setDefaultHeader("User-Agent", headerSafe(constructUserAgent()));
    manager->setAcceptableContentTypes(acceptableTypes());
    // Authorization is sent only to the service's own URLs, whatever host the manager was built
    // for.
    manager->setAuthorizationPolicy([](const QUrl &url) { return zdr::service::isServiceURL(url); });
    // Looked up per request, so a policy installed later in m_budgetPolicy also applies to
    // managers made earlier. The lambda captures this.
    manager->setReplyBudgetPolicy([this](const QUrl &url) {
        return m_budgetPolicy ? m_budgetPolicy(url) : replyBudgetFor(url);
    });
    return manager;
}

ZDRReplyBudget ZDRNetworkingManager::replyBudgetFor(const QUrl &url)
{
    const QString path = url.path();
    // The longest fragment wins: if "/a/list" and "/a/list_v2" both occur in the path, the longer
    // one picks the budget. With no match, the defaults apply (2 MiB, 60 s).
    const EndpointBudget *best = nullptr;
    for (const EndpointBudget &entry : endpointBudgets()) {
        if (path.contains(entry.path) && (!best || entry.path.size() > best->path.size()))
            best = &entry;
    }
    return best ? best->budget : ZDRReplyBudget{};
}

ZDRConnectionManager *ZDRNetworkingManager::createManagerWithHost(const QString &baseURL)
{
    ZDRConnectionManager *manager = makeManager(QUrl(baseURL), kHostTimeoutMs);
    // m_localManagers lists only the host managers, not the debug or download ones.
    m_localManagers.append(manager);
    return manager;
}

ZDRConnectionManager *ZDRNetworkingManager::debugManager()
{
    // Created on first use with an empty base URL, so only absolute URLs work; time-out 0 means
    // the manager adds no silence time-out.
    if (!m_debugManager)
        m_debugManager = makeManager(QUrl(), 0);
    return m_debugManager;
}

const QStringList &ZDRNetworkingManager::staticPortArray()
{
    // Built on the first routing call; std::optional tells not-yet-built from empty.
    if (!m_staticPortArray) {
        m_staticPortArray = QStringList{zdr::service::activityLogUploadPath(),
                                        zdr::service::activityEventUploadPath(),
                                        zdr::service::crashReportUploadPath()};
    }
    return *m_staticPortArray;
}

const QStringList &ZDRNetworkingManager::whiteboardPortArray()
{
    if (!m_whiteboardPortArray) {
        using namespace zdr::service;
        m_whiteboardPortArray = QStringList{
            connectInfoPath(),    classroomCachePath(), classroomImageUploadPath(), homeTabsPath(),
            knowledgeListPath(),  knowledgeListV2Path(), practiceDetailPath(),     practiceSubmitPath(),
            practiceRecordListPath(), practiceRecordDeletePath(),
        };
    }
    return *m_whiteboardPortArray;
}

QNetworkCookieJar *ZDRNetworkingManager::cookieJar() const
{
    // The jar belongs to the one access manager, so every connection manager shares its cookies.
    return m_network->cookieJar();
}

ZDRConnectionManager *ZDRNetworkingManager::routedManager(const QString &url)
{
    // Later matches override earlier ones: a URL found in both lists goes to the whiteboard
    // manager, and no match keeps the common manager.
    ZDRConnectionManager *manager = m_commonManager;
    for (const QString &entry : staticPortArray()) {
        // A substring test on the whole URL string, so a host or query containing the path also
        // matches.
        if (url.contains(entry))
            manager = m_staticManager;
    }
    for (const QString &entry : whiteboardPortArray()) {
        if (url.contains(entry))
            manager = m_whiteboardManager;
    }
    return manager;
}

ZDRConnectionManager *ZDRNetworkingManager::chooseSuitableManager(const QString &url)
{
    ZDRConnectionManager *manager = routedManager(url);
    // The token is read on every request. A value holding CR or LF becomes an empty header instead
    // of being split across lines.
    const QString token = ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken();
    const bool oneLine = !token.contains(u'\r') && !token.contains(u'\n');
    // This changes a default of a shared manager, so the value holds for its later transfers until
    // the next call. The authorisation policy still decides whether it is sent.
    manager->setDefaultHeader("Authorization", oneLine ? token.toUtf8() : QByteArray(""));
    return manager;
}

QVariantMap ZDRNetworkingManager::validatedParameters(const QVariantMap &parameters) const
{
    // Caller values win: a default is added only for keys the caller left out, so a caller's
    // "version" stays as passed.
    QVariantMap result = parameters;
    const QVariantMap defaults = paramsBody();
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        if (!result.contains(it.key()))
            result.insert(it.key(), it.value());
    }
    return result;
}

QVariantMap ZDRNetworkingManager::paramsBody()
{
    ZDRAppUtils *utils = ZDRAppUtils::ZDRUtilsInstance();
    // These three keys go with every plain and multipart request through validatedParameters.
    return QVariantMap{{u"install_id"_s, utils->installId()},
                       {u"version"_s, utils->appVersion()},
                       {u"platform"_s, u"mac"_s}};
}

QString ZDRNetworkingManager::constructUserAgent() const
{
    ZDRAppUtils *utils = ZDRAppUtils::ZDRUtilsInstance();
    // Seventeen positional fields joined by commas, with empty ones keeping their places, so their
    // order must not change. The eighth says "wifi" whenever any link is up, wide-area included.
    const QStringList fields{
        u"iOS"_s,
        QSysInfo::prettyProductName(),
        utils->installId(),
        utils->appVersion(),
        u"Apple"_s,
        u"MAC"_s,
        QString(),
        canConnect() ? u"wifi"_s : QString(),
        QString(),
        QString(),
        QString(),
        u"quendraMac"_s,
        QString(),
        QString(),
        u"cn_zandoro_tutor_Mac_AppleStore"_s,
        utils->uaVersion(),
    };
    return fields.join(u',');
}

QString ZDRNetworkingManager::constructUserAgentForWebView(const QString &suffix) const
{
    // The suffix is appended with no separator, so the caller supplies any leading space.
    return constructUserAgent() + suffix;
}

void ZDRNetworkingManager::connectAhead(const QStringList &urls)
{
    for (const QString &url : urls) {
        // Resolved through the same routing as a real request, so the warmed connection goes to
        // the host that request would use.
        const QUrl target = routedManager(url)->resolveURL(url);
        if (!zdr::service::isServiceURL(target))
            continue;
#if QT_CONFIG(ssl)
        if (target.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0) {
            // port(443) gives 443 when the URL names no port. The TCP and TLS handshakes are done
            // ahead of the first request.
            m_network->connectToHostEncrypted(target.host(), quint16(target.port(443)));
            continue;
        }
#endif
        // Schemes other than http and https are skipped.
        if (target.scheme().compare(u"http"_s, Qt::CaseInsensitive) == 0)
            m_network->connectToHost(target.host(), quint16(target.port(80)));
    }
    // Every request sends the stored token: the keychain is asked now (its first job loads the
    // keychain's libraries on its own thread) rather than by the first request.
    ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken();
}

void ZDRNetworkingManager::cancelAllHTTPOperations()
{
    // Only the common-host manager's transfers are aborted; the other host, debug and download
    // managers keep theirs.
    m_commonManager->cancelAll();
}

// ---- Requests

QPointer<ZDRNetTask> ZDRNetworkingManager::plain(const QByteArray &method, const QString &url,
                                                 const QVariantMap &parameters, QObject *context,
                                                 Success success, Failure failure)
{
    // Routing and the token header are set before dataTask builds the request from the manager's
    // defaults.
    ZDRConnectionManager *manager = chooseSuitableManager(url);
    return manager->dataTask(method, url, validatedParameters(parameters), context, std::move(success),
                             std::move(failure));
}

QPointer<ZDRNetTask> ZDRNetworkingManager::get(const QString &url, const QVariantMap &parameters, QObject *context,
                                               Success success, Failure failure)
{
    return plain("GET", url, parameters, context, std::move(success), std::move(failure));
}

QPointer<ZDRNetTask> ZDRNetworkingManager::post(const QString &url, const QVariantMap &parameters, QObject *context,
                                                Success success, Failure failure)
{
    return plain("POST", url, parameters, context, std::move(success), std::move(failure));
}

QPointer<ZDRNetTask> ZDRNetworkingManager::put(const QString &url, const QVariantMap &parameters, QObject *context,
                                               Success success, Failure failure)
{
    return plain("PUT", url, parameters, context, std::move(success), std::move(failure));
}

QPointer<ZDRNetTask> ZDRNetworkingManager::deleted(const QString &url, const QVariantMap &parameters,
                                                   QObject *context, Success success, Failure failure)
{
    return plain("DELETE", url, parameters, context, std::move(success), std::move(failure));
}

QPointer<ZDRNetTask> ZDRNetworkingManager::postWithFile(const QString &url, const QVariantMap &parameters,
                                                        const std::optional<QByteArray> &imageOrLogData,
                                                        const QString &fileName,
                                                        const std::optional<QByteArray> &recorder,
                                                        const QString &recorderName, QObject *context,
                                                        Progress progress, Success success, Failure failure)
{
    // A null URL returns nullptr with no callback; an empty but non-null string goes on.
    if (url.isNull())
        return nullptr;
    ZDRConnectionManager *manager = chooseSuitableManager(url);
    const QVariantMap params = validatedParameters(parameters);
    // With neither payload given, this becomes an ordinary form POST.
    if (!imageOrLogData && !recorder)
        return manager->dataTask("POST", url, params, context, std::move(success), std::move(failure));

    // Part names come from the parameters when present: "image_names" whole, and the first
    // comma-separated item of "audios", so "a.amr,b.amr" gives "a.amr".
    const QString imagePart = params.contains(u"image_names"_s) ? params.value(u"image_names"_s).toString() : fileName;
    const QString audioPart = params.contains(u"audios"_s)
                                  ? params.value(u"audios"_s).toString().split(u',').value(0)
                                  : recorderName;
    QList<ZDRMultipartFile> files;
    // An empty payload adds no part; if both are empty, the multipart body carries only the text
    // fields.
    if (imageOrLogData && !imageOrLogData->isEmpty()) {
        // Only change_user_photo gets ".jpg" added to the file name; the part name stays without
        // it.
        const QString partFileName = url.contains(u"change_user_photo"_s) ? imagePart + u".jpg"_s : imagePart;
        files.append({*imageOrLogData, imagePart, partFileName, u"image/jpeg"_s});
    }
    if (recorder && !recorder->isEmpty())
        files.append({*recorder, audioPart, audioPart, u"amr"_s});
    return manager->multipartPost(url, params, files, context, std::move(progress), std::move(success),
                                  std::move(failure));
}

QPointer<ZDRNetTask> ZDRNetworkingManager::uploadImage(const QString &url, const QVariantMap &parameters,
                                                       const QByteArray &imageData, const QString &imageName,
                                                       QObject *context, Success success, Failure failure)
{
    return postWithFile(url, parameters, imageData, imageName, std::nullopt, QString(), context, {},
                        std::move(success), std::move(failure));
}

QPointer<ZDRNetTask> ZDRNetworkingManager::uploadUserActiviteLog(const QVariantMap &parameters,
                                                                 const QByteArray &fileData, QObject *context,
                                                                 Success success, Failure failure, Progress progress)
{
    // The log travels as the first payload, so its part is named userActivityLog and typed
    // image/jpeg. The relative path resolves against the routed manager's base URL.
    return postWithFile(zdr::service::activityLogUploadPath(), parameters, fileData, u"userActivityLog"_s,
                        std::nullopt, QString(), context, std::move(progress), std::move(success),
                        std::move(failure));
}

QPointer<ZDRNetTask> ZDRNetworkingManager::postImageDataWithURL(const QString &url, const QVariantMap &parameters,
                                                                const QList<QPair<QString, QByteArray>> &dataInfo,
                                                                QObject *context, Progress progress,
                                                                Success success, Failure failure)
{
    ZDRConnectionManager *manager = chooseSuitableManager(url);
    QList<ZDRMultipartFile> files;
    for (const auto &[key, data] : dataInfo) {
        // section(-1) takes the text after the last dot. The dot check keeps a key like "jpg" from
        // counting, so "photo.JPEG" gives image/jpeg and "clip.mp4" gives octet-stream.
        const QString suffix = key.section(u'.', -1).toLower();
        const bool jpeg = key.contains(u'.') && (suffix == u"jpg"_s || suffix == u"jpeg"_s);
        // The key is both the part name and the file name.
        files.append({data, key, key, jpeg ? u"image/jpeg"_s : u"application/octet-stream"_s});
    }
    return manager->multipartPost(url, validatedParameters(parameters), files, context, std::move(progress),
                                  std::move(success), std::move(failure));
}

QPointer<ZDRNetTask> ZDRNetworkingManager::zdrPost(const QString &url, const QVariantMap &parameters,
                                                   QObject *context, Success success, Failure failure)
{
    auto checked = [success, failure](ZDRNetTask *task, const QJsonValue &reply) {
        const QJsonArray array = reply.toArray();
        // An object reply or [] is reported as a bad envelope, not as an API error.
        if (!reply.isArray() || array.isEmpty()) {
            if (failure)
                failure(task, ZDRError::transport(kZDRTransportBadEnvelope, u"服务器返回的数据格式错误"_s));
            return;
        }
        const QJsonObject head = array.at(0).toObject();
        const qint64 status = zdr::json::int64(head, "status"_L1);
        if (status != 0) {
            if (failure)
                failure(task, ZDRError::apiError(status));
            return;
        }
        if (!success)
            return;
        // [{"status":0,"msg":"ok"}] becomes [{...},"ok"], so callers can read the message at index
        // 1. Without "msg", the one-element array passes unchanged.
        if (array.size() < 2) {
            QJsonArray extended = array;
            if (head.contains("msg"_L1))
                extended.append(head.value("msg"_L1));
            success(task, extended);
        } else {
            success(task, array);
        }
    };
    // failure serves both transport errors and envelope errors, so it is copied into the lambda
    // and passed here again.
    return post(url, parameters, context, std::move(checked), failure);
}

QPointer<ZDRNetTask> ZDRNetworkingManager::downloadFileWithUrl(const QString &url, Progress progress,
                                                               const QString &destination, QObject *context,
                                                               DownloadCompletion completion)
{
    // A URL of four characters or fewer returns nullptr with no callback.
    if (url.size() <= 4)
        return nullptr;
    const QString secured = ZDRAppUtils::ZDRUtilsInstance()->compatibleSSL(url);
    // A fresh manager per download with no base URL, so the URL must be absolute.
    ZDRConnectionManager *manager = makeManager(QUrl(), kHostTimeoutMs);
    QPointer<ZDRNetTask> task = manager->download(secured, destination, context, std::move(progress),
                                                  std::move(completion));
    // The manager lives exactly as long as its one transfer (or until its refusal was delivered).
    if (task)
        connect(task, &QObject::destroyed, manager, &QObject::deleteLater);
    else
        QTimer::singleShot(0, manager, &QObject::deleteLater);
    return task;
}

void ZDRNetworkingManager::downloadImageWithUrl(const QString &url, QObject *context, DataSuccess success,
                                                Failure failure, Progress progress)
{
    if (url.size() <= 4)
        return;
    const QString secured = ZDRAppUtils::ZDRUtilsInstance()->compatibleSSL(url);
    ZDRConnectionManager *manager = makeManager(QUrl(), kHostTimeoutMs);
    // Pictures get a 5 MiB bound instead of the endpoint table; a policy installed in
    // m_budgetPolicy still overrides it.
    manager->setReplyBudgetPolicy([this](const QUrl &u) {
        return m_budgetPolicy ? m_budgetPolicy(u) : ZDRReplyBudget{kImageReplyBytes, kReplyDeadlineMs};
    });
    QPointer<ZDRNetTask> task = manager->dataGet(secured, context, std::move(progress), std::move(success),
                                                 std::move(failure));
    connect(task, &QObject::destroyed, manager, &QObject::deleteLater);
}

std::unique_ptr<QNetworkRequest> ZDRNetworkingManager::configJSONBody(const QString &jsonText, const QString &path,
                                                                      const QByteArray &method,
                                                                      ZDRConnectionManager *manager)
{
    Q_UNUSED(jsonText);
    Q_UNUSED(method);
    const QUrl url(manager->baseURL().toString() + path);
    // The manager's own request maker: its redirect policy keeps the token from following a
    // redirect to another host.
    auto request = std::make_unique<QNetworkRequest>(manager->makeRequest(url));
    // setRawHeader replaces any value makeRequest set under the same name.
    request->setRawHeader("Content-Type", "application/json");
    request->setRawHeader("Accept", "application/json");
    request->setRawHeader("User-Agent", headerSafe(constructUserAgent()));
    request->setTransferTimeout(kHostTimeoutMs);
    // This form sends no "Authorization" at all when no token is stored (a null value removes it).
    const QString token = ZDRAppUtils::ZDRUtilsInstance()->loadJSONWebToken();
    // Unlike chooseSuitableManager, CR and LF are turned into spaces here instead of emptying the
    // token.
    if (!token.isEmpty() && zdr::service::isServiceURL(url))
        request->setRawHeader("Authorization", headerSafe(token));
    else
        request->setRawHeader("Authorization", QByteArray());
    return request;
}

QPointer<ZDRNetTask> ZDRNetworkingManager::postForJSONBody(const QString &jsonText, const QString &path,
                                                           QObject *context, Completion completion)
{
    ZDRConnectionManager *manager = chooseSuitableManager(path);
    // The manager is chosen by the path alone, just as a plain request to the same path would be.
    const std::unique_ptr<QNetworkRequest> request = configJSONBody(jsonText, path, "POST", manager);
    // send adds User-Agent only when absent, so the one set above stays.
    return manager->send(*request, "POST", jsonText.toUtf8(), context, std::move(completion));
}

QPointer<ZDRNetTask> ZDRNetworkingManager::requestWithMethod(const QByteArray &method, const QString &urlString,
                                                             const QVariantMap &parameters, QObject *context,
                                                             RawCompletion completion)
{
    // Adapts to a completion without a task argument. On failure the reply is Undefined, so
    // callers test the error.
    auto success = [completion](ZDRNetTask *, const QJsonValue &reply) {
        if (completion)
            completion(reply, std::nullopt);
    };
    auto failure = [completion](ZDRNetTask *, const ZDRError &error) {
        if (completion)
            completion(QJsonValue(QJsonValue::Undefined), error);
    };
    // Goes through the debug manager, so urlString must be absolute and no silence time-out
    // applies; default parameters are still merged in.
    return debugManager()->dataTask(method, urlString, validatedParameters(parameters), context, success, failure);
}

// ---- Reactive forms

ZDRSignal<QJsonValue> ZDRNetworkingManager::reactive(Method method, const QString &url, const QVariantMap &parameters)
{
    using Signal = ZDRSignal<QJsonValue>;
    // Held weakly, so subscribing after the client is gone yields an empty disposer.
    QPointer<ZDRNetworkingManager> weakSelf(this);
    return Signal([weakSelf, method, url, parameters](const Signal::Sink &sink) -> Signal::Disposer {
        if (!weakSelf)
            return {};
        auto success = [sink, method](ZDRNetTask *, const QJsonValue &reply) {
            // POST replies take "data" from the envelope even in array form; GET and PUT take it
            // only from object replies.
            const EnvelopeResult result = unpackEnvelope(reply, method == Method::Post);
            if (result.error) {
                sink.sendError(*result.error);
                return;
            }
            sink.sendNext(result.value);
            // One value, then completion: each subscription runs one request.
            sink.sendCompleted();
        };
        auto failure = [sink](ZDRNetTask *, const ZDRError &error) { sink.sendError(error); };
        // Any method other than Get or Post is sent as PUT.
        const QByteArray verb = method == Method::Get ? "GET" : method == Method::Post ? "POST" : "PUT";
        // With the client as context, its destruction cancels the transfer and the sink gets
        // nothing.
        QPointer<ZDRNetTask> task = weakSelf->plain(verb, url, parameters, weakSelf.data(), success, failure);
        // Cancels only while the task still exists; once it is deleted, the QPointer is null and
        // this does nothing.
        return [task] {
            if (task)
                task->cancel();
        };
    });
}

ZDRNetworkingManager::EnvelopeResult ZDRNetworkingManager::unpackEnvelope(const QJsonValue &reply, bool fromPost)
{
    const bool isArray = reply.isArray();
    // For an array reply, only the first element is read as the envelope.
    const QJsonObject envelope = isArray ? reply.toArray().at(0).toObject() : reply.toObject();
    // An array envelope without "meta" carries its status in its first element.
    qint64 status = 0;
    // meta.status comes first; for arrays, the first element's status is next. An object without
    // meta counts as status 0.
    if (envelope.contains("meta"_L1))
        status = zdr::json::int64(zdr::json::object(envelope, "meta"_L1), "status"_L1);
    else if (isArray)
        status = zdr::json::int64(envelope, "status"_L1);
    EnvelopeResult result;
    if (status != 0) {
        result.error = ZDRError::apiError(status);
        return result;
    }
    // {"meta":{"status":0},"data":{...}} from GET yields data, while an array reply to GET leaves
    // value default-constructed.
    if (fromPost)
        result.value = envelope.value("data"_L1);
    else if (!isArray)
        result.value = reply.toObject().value("data"_L1);
    return result;
}

ZDRSignal<QJsonValue> ZDRNetworkingManager::signalGET(const QString &url, const QVariantMap &parameters)
{
    return reactive(Method::Get, url, parameters);
}

ZDRSignal<QJsonValue> ZDRNetworkingManager::signalPOST(const QString &url, const QVariantMap &parameters)
{
    return reactive(Method::Post, url, parameters);
}

ZDRSignal<QJsonValue> ZDRNetworkingManager::signalPUT(const QString &url, const QVariantMap &parameters)
{
    return reactive(Method::Put, url, parameters);
}

// ---- Reachability

void ZDRNetworkingManager::networkReachablityObserver()
{
    // Connected before monitoring starts, so the first status report is not missed.
    connect(m_reachability.get(), &platform::Reachability::statusChanged, this,
            &ZDRNetworkingManager::networkRechablityChanged);
    m_reachability->startMonitoring();
}

void ZDRNetworkingManager::networkRechablityChanged(int status)
{
    // In order: the Qt signal, the notification centre with the status as qint64, then the
    // delegate.
    emit reachabilityStatusChanged(status);
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNCNetWorkChanged),
                                                       QVariant::fromValue<qint64>(status));
    // The delegate is held as a QObject pointer and cast on each call; an object that does not
    // adopt ZDRNetManagerDelegate is skipped.
    if (auto *receiver = dynamic_cast<ZDRNetManagerDelegate *>(m_delegate.data())) {
        m_currentNetObserver = 1;
        receiver->resolveNetStatus(status);
    }
}

int ZDRNetworkingManager::reachabilityStatus() const
{
    return m_reachability->status();
}

bool ZDRNetworkingManager::usingWiFi() const
{
    return reachabilityStatus() == platform::Reachability::ReachableViaWiFi;
}

bool ZDRNetworkingManager::usingWWAN() const
{
    return reachabilityStatus() == platform::Reachability::ReachableViaWWAN;
}

bool ZDRNetworkingManager::canConnect() const
{
    // Any other status, "not determined" included, counts as no connection.
    return usingWiFi() || usingWWAN();
}

ZDRSignal<qint64> ZDRNetworkingManager::signalNetworkReachabilityStatus()
{
    using Signal = ZDRSignal<qint64>;
    QPointer<ZDRNetworkingManager> weakSelf(this);
    return Signal([weakSelf](const Signal::Sink &sink) -> Signal::Disposer {
        if (!weakSelf)
            return {};
        // A new subscriber gets the current status at once, then every change.
        sink.sendNext(weakSelf->reachabilityStatus());
        auto connection = connect(weakSelf.data(), &ZDRNetworkingManager::reachabilityStatusChanged, weakSelf.data(),
                                  [sink](int status) { sink.sendNext(status); });
        // The client is the connection's receiver, so the connection also ends when the client is
        // destroyed.
        return [connection] { QObject::disconnect(connection); };
    });
}

ZDRSignal<bool> ZDRNetworkingManager::signalNetworkConnection()
{
    using Signal = ZDRSignal<bool>;
    QPointer<ZDRNetworkingManager> weakSelf(this);
    return Signal([weakSelf](const Signal::Sink &sink) -> Signal::Disposer {
        if (!weakSelf)
            return {};
        sink.sendNext(weakSelf->canConnect());
        auto connection = connect(weakSelf.data(), &ZDRNetworkingManager::reachabilityStatusChanged, weakSelf.data(),
                                  [sink](int status) { sink.sendNext(status == 1 || status == 2); });
        return [connection] { QObject::disconnect(connection); };
    });
}
