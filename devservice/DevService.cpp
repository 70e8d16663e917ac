#include "devservice/DevService.h"

#include <QAbstractHttpServer>
#include <QDir>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace devservice {

namespace {

QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The value of one "key=value" piece (quoted or not), without splitting it any further.
std::optional<QByteArray> pieceParameter(const QByteArray &raw, const QByteArray &key)
{
    const QByteArray piece = raw.trimmed();
    const qsizetype eq = piece.indexOf('=');
    if (eq <= 0 || piece.left(eq).trimmed().toLower() != key)
        return std::nullopt;
    QByteArray value = piece.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
        QByteArray unescaped;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size())
                ++i;
            unescaped.append(value[i]);
        }
        value = unescaped;
    }
    return value;
}

// The value of one parameter of a header such as Content-Type ("boundary").
QByteArray headerParameter(const QByteArray &header, const QByteArray &key)
{
    for (const QByteArray &piece : header.split(';')) {
        if (const auto value = pieceParameter(piece, key))
            return *value;
    }
    return {};
}

QByteArray mimeType(const QByteArray &contentType)
{
    return contentType.split(';').value(0).trimmed().toLower();
}

// A quoted parameter may hold ';' (escaped names), so the disposition is split with quotes in mind.
QByteArray dispositionParameter(const QByteArray &header, const QByteArray &key)
{
    bool quoted = false;
    QByteArray current;
    QList<QByteArray> pieces;
    for (qsizetype i = 0; i < header.size(); ++i) {
        const char c = header[i];
        if (quoted && c == '\\' && i + 1 < header.size()) {
            current.append(c);
            current.append(header[++i]);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            pieces << current;
            current.clear();
            continue;
        }
        current.append(c);
    }
    pieces << current;
    for (const QByteArray &piece : pieces) {
        if (const auto value = pieceParameter(piece, key))
            return *value;
    }
    return {};
}

} // namespace

std::optional<QList<FormPart>> parseMultipart(const QByteArray &body, const QByteArray &boundary)
{
    if (boundary.isEmpty())
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    QList<FormPart> parts;
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return std::nullopt;
    while (true) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            return parts;
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            return std::nullopt;
        FormPart part;
        for (const QByteArray &line : body.mid(pos, headerEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            const qsizetype colon = l.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                part.name = dispositionParameter(value, "name");
                part.isFile = value.contains("filename=");
                part.fileName = dispositionParameter(value, "filename");
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        const qsizetype dataStart = headerEnd + 4;
        const qsizetype next = body.indexOf("\r\n" + delimiter, dataStart);
        if (next < 0)
            return std::nullopt;
        part.data = body.mid(dataStart, next - dataStart);
        parts << part;
        pos = next + 2;
    }
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

std::optional<QString> RecordedRequest::param(const QString &name) const
{
    if (query.hasQueryItem(name))
        return query.queryItemValue(name, QUrl::FullyDecoded);
    if (const FormPart *p = part(name.toUtf8()))
        return QString::fromUtf8(p->data);
    return std::nullopt;
}

const FormPart *RecordedRequest::part(const QByteArray &name) const
{
    for (const FormPart &p : parts) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

Reply Reply::json(const QJsonValue &value, int status)
{
    Reply r;
    r.status = status;
    r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8"));
    if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return r;
}

Reply Reply::text(const QByteArray &body, const QByteArray &contentType, int status)
{
    Reply r;
    r.status = status;
    if (!contentType.isEmpty())
        r.headers << qMakePair(QByteArray("Content-Type"), contentType);
    r.body = body;
    return r;
}

Reply Reply::empty(int status)
{
    return text(QByteArray(), "application/json", status);
}

Reply &Reply::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers << qMakePair(name, value);
    return *this;
}

Reply objectEnvelope(qint64 status, const QJsonValue &data, const QString &msg)
{
    QJsonObject meta{{QStringLiteral("status"), status}};
    if (!msg.isNull())
        meta.insert(QStringLiteral("msg"), msg);
    QJsonObject root{{QStringLiteral("meta"), meta}};
    if (!data.isUndefined())
        root.insert(QStringLiteral("data"), data);
    return Reply::json(root);
}

Reply arrayEnvelope(qint64 status, const QString &msg, const std::optional<QJsonValue> &payload)
{
    QJsonArray root{QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("msg"), msg}}};
    if (payload)
        root.append(*payload);
    return Reply::json(root);
}

