/*
 * Sends HTTP requests through a QNetworkAccessManager and turns their replies into JSON values,
 * raw bytes or files; each transfer is wrapped in a ZDRNetTask that is the manager's child. Each
 * public call resolves its URL against the base URL and builds the request with the default
 * headers (makeRequest()). It then hands the reply to start(), which applies the size, deadline
 * and redirect rules, and connects a finished handler that reports through transportError() and,
 * for JSON, finishJson(). Large JSON bodies are parsed on a worker pool while m_deliveryPending
 * keeps the task alive. A context object and a Guard tie each callback to the caller's lifetime,
 * and cancelAll() cancels running and still-parsing tasks.
 */
#include "base/net/ZDRConnectionManager.h"

#include "base/util/ZDRWorkerPool.h"

#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrlQuery>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

ZDRError makeError(qint64 code, const QString &message)
{
    return ZDRError::transport(code, message);
}

QByteArray mimeTypeOf(const QByteArray &contentType)
{
    // "application/json; charset=UTF-8" gives "application/json"; an empty header gives an empty
    // array.
    return contentType.split(';').value(0).trimmed().toLower();
}

QByteArray valueText(const QVariant &value)
{
    // Booleans are sent as "1" and "0" rather than as text; everything else goes through
    // QVariant's string conversion.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? "1" : "0";
    return value.toString().toUtf8();
}

// A name for a quoted header parameter; nullopt when it cannot be carried safely.
std::optional<QByteArray> quotedHeaderValue(const QString &name)
{
    // A line break or NUL could end the header line, or the part's headers, early, so such names
    // are refused rather than escaped.
    if (name.contains(u'\r') || name.contains(u'\n') || name.contains(QChar(0)))
        return std::nullopt;
    QByteArray out;
    for (const char c : name.toUtf8()) {
        // Inside the quotes a double quote or backslash gets a backslash before it, so the name
        // a"b becomes "a\"b".
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    return '"' + out + '"';
}

} // namespace

ZDRConnectionManager::ZDRConnectionManager(QNetworkAccessManager *network, const QUrl &baseURL, QObject *parent)
    : QObject(parent), m_network(network), m_baseURL(baseURL)
{
}

ZDRConnectionManager::~ZDRConnectionManager()
{
    // Cancels every running and still-parsing task before the tasks, which are this object's
    // children, are destroyed with it.
    cancelAll();
}

ZDRReplyBudget ZDRConnectionManager::replyBudget(const QUrl &url) const
{
    // Without a policy every URL gets the default-constructed budget; start() applies a bound only
    // when its value is positive.
    return m_budgetPolicy ? m_budgetPolicy(url) : ZDRReplyBudget{};
}

void ZDRConnectionManager::setDefaultHeader(const QByteArray &name, const QByteArray &value)
{
    // Names match case-insensitively, so setting "accept" replaces the value of an existing
    // "Accept" in place, keeping its position and its first spelling.
    for (auto &header : m_headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    m_headers.append({name, value});
}

void ZDRConnectionManager::removeDefaultHeader(const QByteArray &name)
{
    m_headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

std::optional<QByteArray> ZDRConnectionManager::defaultHeader(const QByteArray &name) const
{
    for (const auto &header : m_headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return std::nullopt;
}

void ZDRConnectionManager::setAcceptableContentTypes(const QStringList &types)
{
    // The types are stored trimmed and lower-cased, the form mimeTypeOf() gives, so the lookup in
    // parseReplyBody() does not depend on letter case.
    m_acceptable.clear();
    for (const QString &t : types)
        m_acceptable << t.trimmed().toLower();
}

QUrl ZDRConnectionManager::resolveURL(const QString &urlString) const
{
    const QUrl url(urlString);
    // Absolute URLs are returned as they are, and so is every URL when no base is set.
    if (!url.isRelative() || m_baseURL.isEmpty())
        return url;
    QUrl base = m_baseURL;
    if (!base.path().endsWith(u'/'))
        base.setPath(base.path() + u'/');
    return base.resolved(url);
}

QByteArray ZDRConnectionManager::formEncode(const QVariantMap &params)
{
    QByteArray out;
    auto add = [&out](const QByteArray &key, const QByteArray &value) {
        if (!out.isEmpty())
            out.append('&');
        // Keys and values are both percent-encoded, so a space becomes %20, not "+".
        out += QUrl::toPercentEncoding(QString::fromUtf8(key)) + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
    };
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const QByteArray key = it.key().toUtf8();
        // Lists repeat the key with brackets: {ids: [1, 2]} gives ids%5B%5D=1&ids%5B%5D=2.
        // QVariantMap iterates in key order, so the fields come out sorted by name.
        if (it.value().typeId() == QMetaType::QStringList || it.value().typeId() == QMetaType::QVariantList) {
            for (const QVariant &item : it.value().toList())
                add(key + "[]", valueText(item));
        } else {
            add(key, valueText(it.value()));
        }
    }
    return out;
}

QNetworkRequest ZDRConnectionManager::makeRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    // Redirects are checked one by one (start()): the token must not follow one to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    if (m_timeoutMs > 0)
        request.setTransferTimeout(m_timeoutMs);
    // The "Authorization" default header goes only to URLs the auth policy accepts; with no policy
    // set it is never sent.
    const bool mayAuthorize = m_authPolicy && m_authPolicy(url);
    for (const auto &[name, value] : m_headers) {
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0 && !mayAuthorize)
            continue;
        // A non-null empty value is sent as an empty header (a null one would remove it).
        request.setRawHeader(name, value.isNull() ? QByteArray("") : value);
    }
    return request;
}

