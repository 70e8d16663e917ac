/*
 * Carries Janus requests over one WebSocket as compact JSON, each stamped with a fresh transaction
 * and, once createSession has answered, the session id. A request with a callback waits in
 * m_pending until onText sees a reply carrying its transaction. Acks are skipped, unmatched events
 * become pluginEvent or handleEvent signals, and a "timeout" ends the socket. Two timers run
 * alongside the socket: the keepalive runs while a session exists, and a once-a-second sweep gives
 * up the whole socket when any pending request is older than kRequestTimeoutMs. fail() closes and
 * then emits closed; close() alone emits nothing.
 */
#include "platform/media/JanusClient.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

using namespace Qt::StringLiterals;

namespace platform::media {

namespace {
// An id from the server: a number, or (with string ids) its decimal text.
qint64 idOf(const QJsonValue &v)
{
    // A number arrives as a JSON double and is read whole. Decimal text such as "1234" goes
    // through toLongLong, and text that does not parse gives 0, which createSession treats as no
    // session.
    if (v.isDouble())
        return v.toInteger();
    return v.toString().toLongLong();
}
} // namespace

JanusClient::JanusClient(QObject *parent) : QObject(parent)
{
    m_keepalive.setInterval(kKeepaliveMs);
    connect(&m_keepalive, &QTimer::timeout, this, [this] {
        if (m_session)
            send({{u"janus"_s, u"keepalive"_s}}, {});
    });
    m_timeouts.setInterval(1000);
    // One stale request fails the whole socket, not only its own callback. For example, a request
    // sent at t=0 with no answer is found by the first sweep after 10000 ms. The return matters,
    // because fail() has cleared m_pending during the loop and dropped every waiting callback
    // without calling it.
    connect(&m_timeouts, &QTimer::timeout, this, [this] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const Pending &p : std::as_const(m_pending)) {
            if (now - p.sentAtMs > kRequestTimeoutMs) {
                fail(u"no answer within %1 ms"_s.arg(kRequestTimeoutMs));
                return;
            }
        }
    });
}

JanusClient::~JanusClient() { close(); }

void JanusClient::open(const QUrl &url)
{
    // The client is closed first, so a reopened client starts with no session, no pending answers
    // and a new socket.
    close();
    m_closing = false;
    m_socket = std::make_unique<QWebSocket>();
    m_socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    QWebSocket *socket = m_socket.get();
    connect(socket, &QWebSocket::connected, this, [this] {
        m_timeouts.start();
        emit opened();
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        // The disconnected and error handlers compare against m_socket, so only the current socket
        // can fail the client.
        if (socket == m_socket.get())
            fail(socket->closeReason().isEmpty() ? u"closed"_s : socket->closeReason());
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) {
        if (socket == m_socket.get())
            fail(socket->errorString());
    });
    connect(socket, &QWebSocket::textMessageReceived, this, &JanusClient::onText);
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({u"janus-protocol"_s});
    socket->open(url, options);
}

void JanusClient::close()
{
    m_keepalive.stop();
    m_timeouts.stop();
    m_pending.clear();
    m_session = 0;
    if (m_socket) {
        m_closing = true;
        // m_socket is null from here on. A fail() reached during this teardown therefore returns
        // at once, and closed is emitted at most once per socket.
        std::unique_ptr<QWebSocket> socket = std::move(m_socket);
        socket->disconnect(this);
        socket->abort();
        // Deleting a socket inside one of its own signals is not allowed.
        socket.release()->deleteLater();
    }
}

bool JanusClient::isOpen() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

void JanusClient::fail(const QString &why)
{
    if (!m_socket)
        return;
    close();
    emit closed(why);
}

