#pragma once

// The local development service: the tutoring API over plain HTTP on a loopback address, for tests
// (in-process, on a system-chosen port) and for running the application on one machine
// (the zdr-devservice executable).
//
// Every request is recorded. Each route answers through a handler that feature code registers
// (see devservice/Endpoints.h); any route can also be scripted to misbehave: an empty 200, a 500,
// a wrong content type, bad JSON, a non-zero status in either envelope, a delay or a dropped
// connection.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace devservice {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One field of a form body: a text field of an url-encoded or multipart body, or a file part.
struct FormPart
{
    QByteArray name;
    QByteArray fileName; // multipart only; empty for a text field
    QByteArray contentType; // multipart only
    QByteArray data;
    bool isFile = false; // the part carried a filename
};

struct RecordedRequest
{
    QByteArray method; // "GET", "POST", ...
    QString path; // decoded path, without the query
    QUrlQuery query;
    HeaderList headers; // as received, in order
    QByteArray body;
    QList<FormPart> parts; // url-encoded or multipart fields, in body order
    bool isMultipart = false;

    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
    // A query item for GET/DELETE, else a form field; nullopt when absent.
    std::optional<QString> param(const QString &name) const;
    const FormPart *part(const QByteArray &name) const;
};

struct Reply
{
    int status = 200;
    HeaderList headers; // Content-Length is added by the service
    QByteArray body;

    static Reply json(const QJsonValue &value, int status = 200);
    static Reply text(const QByteArray &body, const QByteArray &contentType, int status = 200);
    static Reply empty(int status = 200);
    Reply &withHeader(const QByteArray &name, const QByteArray &value);
};

// {"meta": {"status": status, "msg": msg}, "data": data}; "data" is left out when undefined.
Reply objectEnvelope(qint64 status, const QJsonValue &data = QJsonValue(QJsonValue::Undefined),
                     const QString &msg = QString());
// [{"status": status, "msg": msg}, payload]; the second element only when a payload is given.
Reply arrayEnvelope(qint64 status, const QString &msg = QString(),
                    const std::optional<QJsonValue> &payload = std::nullopt);

// How a scripted route misbehaves instead of (or on top of) its handler.
struct Script
{
    enum class Kind {
        Handler, // the route's handler answers (use with delayMs alone)
        Empty200, // 200, "application/json", no body
        ServerError500, // 500 with a small JSON body
        WrongContentType, // valid JSON sent as "application/xml"
        BadJson, // "application/json" that does not parse
        ObjectStatus, // {"meta": {"status": status}} with 200
        ArrayStatus, // [{"status": status, "msg": ...}] with 200
        ResetConnection, // the connection is dropped without an answer
        HtmlPage, // an HTML page (no JSON) as "text/html" with the HTTP status `status`
        Trickle, // the handler's answer with its length, the body one byte every `intervalMs`
        Unbounded, // 200 "application/json" without a length: `bytes` bytes of a reply, then the end
    };
    Kind kind = Kind::Handler;
    qint64 status = 0; // for ObjectStatus / ArrayStatus; the HTTP status for HtmlPage
    int delayMs = 0; // the answer (or the drop) waits this long
    int intervalMs = 0; // for Trickle
    qint64 bytes = 0; // for Unbounded

    static Script empty200() { return {Kind::Empty200}; }
    static Script serverError() { return {Kind::ServerError500}; }
    static Script wrongContentType() { return {Kind::WrongContentType}; }
    static Script badJson() { return {Kind::BadJson}; }
    static Script objectStatus(qint64 s) { return {Kind::ObjectStatus, s}; }
    static Script arrayStatus(qint64 s) { return {Kind::ArrayStatus, s}; }
    static Script resetConnection() { return {Kind::ResetConnection}; }
    static Script delay(int ms) { return {Kind::Handler, 0, ms}; }
    static Script html(int httpStatus) { return {Kind::HtmlPage, httpStatus}; }
    static Script trickle(int intervalMs) { return {Kind::Trickle, 0, 0, intervalMs}; }
    static Script unbounded(qint64 bytes) { return {Kind::Unbounded, 0, 0, 0, bytes}; }
};

class HttpServer;