ZDRNetTask *ZDRConnectionManager::start(QNetworkReply *reply, const QByteArray &method, QObject *context, Guard *guard,
                                        const ZDRReplyBudget &budget)
{
    // The task is the manager's child and the reply becomes the task's, so deleting the task frees
    // the reply as well.
    auto *task = new ZDRNetTask(this);
    task->m_reply = reply;
    task->m_url = reply->request().url();
    task->m_method = method;
    task->m_maxBytes = budget.maxBytes;
    reply->setParent(task);
    // The guard is filled in for the caller, whose handlers copy it; hasContext records whether a
    // context was given at all, so that a null context can be told from a destroyed one.
    guard->context = context;
    guard->hasContext = context != nullptr;
    // Destroying the caller's context cancels its task.
    if (context)
        connect(context, &QObject::destroyed, task, &ZDRNetTask::cancel);
    m_running.append(task);
    // The size is checked as the bytes arrive (and against a declared length before any of them),
    // so an oversized reply is dropped after at most one read's worth beyond its bound.
    if (budget.maxBytes > 0) {
        auto overBudget = [task, reply](qint64 bytes) {
            // A finished reply has nothing left to abort. Example: with maxBytes 1000, a declared
            // length of 5000 aborts the reply as soon as its headers arrive.
            if (bytes <= task->m_maxBytes || reply->isFinished())
                return;
            task->m_tooLarge = true;
            reply->abort();
        };
        connect(reply, &QNetworkReply::metaDataChanged, task, [reply, overBudget] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                overBudget(length.toLongLong());
        });
        connect(reply, &QNetworkReply::downloadProgress, task, [overBudget](qint64 got, qint64 total) {
            // total is the declared length, or -1 when none is known, so taking the larger value
            // catches both an oversized declared length and a body that grows past the bound.
            overBudget(std::max(got, total));
        });
    }
    if (budget.deadlineMs > 0) {
        auto *deadline = new QTimer(task);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, task, [task, reply] {
            if (reply->isFinished())
                return;
            task->m_pastDeadline = true;
            reply->abort();
        });
        // Stopping the timer when the reply finishes keeps a late timeout from marking a completed
        // transfer.
        connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
        deadline->start(budget.deadlineMs);
    }
    connect(reply, &QNetworkReply::redirected, task, [this, task, reply](const QUrl &to) {
        // `to` may be relative, so it is resolved against the current address. HTTPS to anything
        // else is refused, and a request carrying "Authorization" may move only to a URL the auth
        // policy accepts.
        const QUrl from = reply->url();
        const QUrl target = from.resolved(to);
        const bool lessSafe = from.scheme() == u"https"_s && target.scheme() != u"https"_s;
        const bool carriesToken = reply->request().hasRawHeader("Authorization");
        const bool tokenMayGo = m_authPolicy && m_authPolicy(target);
        // The aborted reply reports OperationCanceledError, but transportError() checks
        // m_redirectRefused first, so the caller sees kZDRTransportRefused.
        if (lessSafe || (carriesToken && !tokenMayGo)) {
            task->m_redirectRefused = true;
            reply->abort();
            return;
        }
        // Under UserVerifiedRedirectPolicy the reply follows the redirect only after this signal.
        emit reply->redirectAllowed();
    });
    // Connected before the transfer's own handler, so this runs first; the task is deleted from
    // the event loop, after that handler, unless its reply is still being parsed elsewhere.
    connect(reply, &QNetworkReply::finished, task, [this, task] {
        // Leaving m_running here means cancelAll() reaches a finished task only through its
        // m_deliveryPending check.
        task->m_finished = true;
        m_running.removeAll(task);
        // The decision to delete waits one event-loop turn, so the finished handlers connected
        // after this one run first, and a finishJson() that hands the body to the worker has
        // already set m_deliveryPending.
        QTimer::singleShot(0, task, [task] {
            if (!task->m_deliveryPending)
                task->deleteLater();
        });
    });
    return task;
}