void JanusClient::send(QJsonObject message, Answer answer)
{
    if (!isOpen())
        return;
    // The transaction is the decimal text of a per-client counter, and close() does not reset it.
    const QString transaction = QString::number(m_nextTransaction++);
    message.insert(u"transaction"_s, transaction);
    // A message that already names a session keeps it. Before createSession has answered,
    // m_session is 0 and no session id is added.
    if (m_session && !message.contains(u"session_id"_s))
        message.insert(u"session_id"_s, m_session);
    // Requests sent without an Answer (keepalive, detach, destroy, trickle) are not tracked, so
    // they can never trip the request timeout.
    if (answer)
        m_pending.insert(transaction, {std::move(answer), QDateTime::currentMSecsSinceEpoch()});
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void JanusClient::createSession(std::function<void(bool ok, const QString &why)> done)
{
    send({{u"janus"_s, u"create"_s}}, [this, done](const QJsonObject &m) {
        const QString error = errorOf(m);
        if (error.isEmpty()) {
            m_session = idOf(m.value(u"data"_s).toObject().value(u"id"_s));
            m_keepalive.start();
        }
        // A success whose id reads as 0 still reports failure, with an empty reason.
        done(error.isEmpty() && m_session != 0, error);
    });
}

void JanusClient::attach(const QString &plugin, std::function<void(qint64 handle, const QString &why)> done)
{
    send({{u"janus"_s, u"attach"_s}, {u"plugin"_s, plugin}}, [done](const QJsonObject &m) {
        const QString error = errorOf(m);
        done(error.isEmpty() ? idOf(m.value(u"data"_s).toObject().value(u"id"_s)) : 0, error);
    });
}

void JanusClient::detach(qint64 handle) { send({{u"janus"_s, u"detach"_s}, {u"handle_id"_s, handle}}, {}); }

void JanusClient::destroySession()
{
    if (m_session)
        send({{u"janus"_s, u"destroy"_s}}, {});
    m_session = 0;
    m_keepalive.stop();
}

void JanusClient::message(qint64 handle, const QJsonObject &body, const QJsonObject &jsep, Answer answer)
{
    QJsonObject m{{u"janus"_s, u"message"_s}, {u"handle_id"_s, handle}, {u"body"_s, body}};
    if (!jsep.isEmpty())
        m.insert(u"jsep"_s, jsep);
    send(m, std::move(answer));
}

void JanusClient::trickle(qint64 handle, const QJsonObject &candidate)
{
    send({{u"janus"_s, u"trickle"_s},
          {u"handle_id"_s, handle},
          {u"candidate"_s, candidate.isEmpty() ? QJsonObject{{u"completed"_s, true}} : candidate}},
         {});
}

QString JanusClient::errorOf(const QJsonObject &message, int *code)
{
    // Two error shapes are checked in order: first Janus's own error envelope, then the error
    // fields in the plugin data. The reason defaults to "error" when the message gives none.
    if (message.value(u"janus"_s).toString() == u"error"_s) {
        const QJsonObject e = message.value(u"error"_s).toObject();
        if (code)
            *code = e.value(u"code"_s).toInt();
        return e.value(u"reason"_s).toString(u"error"_s);
    }
    const QJsonObject data = pluginData(message);
    if (data.contains(u"error_code"_s) || data.contains(u"error"_s)) {
        if (code)
            *code = data.value(u"error_code"_s).toInt();
        return data.value(u"error"_s).toString(u"error"_s);
    }
    if (code)
        *code = 0;
    return {};
}

QJsonObject JanusClient::pluginData(const QJsonObject &message)
{
    return message.value(u"plugindata"_s).toObject().value(u"data"_s).toObject();
}

void JanusClient::onText(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (!doc.isObject())
        return; // not Janus talking: ignore rather than guess
    const QJsonObject m = doc.object();
    const QString kind = m.value(u"janus"_s).toString();
    if (kind == u"ack"_s)
        return; // the answer follows as an event
    const QString transaction = m.value(u"transaction"_s).toString();
    // The pending entry is taken out before its callback runs. Each answer therefore runs at most
    // once, and a callback that sends a new request never sees its own entry.
    if (!transaction.isEmpty() && m_pending.contains(transaction)) {
        Answer answer = m_pending.take(transaction).answer;
        if (answer)
            answer(m);
        return;
    }
    // For a message that matches no request, its sender field is the handle id.
    const qint64 handle = idOf(m.value(u"sender"_s));
    if (kind == u"event"_s) {
        emit pluginEvent(handle, pluginData(m), m.value(u"jsep"_s).toObject());
    } else if (kind == u"webrtcup"_s || kind == u"media"_s || kind == u"slowlink"_s || kind == u"hangup"_s
               || kind == u"detached"_s || kind == u"trickle"_s) {
        emit handleEvent(handle, kind, m);
    } else if (kind == u"timeout"_s) {
        // A session timeout from Janus ends the whole socket, not just the session.
        fail(u"session timed out"_s);
    }
}

} // namespace platform::media