// Every connection comes in here first, and its request head is read without taking it off the
// socket: an upgrade to one of the service's WebSocket routes goes to the service's own WebSocket
// server, which answers the handshake naming the subprotocol the client asked for, as Janus does
// (Qt 6.4's HTTP server answers upgrades itself and names none, and a browser then closes the
// connection); anything else goes on to the HTTP server as it came.
class FrontDoor : public QTcpServer
{
public:
    static constexpr qsizetype kMaxHeadBytes = 16 * 1024; // beyond it, the HTTP server's to judge
    static constexpr int kHeadTimeoutMs = 10000;

    // `upgrade` takes the socket when the head is a WebSocket route's upgrade (true), else leaves
    // it (false).
    FrontDoor(std::function<bool(const QByteArray &head, QTcpSocket *socket)> upgrade, QObject *parent)
        : QTcpServer(parent), m_upgrade(std::move(upgrade))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { look(socket, false); });
        connect(socket, &QTcpSocket::disconnected, this, [socket] {
            if (!isDecided(socket))
                socket->deleteLater();
        });
        QTimer::singleShot(kHeadTimeoutMs, socket, [this, socket] { look(socket, true); });
    }

private:
    void look(QTcpSocket *socket, bool timedOut)
    {
        if (isDecided(socket))
            return;
        const QByteArray head = socket->peek(kMaxHeadBytes);
        if (!timedOut && !head.contains("\r\n\r\n") && head.size() < kMaxHeadBytes)
            return; // more to come
        socket->setProperty(kDecided, true);
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        if (m_upgrade(head, socket))
            return;
        addPendingConnection(socket);
        // What has arrived already is read once the HTTP server listens to the socket.
        QMetaObject::invokeMethod(socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
    }

    // Whether the socket's head was looked at and the socket handed on, kept on the socket itself:
    // the WebSocket server that takes an upgraded socket disconnects everything from it, its
    // destroyed() too, so a set of sockets here kept the address of one gone, and a new socket
    // given that address was never looked at (its client waited for a handshake for ever).
    static constexpr char kDecided[] = "zdrFrontDoorDecided";
    static bool isDecided(const QTcpSocket *socket) { return socket->property(kDecided).toBool(); }

    std::function<bool(const QByteArray &, QTcpSocket *)> m_upgrade;
};

