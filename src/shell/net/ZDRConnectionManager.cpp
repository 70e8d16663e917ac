/*
 * Wraps a QNetworkAccessManager for calls to the service. Each request method resolves its URL
 * against the base URL and builds a request that carries the default headers, with Authorization
 * only where the auth policy allows. start() then wraps the reply in a ZDRNetTask, keeps it in
 * m_running and vets each redirect. Each method connects its own finished handler, which turns the
 * reply into a ZDRError or a result through transportError and, for JSON, parseReplyBody. That
 * handler calls back only while the task is not cancelled and its context still exists. Set-up
 * failures are reported asynchronously by refuseLater.
 */
#include "shell/net/ZDRConnectionManager.h"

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

using namespace Qt::StringLiterals;

namespace {

ZDRError makeError(qint64 code, const QString &message)
{
    return ZDRError::transport(code, message);
}

// Gives the media type without its parameters, in lower case: "Application/JSON; charset=utf-8"
// gives "application/json", and an empty header gives an empty result.
QByteArray mimeTypeOf(const QByteArray &contentType)
{
    return contentType.split(';').value(0).trimmed().toLower();
}

// Booleans become "1" or "0" rather than "true" or "false"; every other value goes through its
// string form in UTF-8.
QByteArray valueText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? "1" : "0";
    return value.toString().toUtf8();
}

// A name for a quoted header parameter; nullopt when it cannot be carried safely.
std::optional<QByteArray> quotedHeaderValue(const QString &name)
{
    // A CR, LF or NUL would end or break the header line, so such a name is refused instead of
    // escaped.
    if (name.contains(u'\r') || name.contains(u'\n') || name.contains(QChar(0)))
        return std::nullopt;
    // Quotes and backslashes are escaped with a backslash: a"b becomes "a\"b" inside the
    // surrounding quotes.
    QByteArray out;
    for (const char c : name.toUtf8()) {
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
    cancelAll();
}

void ZDRConnectionManager::setDefaultHeader(const QByteArray &name, const QByteArray &value)
{
    // Names compare case-insensitively. An existing header keeps its position and takes the new
    // value; otherwise the pair is appended.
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
    // Removes every entry whose name matches in any case.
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
    // Stored trimmed and in lower case to match what mimeTypeOf produces, so " Application/JSON "
    // accepts a reply of "application/json; charset=utf-8".
    m_acceptable.clear();
    for (const QString &t : types)
        m_acceptable << t.trimmed().toLower();
}

QUrl ZDRConnectionManager::resolveURL(const QString &urlString) const
{
    const QUrl url(urlString);
    // Absolute URLs pass through unchanged, and so does any URL when no base URL is set.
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
        out += QUrl::toPercentEncoding(QString::fromUtf8(key)) + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
    };
    // QVariantMap iterates in key order, so the output is deterministic. A list repeats its key
    // with []: {"a": ["x","y"], "b": true} encodes as a%5B%5D=x&a%5B%5D=y&b=1.
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const QByteArray key = it.key().toUtf8();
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
    // A timeout of 0 or less leaves the request's own transfer timeout as it is.
    if (m_timeoutMs > 0)
        request.setTransferTimeout(m_timeoutMs);
    // Without an auth policy, no Authorization header is ever attached.
    const bool mayAuthorize = m_authPolicy && m_authPolicy(url);
    for (const auto &[name, value] : m_headers) {
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0 && !mayAuthorize)
            continue;
        // A non-null empty value is sent as an empty header (a null one would remove it).
        request.setRawHeader(name, value.isNull() ? QByteArray("") : value);
    }
    return request;
}