class DevService : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<Reply(const RecordedRequest &request)>;

    explicit DevService(QObject *parent = nullptr);
    ~DevService() override;

    // Listens on a loopback address; port 0 lets the system choose. Returns false when it cannot.
    // After stop() it listens again (on the port given: pass port() to come back where it was)
    // and starts its companions again on their own earlier ports.
    bool listen(quint16 port = 0, const QHostAddress &address = QHostAddress::LocalHost);
    // Closes the port and every connection, as a service that goes down would; routes, state and
    // recorded requests stay. The companions stop too.
    void stop();
    // stop(), then listen() on the same port and address.
    bool restart();
    bool isListening() const { return m_listening; }
    // The port listened on last (it stays known after stop()).
    quint16 port() const;
    // "http://127.0.0.1:PORT" (or the other loopback address listened on), the value for
    // ZDR_SERVICE_URL ("https://..." with TLS).
    QUrl baseUrl() const;
    // From the next listen() on, the service answers over TLS only, with this certificate and key
    // (tests of the client's TLS make their own).
    void setTls(const QSslCertificate &certificate, const QSslKey &key);

    // The folder where the features keep what a service keeps across restarts (practice ids and
    // records, lesson boards, uploaded pictures, the whiteboard's ports). Set it before the
    // endpoints are registered; empty (the default) keeps everything in memory only.
    void setStateDirectory(const QString &dir);
    QString stateDirectory() const { return m_stateDir; }
    // The path of a feature's file in the state folder, the folder made when missing; empty when
    // there is no state folder or it cannot be made.
    QString statePath(const QString &fileName) const;

    // A server that runs beside the HTTP API (the whiteboard server, the audio/video server):
    // stop() stops it and listen() after a stop starts it again; `start` answers false when it
    // cannot. The pair is dropped when `owner` is destroyed.
    void addCompanion(QObject *owner, std::function<void()> stop, std::function<bool()> start);

    // Registers the handler of a method ("GET", "POST", ..., or "*" for any) and a path. A path
    // ending in "*" matches every path that starts with what comes before it. Exact routes win over
    // prefixes, and a later registration of the same method and path replaces the earlier one.
    void route(const QByteArray &method, const QString &path, Handler handler);

    // A WebSocket endpoint on the service's own port: an upgrade request to `path` (exactly) is
    // recorded like any request and accepted, and the connected socket handed to the handler, which
    // owns it from then on. Upgrades to other paths are answered 404. The handshake's answer names
    // the first of the client's subprotocols that is among `subprotocols` (of any route), as
    // Janus's does; a browser closes a connection whose answer names none it asked for. (Over TLS
    // Qt's HTTP server answers the handshake itself, without naming one.)
    using WebSocketHandler = std::function<void(std::unique_ptr<QWebSocket> socket)>;
    void webSocketRoute(const QString &path, WebSocketHandler handler, const QStringList &subprotocols = {});

    // Scripts a path (every method) until clearScript() or reset().
    void script(const QString &path, const Script &script);
    void clearScript(const QString &path);
    // Forgets scripts and recorded requests; routes stay.
    void reset();

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsTo(const QString &path) const;
    qsizetype requestCount() const;
    void clearRequests();

signals:
    void requestReceived(const devservice::RecordedRequest &request);
    // listen() took its port: baseUrl() is where the service is now.
    void listening();

private:
    friend class HttpServer;
    struct Route
    {
        QByteArray method;
        QString path;
        bool prefix = false;
        Handler handler;
    };
    // Returns the reply and the script it was made under; nullopt reply means drop the connection.
    std::optional<Reply> answer(const RecordedRequest &request, Script *script);

    struct Companion
    {
        QPointer<QObject> owner;
        std::function<void()> stop;
        std::function<bool()> start;
    };

    std::unique_ptr<HttpServer> m_server;
    quint16 m_port = 0;
    std::optional<QSslCertificate> m_tlsCertificate;
    QSslKey m_tlsKey;
    QHostAddress m_address = QHostAddress(QHostAddress::LocalHost);
    bool m_listening = false;
    bool m_stopped = false; // stop() ran: the next listen() starts the companions again
    QString m_stateDir;
    QList<Companion> m_companions;
    QList<Route> m_routes;
    QHash<QString, WebSocketHandler> m_webSocketRoutes;
    QStringList m_subprotocols;
    QHash<QString, Script> m_scripts;
    QList<RecordedRequest> m_requests;
};

// Splits a multipart/form-data body; nullopt when it is malformed. Bounded by the body itself.
std::optional<QList<FormPart>> parseMultipart(const QByteArray &body, const QByteArray &boundary);

} // namespace devservice

Q_DECLARE_METATYPE(devservice::RecordedRequest)