// The method, path, query and headers of a request head (up to the empty line); nullopt when the
// request line is not one.
std::optional<RecordedRequest> parseHead(const QByteArray &head)
{
    const qsizetype end = head.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = head.left(end < 0 ? head.size() : end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/"))
        return std::nullopt;
    RecordedRequest rec;
    rec.method = requestLine.at(0);
    const QUrl url = QUrl::fromEncoded(requestLine.at(1));
    rec.path = url.path(QUrl::FullyDecoded);
    rec.query = QUrlQuery(url);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            rec.headers << qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return rec;
}

// QAbstractHttpServer hands over the socket, so that an answer can be written late (a delay) or
// not at all (a dropped connection), with exactly the headers a test asks for.
class HttpServer : public QAbstractHttpServer
{
public:
    explicit HttpServer(DevService *owner)
        : m_owner(owner), m_webSockets(QStringLiteral("zdr-devservice"), QWebSocketServer::NonSecureMode)
    {
        connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
                [this] { takeWebSockets([this] { return nextPendingWebSocketConnection(); }); });
        connect(&m_webSockets, &QWebSocketServer::newConnection, this, [this] {
            takeWebSockets([this] { return std::unique_ptr<QWebSocket>(m_webSockets.nextPendingConnection()); });
        });
    }

    // Plain HTTP: a front door that sends the WebSocket routes' upgrades to the service's own
    // WebSocket server. Returns the port, 0 when it cannot listen.
    quint16 listenWithFrontDoor(const QHostAddress &address, quint16 port)
    {
        auto *door = new FrontDoor([this](const QByteArray &head, QTcpSocket *socket) { return upgrade(head, socket); },
                                   this);
        if (!door->listen(address, port)) {
            delete door;
            return 0;
        }
        bind(door);
        return door->serverPort();
    }

    void setSubprotocols(const QStringList &protocols) { m_webSockets.setSupportedSubprotocols(protocols); }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        // An upgrade: accepted (Qt answers the handshake and hands the socket over through
        // newWebSocketConnection) where a WebSocket route is, else answered by missingHandler().
        if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
            RecordedRequest rec;
            rec.method = methodName(request.method());
            rec.path = request.url().path(QUrl::FullyDecoded);
            rec.query = request.query();
            rec.headers = request.headers();
            m_owner->m_requests << rec;
            emit m_owner->requestReceived(rec);
            return m_owner->m_webSocketRoutes.contains(rec.path);
        }
        RecordedRequest rec;
        rec.method = methodName(request.method());
        rec.path = request.url().path(QUrl::FullyDecoded);
        rec.query = request.query();
        rec.headers = request.headers();
        rec.body = request.body();
        const QByteArray type = rec.header("Content-Type");
        if (mimeType(type) == "multipart/form-data") {
            rec.isMultipart = true;
            if (auto parts = parseMultipart(rec.body, headerParameter(type, "boundary")))
                rec.parts = *parts;
        } else if (mimeType(type) == "application/x-www-form-urlencoded") {
            QByteArray spaced = rec.body;
            spaced.replace('+', ' ');
            const QUrlQuery form(QString::fromLatin1(spaced));
            for (const auto &[k, v] : form.queryItems(QUrl::FullyDecoded))
                rec.parts << FormPart{k.toUtf8(), {}, {}, v.toUtf8(), false};
        }
        m_owner->m_requests << rec;
        emit m_owner->requestReceived(rec);

        Script script;
        const std::optional<Reply> reply = m_owner->answer(rec, &script);
        QPointer<QTcpSocket> guard(socket);
        auto send = [guard, reply, script] {
            if (!guard)
                return;
            if (!reply) {
                guard->abort();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply->status) + ' '
                             + reasonPhrase(reply->status) + "\r\n";
            for (const auto &[k, v] : reply->headers)
                out += k + ": " + v + "\r\n";
            if (script.kind == Script::Kind::Unbounded) {
                guard->write(out + "Connection: close\r\n\r\n");
                writeUnbounded(guard, script.bytes);
                return;
            }
            out += "Content-Length: " + QByteArray::number(reply->body.size()) + "\r\n\r\n";
            if (script.kind == Script::Kind::Trickle) {
                guard->write(out);
                trickle(guard, reply->body, script.intervalMs);
                return;
            }
            out += reply->body;
            guard->write(out);
        };
        if (script.delayMs > 0)
            QTimer::singleShot(script.delayMs, socket, send);
        else
            send();
        return true;
    }

    // One byte at a time, as a slow or hostile peer would send it.
    static void trickle(QTcpSocket *socket, const QByteArray &body, int intervalMs)
    {
        auto *timer = new QTimer(socket);
        auto left = std::make_shared<QByteArray>(body);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, left] {
            if (left->isEmpty()) {
                timer->stop();
                return;
            }
            socket->write(left->left(1));
            left->remove(0, 1);
        });
        timer->start(std::max(1, intervalMs));
    }

    // A reply of `total` bytes ({"meta":{"status":0},"data":{"pad":"xxx..."}}) written as the
    // socket drains, so that neither side holds all of it; the connection closes at its end.
    static void writeUnbounded(QTcpSocket *socket, qint64 total)
    {
        static constexpr qint64 kChunk = 64 * 1024;
        const QByteArray head = R"({"meta":{"status":0},"data":{"pad":")";
        const QByteArray tail = R"("}})";
        auto written = std::make_shared<qint64>(0);
        auto pump = [socket, total, head, tail, written] {
            while (socket->bytesToWrite() < 4 * kChunk && *written < total) {
                QByteArray chunk;
                if (*written == 0)
                    chunk = head;
                const qint64 room = total - *written - tail.size() - chunk.size();
                chunk += QByteArray(int(std::clamp<qint64>(room, 0, kChunk)), 'x');
                if (*written + chunk.size() + tail.size() >= total)
                    chunk += tail;
                *written += chunk.size();
                socket->write(chunk);
            }
            if (*written >= total && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
    }

    void missingHandler(const QHttpServerRequest &, QTcpSocket *socket) override
    {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }

private:
    bool upgrade(const QByteArray &head, QTcpSocket *socket)
    {
        const std::optional<RecordedRequest> rec = parseHead(head);
        if (!rec || rec->header("Upgrade").compare("websocket", Qt::CaseInsensitive) != 0
            || !m_owner->m_webSocketRoutes.contains(rec->path))
            return false;
        m_owner->m_requests << *rec;
        emit m_owner->requestReceived(*rec);
        m_webSockets.handleConnection(socket);
        // The head is there already: the WebSocket server reads it at the next turn.
        QMetaObject::invokeMethod(socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
        return true;
    }

    void takeWebSockets(const std::function<std::unique_ptr<QWebSocket>()> &next)
    {
        while (true) {
            std::unique_ptr<QWebSocket> socket = next();
            if (!socket)
                return;
            // Qt 6.4 leaves the upgraded TCP socket a child of the listening QTcpServer while the
            // QWebSocket keeps a plain pointer to it: the socket follows its QWebSocket instead, so
            // that a server that goes (stop(), the service destroyed) never leaves it dangling.
            for (QTcpServer *tcp : servers()) {
                for (QTcpSocket *raw : tcp->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly)) {
                    if (raw->peerPort() == socket->peerPort() && raw->peerAddress() == socket->peerAddress())
                        raw->setParent(socket.get());
                }
            }
            // Qt 6.4 has QWebSocketServer read an upgraded socket's handshake twice, both reads
            // queued (QAbstractHttpServer and QWebSocketServer::handleConnection each emit
            // readyRead): a socket closed before the second read has Qt peek a closed device
            // ("QIODevice::peek (QTcpSocket): device not open"), as the relay's refusal while Janus
            // is down did. The route gets the socket after that read, a turn of the loop later; no
            // message can arrive before then. The server holds it meanwhile.
            QWebSocket *taken = socket.release();
            taken->setParent(this);
            QTimer::singleShot(0, taken, [this, taken] {
                std::unique_ptr<QWebSocket> socket(taken);
                socket->setParent(nullptr);
                const auto handler = m_owner->m_webSocketRoutes.value(socket->requestUrl().path(QUrl::FullyDecoded));
                if (handler)
                    handler(std::move(socket));
                else
                    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            });
        }
    }

    DevService *m_owner;
    QWebSocketServer m_webSockets;
};