void ZDRConnectionManager::finishJson(ZDRNetTask *task, QNetworkReply *reply, Deliver deliver)
{
    // Flags, status and network errors come first; the body is read only for a transfer that
    // succeeded.
    if (auto error = transportError(task, reply)) {
        deliver(QJsonValue(), error);
        return;
    }
    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // With a budget at most maxBytes + 1 bytes are read; without one, everything the reply holds.
    const QByteArray body = reply->read(task->m_maxBytes > 0 ? task->m_maxBytes + 1 : reply->bytesAvailable());
    // Bodies under kParseOnWorkerBytes are parsed at once on this thread and delivered before this
    // call returns.
    if (body.size() < kParseOnWorkerBytes) {
        QJsonValue value;
        const auto error = parseReplyBody(contentType, body, m_acceptable, &value);
        deliver(value, error);
        return;
    }
    // The worker holds only data: `deliver` stays here, on the main thread, and runs while the
    // task stands (it is kept until then, and goes with its manager) and was not cancelled.
    task->m_deliveryPending = true;
    ZDRWorkerPool::run(
        task,
        [contentType, body, acceptable = m_acceptable] {
            QJsonValue value;
            std::optional<ZDRError> error = parseReplyBody(contentType, body, acceptable, &value);
            return std::pair(std::move(value), std::move(error));
        },
        [task, deliver = std::move(deliver)](const std::pair<QJsonValue, std::optional<ZDRError>> &parsed) {
            // The task is deleted after this delivery whether or not it was cancelled meanwhile.
            task->m_deliveryPending = false;
            if (!task->m_cancelled && deliver)
                deliver(parsed.first, parsed.second);
            task->deleteLater();
        });
}

// The flags set by this manager's own aborts are checked before the status and the network error,
// since each such abort also leaves OperationCanceledError on the reply.
std::optional<ZDRError> ZDRConnectionManager::transportError(ZDRNetTask *task, QNetworkReply *reply) const
{
    if (task->m_tooLarge)
        return makeError(kZDRTransportTooLarge, u"服务器返回的数据过大"_s);
    if (task->m_redirectRefused)
        return makeError(kZDRTransportRefused, u"服务器的转向不安全，已停止"_s);
    if (task->m_pastDeadline)
        return makeError(kZDRTransportTimedOut, u"请求超时"_s);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP status arrived, which falls through to the network error; a 404 gives
    // kZDRTransportHTTPStatus with 404 in userInfo.
    if (status != 0 && (status < 200 || status > 299)) {
        ZDRError e = makeError(kZDRTransportHTTPStatus, u"服务器错误 (HTTP %1)"_s.arg(status));
        e.userInfo.insert(QString::fromLatin1(kZDRHTTPStatusKey), status);
        return e;
    }
    if (reply->error() == QNetworkReply::NoError)
        return std::nullopt;
    // A transfer time-out aborts the reply as if it had been cancelled, but nobody cancelled it.
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        return makeError(kZDRTransportTimedOut, u"请求超时"_s);
    return makeError(reply->error(), u"网络连接失败"_s);
}