ZDRNetTask *ZDRConnectionManager::start(QNetworkReply *reply, const QByteArray &method, QObject *context, Guard *guard)
{
    // The task is a child of the manager and the reply a child of the task, so deleting the task
    // also deletes the reply.
    auto *task = new ZDRNetTask(this);
    task->m_reply = reply;
    task->m_url = reply->request().url();
    task->m_method = method;
    reply->setParent(task);
    // The guard records the context and whether one was given at all, so a handler can tell a
    // destroyed context from no context.
    guard->context = context;
    guard->hasContext = context != nullptr;
    if (context)
        connect(context, &QObject::destroyed, task, &ZDRNetTask::cancel);
    m_running.append(task);
    // Under UserVerifiedRedirectPolicy nothing is followed until redirectAllowed is emitted. A
    // step from https down to any other scheme is refused. So is a request carrying Authorization
    // whose target the auth policy does not approve; the abort is then reported as a refused
    // redirect, not as a cancellation.
    connect(reply, &QNetworkReply::redirected, task, [this, task, reply](const QUrl &to) {
        const QUrl from = reply->url();
        const QUrl target = from.resolved(to);
        const bool lessSafe = from.scheme() == u"https"_s && target.scheme() != u"https"_s;
        const bool carriesToken = reply->request().hasRawHeader("Authorization");
        const bool tokenMayGo = m_authPolicy && m_authPolicy(target);
        if (lessSafe || (carriesToken && !tokenMayGo)) {
            task->m_redirectRefused = true;
            reply->abort();
            return;
        }
        emit reply->redirectAllowed();
    });
    // Connected before the caller's own finished handler, so it runs first; deleteLater keeps the
    // task and reply usable until that handler has returned.
    connect(reply, &QNetworkReply::finished, task, [this, task] {
        task->m_finished = true;
        m_running.removeAll(task);
        task->deleteLater();
    });
    return task;
}