DevService::DevService(QObject *parent) : QObject(parent), m_server(std::make_unique<HttpServer>(this))
{
    qRegisterMetaType<RecordedRequest>();
}

DevService::~DevService() = default;

bool DevService::listen(quint16 port, const QHostAddress &address)
{
    if (!address.isLoopback() || m_listening)
        return false;
    quint16 listened = 0;
    if (m_tlsCertificate) {
        m_server->sslSetup(*m_tlsCertificate, m_tlsKey);
        listened = m_server->listen(address, port);
    } else {
        listened = m_server->listenWithFrontDoor(address, port);
    }
    if (listened == 0)
        return false;
    m_port = listened;
    m_address = address;
    m_listening = true;
    bool all = true;
    if (std::exchange(m_stopped, false)) {
        for (const Companion &c : std::as_const(m_companions)) {
            if (c.owner)
                all = c.start() && all;
        }
    }
    emit listening();
    return all;
}

void DevService::stop()
{
    if (!m_listening)
        return;
    // The port and every open connection close now; the server object goes later, as stop() may
    // run inside one of its own handlers. Answers still waiting on a delay find their socket gone.
    HttpServer *old = m_server.release();
    for (QTcpServer *tcp : old->servers()) {
        tcp->close();
        for (QTcpSocket *socket : tcp->findChildren<QTcpSocket *>())
            socket->abort();
    }
    old->deleteLater();
    m_server = std::make_unique<HttpServer>(this);
    m_listening = false;
    m_stopped = true;
    for (const Companion &c : std::as_const(m_companions)) {
        if (c.owner)
            c.stop();
    }
}

bool DevService::restart()
{
    stop();
    return listen(m_port, m_address);
}

void DevService::setStateDirectory(const QString &dir)
{
    m_stateDir = dir;
}

QString DevService::statePath(const QString &fileName) const
{
    if (m_stateDir.isEmpty() || !QDir().mkpath(m_stateDir))
        return {};
    return QDir(m_stateDir).filePath(fileName);
}