std::optional<ZDRError> ZDRConnectionManager::parseReplyBody(const QByteArray &contentType, const QByteArray &body,
                                                             const QStringList &acceptableTypes, QJsonValue *value)
{
    const QByteArray mime = mimeTypeOf(contentType);
    const bool blank = body.trimmed().isEmpty();
    // A missing type with a blank body skips the type check so that it is reported as an empty
    // reply; otherwise the type must be in the list, so "text/html" against ["application/json"]
    // gives kZDRTransportContentType.
    if (!(mime.isEmpty() && blank) && !acceptableTypes.contains(QString::fromLatin1(mime))) {
        ZDRError e = makeError(kZDRTransportContentType, u"服务器返回的数据格式错误"_s);
        e.userInfo.insert(QString::fromLatin1(kZDRContentTypeKey), QString::fromLatin1(contentType));
        return e;
    }
    if (blank)
        return makeError(kZDRTransportEmptyReply, u"服务器没有返回数据"_s);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // A scalar at the top level, such as 42, is refused: only an object or an array is delivered.
    if (parseError.error != QJsonParseError::NoError || !(doc.isObject() || doc.isArray()))
        return makeError(kZDRTransportBadJSON, u"服务器返回的数据无法解析"_s);
    *value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    return std::nullopt;
}

void ZDRConnectionManager::refuseLater(QObject *context, Failure failure, const QString &why)
{
    if (!failure)
        return;
    // The failure is posted to the next event-loop turn, so the caller gets its null task back
    // before any callback runs; it is dropped when a given context was destroyed meanwhile.
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QTimer::singleShot(0, this, [guard, hasContext, failure = std::move(failure), why] {
        if (hasContext && !guard)
            return;
        // There is no task for a refused request, so the failure receives nullptr.
        failure(nullptr, makeError(kZDRTransportRefused, why));
    });
}

void ZDRConnectionManager::deliverWhenFinished(ZDRNetTask *task, QNetworkReply *reply, const Guard &guard,
                                               Success success, Failure failure)
{
    connect(reply, &QNetworkReply::finished, task, [this, task, reply, guard, success, failure] {
        // The guard is checked again inside the delivery callback, because finishJson() may
        // deliver later, from the worker's result.
        if (task->m_cancelled || !guard.alive())
            return;
        finishJson(task, reply, [task, guard, success, failure](const QJsonValue &value, const auto &error) {
            if (!guard.alive())
                return;
            if (error) {
                if (failure)
                    failure(task, *error);
            } else if (success) {
                success(task, value);
            }
        });
    });
}

QPointer<ZDRNetTask> ZDRConnectionManager::dataTask(const QByteArray &method, const QString &urlString,
                                                    const QVariantMap &params, QObject *context,
                                                    Success success, Failure failure,
                                                    Progress uploadProgress, Progress downloadProgress)
{
    const QByteArray verb = method.toUpper();
    QUrl url = resolveURL(urlString);
    const QByteArray form = formEncode(params);
    // GET, DELETE and HEAD carry the form in the query, after any query the URL already has; every
    // other verb sends it as a form-encoded body.
    const bool inQuery = verb == "GET" || verb == "DELETE" || verb == "HEAD";
    if (inQuery && !form.isEmpty()) {
        const QString existing = url.query(QUrl::FullyEncoded);
        url.setQuery(existing.isEmpty() ? QString::fromLatin1(form) : existing + u'&' + QString::fromLatin1(form),
                     QUrl::StrictMode);
    }
    QNetworkRequest request = makeRequest(url);
    QNetworkReply *reply = nullptr;
    if (inQuery) {
        reply = m_network->sendCustomRequest(request, verb);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = m_network->sendCustomRequest(request, verb, form);
    }
    Guard guard;
    ZDRNetTask *task = start(reply, verb, context, &guard, replyBudget(url));
    if (downloadProgress) {
        connect(reply, &QNetworkReply::downloadProgress, task, [downloadProgress](qint64 got, qint64 total) {
            // An unknown or zero total reports nothing rather than dividing by it.
            if (total > 0)
                downloadProgress(double(got) / double(total));
        });
    }
    if (uploadProgress) {
        connect(reply, &QNetworkReply::uploadProgress, task, [uploadProgress](qint64 sent, qint64 total) {
            if (total > 0)
                uploadProgress(std::min(1.0, double(sent) / double(total)));
        });
    }
    deliverWhenFinished(task, reply, guard, std::move(success), std::move(failure));
    return task;
}