std::optional<ZDRError> ZDRConnectionManager::transportError(ZDRNetTask *task, QNetworkReply *reply) const
{
    // These flags are checked before the reply's own error, because the abort() behind both sets
    // OperationCanceledError, which would otherwise read as a time-out.
    if (task->m_tooLarge)
        return makeError(kZDRTransportTooLarge, u"服务器返回的数据过大"_s);
    if (task->m_redirectRefused)
        return makeError(kZDRTransportRefused, u"服务器的转向不安全，已停止"_s);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Any HTTP status outside 200–299 wins over the network error Qt sets for it, and the status
    // goes into userInfo. A status of 0 means no HTTP status arrived at all.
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

std::optional<ZDRError> ZDRConnectionManager::checkReply(ZDRNetTask *task, QNetworkReply *reply, QJsonValue *value) const
{
    if (auto error = transportError(task, reply))
        return error;
    // Reached only when the transport succeeded; the whole body is read at once.
    return parseReplyBody(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll(),
                          m_acceptable, value);
}

std::optional<ZDRError> ZDRConnectionManager::parseReplyBody(const QByteArray &contentType, const QByteArray &body,
                                                             const QStringList &acceptableTypes, QJsonValue *value)
{
    const QByteArray mime = mimeTypeOf(contentType);
    const bool blank = body.trimmed().isEmpty();
    // A reply with no content type and a blank body skips the type check and is then reported as
    // empty. Any other type must be in the list, so a non-blank body with no type fails unless the
    // list holds an empty entry.
    if (!(mime.isEmpty() && blank) && !acceptableTypes.contains(QString::fromLatin1(mime))) {
        ZDRError e = makeError(kZDRTransportContentType, u"服务器返回的数据格式错误"_s);
        e.userInfo.insert(QString::fromLatin1(kZDRContentTypeKey), QString::fromLatin1(contentType));
        return e;
    }
    if (blank)
        return makeError(kZDRTransportEmptyReply, u"服务器没有返回数据"_s);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // A body that parses to neither an object nor an array is rejected with the same error as
    // malformed JSON.
    if (parseError.error != QJsonParseError::NoError || !(doc.isObject() || doc.isArray()))
        return makeError(kZDRTransportBadJSON, u"服务器返回的数据无法解析"_s);
    *value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    return std::nullopt;
}

// Reports a failure that happens before any request exists. It runs on the next turn of the event
// loop, so the caller first receives the null return, and the task passed to failure is null. It
// is skipped when a context was given and has since been destroyed.
void ZDRConnectionManager::refuseLater(QObject *context, Failure failure, const QString &why)
{
    if (!failure)
        return;
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QTimer::singleShot(0, this, [guard, hasContext, failure = std::move(failure), why] {
        if (hasContext && !guard)
            return;
        failure(nullptr, makeError(kZDRTransportRefused, why));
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
    // These verbs carry the form in the query, joined by & after any query already in the URL;
    // every other verb sends the form as a url-encoded body.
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
    ZDRNetTask *task = start(reply, verb, context, &guard);
    connect(reply, &QNetworkReply::downloadProgress, task, [task, reply, downloadProgress](qint64 got, qint64 total) {
        // An unknown total of -1 never trips the cap, but the bytes received so far still can.
        if (got > kMaxReplyBytes || total > kMaxReplyBytes) {
            task->m_tooLarge = true;
            reply->abort();
            return;
        }
        if (downloadProgress && total > 0)
            downloadProgress(double(got) / double(total));
    });
    if (uploadProgress) {
        connect(reply, &QNetworkReply::uploadProgress, task, [uploadProgress](qint64 sent, qint64 total) {
            if (total > 0)
                uploadProgress(std::min(1.0, double(sent) / double(total)));
        });
    }
    connect(reply, &QNetworkReply::finished, task, [this, task, reply, guard, success, failure] {
        // Nothing is reported for a cancelled task, or for a context destroyed since the request
        // started.
        if (task->m_cancelled || !guard.alive())
            return;
        QJsonValue value;
        if (auto error = checkReply(task, reply, &value)) {
            if (failure)
                failure(task, *error);
        } else if (success) {
            success(task, value);
        }
    });
    return task;
}

QPointer<ZDRNetTask> ZDRConnectionManager::multipartPost(const QString &urlString, const QVariantMap &params,
                                                         const QList<ZDRMultipartFile> &files, QObject *context,
                                                         Progress uploadProgress, Success success, Failure failure)
{
    // The unique_ptr owns the multipart until the request is sent, so an early refusal frees it.
    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const auto name = quotedHeaderValue(it.key());
        // A single unusable name refuses the whole request, and nothing is sent.
        if (!name) {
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
        // The mime type is checked only for line breaks, because it is sent unquoted.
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

    QNetworkRequest request = makeRequest(resolveURL(urlString));
    QNetworkReply *reply = m_network->post(request, multipart.get());
    // Parented to the reply, so it lives as long as the upload reads from it.
    multipart.release()->setParent(reply);
    Guard guard;
    ZDRNetTask *task = start(reply, "POST", context, &guard);
    connect(reply, &QNetworkReply::downloadProgress, task, [task, reply](qint64 got, qint64 total) {
        if (got > kMaxReplyBytes || total > kMaxReplyBytes) {
            task->m_tooLarge = true;
            reply->abort();
        }
    });
    if (uploadProgress) {
        // Shared between calls of the handler, so a repeated fraction, such as several reports of
        // 1.0 at the end, reaches the callback once. A sent count beyond the total is clamped to
        // 1.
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
    connect(reply, &QNetworkReply::finished, task, [this, task, reply, guard, success, failure] {
        if (task->m_cancelled || !guard.alive())
            return;
        QJsonValue value;
        if (auto error = checkReply(task, reply, &value)) {
            if (failure)
                failure(task, *error);
        } else if (success) {
            success(task, value);
        }
    });
    return task;
}

QPointer<ZDRNetTask> ZDRConnectionManager::dataGet(const QString &urlString, QObject *context,
                                                   Progress downloadProgress, DataSuccess success, Failure failure)
{
    // Unlike the JSON calls, this one has no content-type check and hands over the raw body.
    QNetworkReply *reply = m_network->get(makeRequest(resolveURL(urlString)));
    Guard guard;
    ZDRNetTask *task = start(reply, "GET", context, &guard);
    connect(reply, &QNetworkReply::downloadProgress, task, [task, reply, downloadProgress](qint64 got, qint64 total) {
        if (got > kMaxReplyBytes || total > kMaxReplyBytes) {
            task->m_tooLarge = true;
            reply->abort();
            return;
        }
        if (downloadProgress && total > 0)
            downloadProgress(double(got) / double(total));
    });
    connect(reply, &QNetworkReply::finished, task, [this, task, reply, guard, success, failure] {
        if (task->m_cancelled || !guard.alive())
            return;
        std::optional<ZDRError> error = transportError(task, reply);
        const QByteArray data = error ? QByteArray() : reply->readAll();
        // A successful reply with no bytes is reported as a failure.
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
    // QSaveFile writes to a temporary file and replaces the destination only on commit(), so a
    // failed or cancelled download leaves any existing file as it was.
    auto file = std::make_unique<QSaveFile>(destinationPath);
    // An empty path is refused first, with its own message. The completion is wrapped as a Failure
    // so that refuseLater can report through it.
    if (destinationPath.isEmpty() || !file->open(QIODevice::WriteOnly)) {
        Failure failure;
        if (completion) {
            failure = [completion, destinationPath](ZDRNetTask *, const ZDRError &e) {
                completion(nullptr, destinationPath, e);
            };
        }
        refuseLater(context, failure, destinationPath.isEmpty() ? u"没有下载的目标文件"_s : u"文件无法写入"_s);
        return nullptr;
    }
    QNetworkReply *reply = m_network->get(makeRequest(resolveURL(urlString)));
    Guard guard;
    ZDRNetTask *task = start(reply, "GET", context, &guard);
    QSaveFile *out = file.release();
    out->setParent(task);
    // Shared by the readyRead and finished handlers: a failed write aborts the reply, and finished
    // then reports a file error instead of the abort.
    auto writeFailed = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, task, [task, reply, out, writeFailed] {
        const QByteArray chunk = reply->readAll();
        // Caps the bytes written to the file at kMaxDownloadBytes, not kMaxReplyBytes, counting
        // the bytes already written before this chunk.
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
        // Even when nothing is reported, the partial file is discarded.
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
                // Bytes that readyRead has not yet consumed are written before the commit.
                const QByteArray rest = reply->readAll();
                if (out->write(rest) != rest.size() || !out->commit())
                    error = makeError(kZDRTransportFile, u"文件无法写入"_s);
            }
        }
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
    // The request is used as given rather than built by makeRequest. Only the default User-Agent
    // is added, so no other default header is sent, Authorization included, and no transfer
    // timeout is set.
    if (!request.hasRawHeader("User-Agent")) {
        if (const auto ua = defaultHeader("User-Agent"))
            request.setRawHeader("User-Agent", *ua);
    }
    // Without it Qt follows a redirect on its own, "Authorization" and all, before `redirected`
    // could stop it (Qt 6.4).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply *reply = m_network->sendCustomRequest(request, method.toUpper(), body);
    Guard guard;
    ZDRNetTask *task = start(reply, method.toUpper(), context, &guard);
    connect(reply, &QNetworkReply::downloadProgress, task, [task, reply](qint64 got, qint64 total) {
        if (got > kMaxReplyBytes || total > kMaxReplyBytes) {
            task->m_tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, task, [this, task, reply, guard, completion] {
        // The completion gets the parsed value and the optional error together; without a
        // completion, nothing is parsed.
        if (task->m_cancelled || !guard.alive() || !completion)
            return;
        QJsonValue value;
        const auto error = checkReply(task, reply, &value);
        completion(task, value, error);
    });
    return task;
}

void ZDRConnectionManager::cancelAll()
{
    // Iterates over a copy, so nothing that cancelling does to m_running disturbs the loop; null
    // entries are tasks that are already deleted.
    const auto running = m_running;
    for (const QPointer<ZDRNetTask> &task : running) {
        if (task)
            task->cancel();
    }
}