void DevService::addCompanion(QObject *owner, std::function<void()> stop, std::function<bool()> start)
{
    m_companions.removeIf([](const Companion &c) { return !c.owner; });
    m_companions.append({owner, std::move(stop), std::move(start)});
}

quint16 DevService::port() const
{
    return m_port;
}

void DevService::setTls(const QSslCertificate &certificate, const QSslKey &key)
{
    m_tlsCertificate = certificate;
    m_tlsKey = key;
}

QUrl DevService::baseUrl() const
{
    QUrl url;
    url.setScheme(m_tlsCertificate ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_address.toString());
    url.setPort(m_port);
    return url;
}

void DevService::route(const QByteArray &method, const QString &path, Handler handler)
{
    Route r;
    r.method = method.toUpper();
    r.prefix = path.endsWith(QLatin1Char('*'));
    r.path = r.prefix ? path.chopped(1) : path;
    r.handler = std::move(handler);
    for (Route &existing : m_routes) {
        if (existing.method == r.method && existing.path == r.path && existing.prefix == r.prefix) {
            existing = std::move(r);
            return;
        }
    }
    m_routes << std::move(r);
}

void DevService::webSocketRoute(const QString &path, WebSocketHandler handler, const QStringList &subprotocols)
{
    m_webSocketRoutes.insert(path, std::move(handler));
    for (const QString &p : subprotocols) {
        if (!m_subprotocols.contains(p))
            m_subprotocols << p;
    }
    m_server->setSubprotocols(m_subprotocols);
}

void DevService::script(const QString &path, const Script &script)
{
    m_scripts.insert(path, script);
}

void DevService::clearScript(const QString &path)
{
    m_scripts.remove(path);
}

void DevService::reset()
{
    m_scripts.clear();
    m_requests.clear();
}

QList<RecordedRequest> DevService::requests() const
{
    return m_requests;
}

QList<RecordedRequest> DevService::requestsTo(const QString &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : m_requests) {
        if (r.path == path)
            out << r;
    }
    return out;
}

qsizetype DevService::requestCount() const
{
    return m_requests.size();
}

void DevService::clearRequests()
{
    m_requests.clear();
}

std::optional<Reply> DevService::answer(const RecordedRequest &request, Script *used)
{
    const Script script = m_scripts.value(request.path);
    *used = script;
    switch (script.kind) {
    case Script::Kind::Empty200:
        return Reply::empty(200);
    case Script::Kind::ServerError500:
        return Reply::json(QJsonObject{{QStringLiteral("error"), QStringLiteral("scripted")}}, 500);
    case Script::Kind::WrongContentType:
        return Reply::text(R"({"meta":{"status":0},"data":{}})", "application/xml");
    case Script::Kind::BadJson:
        return Reply::text(R"({"meta":{"status":0},"data":)", "application/json");
    case Script::Kind::ObjectStatus:
        return objectEnvelope(script.status, QJsonValue(QJsonValue::Null),
                              QStringLiteral("scripted"));
    case Script::Kind::ArrayStatus:
        return arrayEnvelope(script.status, QStringLiteral("scripted"));
    case Script::Kind::ResetConnection:
        return std::nullopt;
    case Script::Kind::HtmlPage:
        return Reply::text("<!DOCTYPE html>\n<html><head><title>Server Error</title></head>"
                           "<body><h1>Internal Server Error</h1><p>The server is busy.</p></body></html>\n",
                           "text/html; charset=utf-8", int(script.status));
    case Script::Kind::Unbounded:
        // The body is written by the server as the socket takes it (see HttpServer).
        return Reply::text(QByteArray(), "application/json");
    case Script::Kind::Trickle:
    case Script::Kind::Handler:
        break;
    }

    const Route *prefixMatch = nullptr;
    for (const Route &r : m_routes) {
        if (r.method != "*" && r.method != request.method)
            continue;
        if (!r.prefix && r.path == request.path)
            return r.handler(request);
        if (r.prefix && request.path.startsWith(r.path)
            && (!prefixMatch || r.path.size() > prefixMatch->path.size()))
            prefixMatch = &r;
    }
    if (prefixMatch)
        return prefixMatch->handler(request);
    return Reply::json(QJsonObject{{QStringLiteral("error"), QStringLiteral("no such route")}}, 404);
}

} // namespace devservice