QPointer<ZDRNetTask> ZDRConnectionManager::multipartPost(const QString &urlString, const QVariantMap &params,
                                                         const QList<ZDRMultipartFile> &files, QObject *context,
                                                         Progress uploadProgress, Success success, Failure failure)
{
    // The body stays in the unique_ptr until the reply exists, so returning early for an invalid
    // name frees it.
    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const auto name = quotedHeaderValue(it.key());
        if (!name) {
            // One unusable field name fails the whole request before anything is sent; the failure
            // comes later through refuseLater() and the caller gets nullptr.
            refuseLater(context, std::move(failure), u"请求参数无效"_s);
            return nullptr;
        }
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=" + *name);
        part.setBody(valueText(it.value()));
        multipart->append(part);
    }
    for (const ZDRMultipartFile &file : files) {
        const auto name = quotedHeaderValue(file.name);
        const auto fileName = quotedHeaderValue(file.fileName);
        const QByteArray mime = file.mimeType.toUtf8();
        // A line break in the MIME type could end its header line early, so it refuses the request
        // like a bad name.
        if (!name || !fileName || mime.contains('\r') || mime.contains('\n')) {
            refuseLater(context, std::move(failure), u"请求参数无效"_s);
            return nullptr;
        }
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=" + *name + "; filename=" + *fileName);
        if (!mime.isEmpty())
            part.setRawHeader("Content-Type", mime);
        part.setBody(file.data);
        multipart->append(part);
    }

    const QUrl url = resolveURL(urlString);
    QNetworkRequest request = makeRequest(url);
    QNetworkReply *reply = m_network->post(request, multipart.get());
    // The reply becomes the parent of the multipart body, which it reads while uploading.
    multipart.release()->setParent(reply);
    Guard guard;
    ZDRNetTask *task = start(reply, "POST", context, &guard, replyBudget(url));
    if (uploadProgress) {
        // Shared by every copy of the lambda, `last` keeps the same fraction from being reported
        // twice; starting at -1 lets the first report through.
        auto last = std::make_shared<double>(-1.0);
        connect(reply, &QNetworkReply::uploadProgress, task, [uploadProgress, last](qint64 sent, qint64 total) {
            if (total <= 0)
                return;
            const double fraction = sent >= total ? 1.0 : double(sent) / double(total);
            if (fraction == *last)
                return;
            *last = fraction;
            uploadProgress(fraction);
        });
    }
    deliverWhenFinished(task, reply, guard, std::move(success), std::move(failure));
    return task;
}

QPointer<ZDRNetTask> ZDRConnectionManager::dataGet(const QString &urlString, QObject *context,
                                                   Progress downloadProgress, DataSuccess success, Failure failure)
{
    const QUrl url = resolveURL(urlString);
    QNetworkReply *reply = m_network->get(makeRequest(url));
    Guard guard;
    ZDRNetTask *task = start(reply, "GET", context, &guard, replyBudget(url));
    if (downloadProgress) {
        connect(reply, &QNetworkReply::downloadProgress, task, [downloadProgress](qint64 got, qint64 total) {
            if (total > 0)
                downloadProgress(double(got) / double(total));
        });
    }
    connect(reply, &QNetworkReply::finished, task, [this, task, reply, guard, success, failure] {
        if (task->m_cancelled || !guard.alive())
            return;
        std::optional<ZDRError> error = transportError(task, reply);
        // With a budget at most maxBytes + 1 bytes are read, as in finishJson().
        const qint64 most = task->m_maxBytes > 0 ? task->m_maxBytes + 1 : reply->bytesAvailable();
        const QByteArray data = error ? QByteArray() : reply->read(most);
        // There is no content-type check here; a successful transfer with no bytes is still a
        // failure.
        if (!error && data.isEmpty())
            error = makeError(kZDRTransportEmptyReply, u"服务器没有返回数据"_s);
        if (error) {
            if (failure)
                failure(task, *error);
        } else if (success) {
            success(task, data);
        }
    });
    return task;
}

