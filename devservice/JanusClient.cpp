/*
 * Speaks Janus's JSON API over one WebSocket. send stamps each request with a "zdr-N" transaction
 * and, where it fits, the session id, and files the answer callback under that transaction.
 * onMessage gives the first non-ack reply with that transaction to the callback and emits
 * everything else. A filed answer is taken out of the table before it runs, so it runs once: on
 * its reply, on its timeout, or through failPending when the socket closes. createSession stores
 * the session id and starts the keepalives; a disconnect or close() clears both.
 */
#include "devservice/JanusClient.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {
QJsonObject localError(const QString &reason)
{
    // Code 0 marks local failures; errorCode still reports them as 1.
    return {{u"janus"_s, u"error"_s}, {u"error"_s, QJsonObject{{u"code"_s, 0}, {u"reason"_s, reason}}}};
}
} // namespace

JanusClient::JanusClient(QObject *parent) : QObject(parent)
{
    m_keepalive.setInterval(kKeepaliveMs);
    // A keepalive goes every kKeepaliveMs only while a session exists, and it waits for no answer.
    connect(&m_keepalive, &QTimer::timeout, this, [this] {
        if (m_sessionId != 0)
            send({{u"janus"_s, u"keepalive"_s}});
    });
}

JanusClient::~JanusClient()
{
    // Detaches before the member socket is destroyed, so nothing that socket emits on its way out
    // reaches this half-destroyed client.
    if (m_socket)
        m_socket->disconnect(this);
}

void JanusClient::open(const QUrl &url, const QString &subprotocol)
{
    // Reopening first drops the previous socket and fails its pending answers.
    close();
    m_socket = std::make_unique<QWebSocket>();
    m_socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    connect(m_socket.get(), &QWebSocket::connected, this, &JanusClient::opened);
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this] {
        m_keepalive.stop();
        m_sessionId = 0;
        failPending(u"closed"_s);
        emit closed();
    });
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &JanusClient::onMessage);
    QWebSocketHandshakeOptions options;
    // The handshake offers only the one subprotocol given.
    options.setSubprotocols({subprotocol});
    m_socket->open(QNetworkRequest(url), options);
}

void JanusClient::close()
{
    m_keepalive.stop();
    m_sessionId = 0;
    if (!m_socket)
        return;
    // The socket's own "disconnected" is not this client's any more: answers fail here, once.
    std::unique_ptr<QWebSocket> socket = std::move(m_socket);
    socket->disconnect(this);
    socket->abort();
    socket.release()->deleteLater();
    failPending(u"closed"_s);
}

bool JanusClient::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void JanusClient::failPending(const QString &reason)
{
    // The table is emptied before any callback runs, so a callback that sends again starts a fresh
    // table. Posting with a zero delay keeps each callback out of the caller's stack.
    const QHash<QString, Answer> pending = std::exchange(m_pending, {});
    const QJsonObject error = localError(reason);
    for (const Answer &answer : pending) {
        if (answer)
            QTimer::singleShot(0, this, [answer, error] { answer(error); });
    }
}

void JanusClient::send(QJsonObject message, Answer answer)
{
    // The numbers keep rising across reopens, so each request of this client gets "zdr-1", "zdr-2"
    // and so on.
    const QString transaction = u"zdr-"_s + QString::number(m_nextTransaction++);
    message.insert(u"transaction"_s, transaction);
    // The server-wide requests name no session.
    const QString kind = message.value(u"janus"_s).toString();
    // With session 123, {"janus":"attach"} gains "session_id": 123, but {"janus":"create"} and a
    // message that already names a session stay as they are.
    const bool serverWide = kind == u"create"_s || kind == u"info"_s || kind == u"ping"_s;
    if (m_sessionId != 0 && !serverWide && !message.contains(u"session_id"_s))
        message.insert(u"session_id"_s, m_sessionId);
    // When the socket is closed, or 1000 answers are waiting, nothing is sent and the answer gets
    // "closed" on a later turn.
    if (!isOpen() || m_pending.size() >= kMaxPendingAnswers) {
        if (answer)
            QTimer::singleShot(0, this, [answer] { answer(localError(u"closed"_s)); });
        return;
    }
    if (answer) {
        m_pending.insert(transaction, std::move(answer));
        // Each request has its own timer. If the reply already took the answer, take() finds
        // nothing and the timer does nothing.
        QTimer::singleShot(kAnswerTimeoutMs, this, [this, transaction] {
            if (Answer late = m_pending.take(transaction))
                late(localError(u"timeout"_s));
        });
    }
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void JanusClient::onMessage(const QString &text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    // Text that is not JSON, or JSON that is not an object, parses to an empty object and is
    // dropped.
    if (message.isEmpty())
        return;
    const QString transaction = message.value(u"transaction"_s).toString();
    const QString kind = message.value(u"janus"_s).toString();
    // An ack never completes an answer. A reply whose answer already timed out falls through and
    // is emitted as an event.
    if (!transaction.isEmpty() && kind != u"ack"_s) {
        if (Answer answer = m_pending.take(transaction)) {
            answer(message);
            return;
        }
    }
    if (kind != u"ack"_s)
        emit eventReceived(message);
}

void JanusClient::createSession(std::function<void(bool ok)> done)
{
    send({{u"janus"_s, u"create"_s}}, [this, done](const QJsonObject &answer) {
        const qint64 id = answer.value(u"data"_s).toObject().value(u"id"_s).toInteger();
        // Success needs both "success" and a nonzero id, so a local error or a missing "data"
        // gives false.
        const bool ok = answer.value(u"janus"_s) == u"success"_s && id != 0;
        if (ok) {
            m_sessionId = id;
            m_keepalive.start();
        }
        if (done)
            done(ok);
    });
}

void JanusClient::attach(const QString &plugin, std::function<void(qint64 handle)> done)
{
    send({{u"janus"_s, u"attach"_s}, {u"plugin"_s, plugin}}, [done](const QJsonObject &answer) {
        // Any answer other than "success", including a local error, gives handle 0.
        const qint64 id = answer.value(u"janus"_s) == u"success"_s
                              ? answer.value(u"data"_s).toObject().value(u"id"_s).toInteger()
                              : 0;
        if (done)
            done(id);
    });
}

void JanusClient::message(qint64 handle, const QJsonObject &body, Answer answer, const QJsonObject &jsep)
{
    QJsonObject m{{u"janus"_s, u"message"_s}, {u"handle_id"_s, handle}, {u"body"_s, body}};
    // An empty jsep is left out of the message altogether.
    if (!jsep.isEmpty())
        m.insert(u"jsep"_s, jsep);
    send(m, std::move(answer));
}

QJsonObject JanusClient::pluginData(const QJsonObject &answer)
{
    return answer.value(u"plugindata"_s).toObject().value(u"data"_s).toObject();
}

qint64 JanusClient::errorCode(const QJsonObject &answer)
{
    if (answer.value(u"janus"_s) == u"error"_s)
        return std::max<qint64>(1, answer.value(u"error"_s).toObject().value(u"code"_s).toInteger());
    const QJsonObject data = pluginData(answer);
    if (data.contains(u"error_code"_s))
        return data.value(u"error_code"_s).toInteger();
    return 0;
}

} // namespace devservice