QPointer<ZDRNetTask> ZDRConnectionManager::download(const QString &urlString, const QString &destinationPath,
                                                    QObject *context, Progress progress,
                                                    DownloadCompletion completion)
{
    // QSaveFile writes to a temporary file and replaces the destination only on commit().
    auto file = std::make_unique<QSaveFile>(destinationPath);
    if (destinationPath.isEmpty() || !file->open(QIODevice::WriteOnly)) {
        Failure failure;
        if (completion) {
            // The completion is wrapped as a Failure so that refuseLater() can deliver it with a
            // null task.
            failure = [completion, destinationPath](ZDRNetTask *, const ZDRError &e) {
                completion(nullptr, destinationPath, e);
            };
        }
        refuseLater(context, failure, destinationPath.isEmpty() ? u"没有下载的目标文件"_s : u"文件无法写入"_s);
        return nullptr;
    }
    QNetworkReply *reply = m_network->get(makeRequest(resolveURL(urlString)));
    Guard guard;
    // The file is checked as it grows (below); the body is not held in memory.
    ZDRNetTask *task = start(reply, "GET", context, &guard, ZDRReplyBudget{0, kDownloadDeadlineMs});
    QSaveFile *out = file.release();
    out->setParent(task);
    auto writeFailed = std::make_shared<bool>(false);
    // Each chunk is written as it arrives; a chunk that would take the file past kMaxDownloadBytes
    // aborts the reply before any of it is written.
    connect(reply, &QNetworkReply::readyRead, task, [task, reply, out, writeFailed] {
        const QByteArray chunk = reply->readAll();
        if (out->size() + chunk.size() > kMaxDownloadBytes) {
            task->m_tooLarge = true;
            reply->abort();
            return;
        }
        if (out->write(chunk) != chunk.size()) {
            *writeFailed = true;
            reply->abort();
        }
    });
    if (progress) {
        connect(reply, &QNetworkReply::downloadProgress, task, [progress](qint64 got, qint64 total) {
            if (total > 0)
                progress(double(got) / double(total));
        });
    }
    connect(reply, &QNetworkReply::finished, task, [this, task, reply, guard, out, writeFailed, completion, destinationPath] {
        // A cancelled download, or one whose guard is no longer alive, discards the temporary file
        // and leaves the destination untouched, without calling the completion.
        if (task->m_cancelled || !guard.alive()) {
            out->cancelWriting();
            return;
        }
        std::optional<ZDRError> error;
        if (*writeFailed) {
            error = makeError(kZDRTransportFile, u"文件无法写入"_s);
        } else {
            error = transportError(task, reply);
            if (!error) {
                // Bytes still buffered at the end are written before commit(), the one step that
                // replaces the destination file.
                const QByteArray rest = reply->readAll();
                if (out->write(rest) != rest.size() || !out->commit())
                    error = makeError(kZDRTransportFile, u"文件无法写入"_s);
            }
        }
        // After a transport error, a failed write or a failed commit, what was written is
        // discarded.
        if (error)
            out->cancelWriting();
        if (completion)
            completion(task, destinationPath, error);
    });
    return task;
}

QPointer<ZDRNetTask> ZDRConnectionManager::send(QNetworkRequest request, const QByteArray &method,
                                                const QByteArray &body, QObject *context, Completion completion)
{
    // Of the default headers only "User-Agent" is added, and only when the request has none; the
    // caller's request is otherwise sent as given.
    if (!request.hasRawHeader("User-Agent")) {
        if (const auto ua = defaultHeader("User-Agent"))
            request.setRawHeader("User-Agent", *ua);
    }
    // Without it Qt follows a redirect on its own, "Authorization" and all, before `redirected`
    // could stop it (Qt 6.4).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    const QUrl url = request.url();
    // The verb is upper-cased both for the request and for the task's record of it.
    QNetworkReply *reply = m_network->sendCustomRequest(request, method.toUpper(), body);
    Guard guard;
    ZDRNetTask *task = start(reply, method.toUpper(), context, &guard, replyBudget(url));
    connect(reply, &QNetworkReply::finished, task, [this, task, reply, guard, completion] {
        // Without a completion the reply's body is never read.
        if (task->m_cancelled || !guard.alive() || !completion)
            return;
        finishJson(task, reply, [task, guard, completion](const QJsonValue &value, const auto &error) {
            if (guard.alive())
                completion(task, value, error);
        });
    });
    return task;
}

void ZDRConnectionManager::cancelAll()
{
    // The loop runs over a copy, so cancelling does not disturb it even if tasks leave m_running
    // meanwhile; the QPointers read as null for tasks already deleted.
    const auto running = m_running;
    for (const QPointer<ZDRNetTask> &task : running) {
        if (task)
            task->cancel();
    }
    // Finished transfers whose replies are still being parsed deliver nothing either.
    for (ZDRNetTask *task : findChildren<ZDRNetTask *>(Qt::FindDirectChildrenOnly)) {
        // These tasks already left m_running when their replies finished, so the first loop cannot
        // reach them.
        if (task->m_deliveryPending)
            task->cancel();
    }
}
