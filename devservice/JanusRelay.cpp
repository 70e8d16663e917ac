/*
 * Pairs each accepted client socket with a new upstream socket to the URL m_upstream gives at that
 * moment, and forwards text and binary messages unchanged both ways. The client's messages queue
 * in Pair::waiting until the upstream's connected signal sends them in order. Any of these closes
 * the pair through closePair: an upstream error before opening, the open timeout, a full queue, or
 * a disconnect on either side. closePair is the only place a Pair leaves m_pairs and is deleted.
 */
#include "devservice/JanusRelay.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

using namespace Qt::StringLiterals;

namespace devservice {

// Owns both sockets. The signal lambdas hold the pair by raw pointer, so it lives until closePair
// deletes it.
struct JanusRelay::Pair
{
    std::unique_ptr<QWebSocket> client;
    std::unique_ptr<QWebSocket> upstream;
    struct Waiting
    {
        bool binary = false;
        QByteArray data;
    };
    // Text is kept as UTF-8 with a flag, so text and binary messages stay in one queue in their
    // arriving order.
    QList<Waiting> waiting; // the client's messages before the upstream connection opened
    bool upstreamOpen = false;
    // Set on entry to closePair, so a second call for the same pair returns at once.
    bool closing = false;
};

JanusRelay::JanusRelay(std::function<QUrl()> upstream, QObject *parent)
    : QObject(parent), m_upstream(std::move(upstream))
{
}

JanusRelay::~JanusRelay()
{
    for (Pair *pair : std::as_const(m_pairs)) {
        // Disconnecting before the delete keeps the sockets' destruction from calling closePair on
        // pairs that are already gone.
        pair->client->disconnect(this);
        pair->upstream->disconnect(this);
        delete pair;
    }
}

void JanusRelay::accept(std::unique_ptr<QWebSocket> client)
{
    const QUrl url = m_upstream ? m_upstream() : QUrl();
    // An empty URL closes the client with "going away". With 64 pairs open, the 65th client is
    // refused with "policy violated".
    if (url.isEmpty() || m_pairs.size() >= kMaxConnections) {
        if (url.isEmpty())
            client->close(QWebSocketProtocol::CloseCodeGoingAway, u"the audio/video server is not running"_s);
        else
            client->close(QWebSocketProtocol::CloseCodePolicyViolated, u"too many connections"_s);
        // The client was only just closed, so it is deleted on a later turn, not here.
        client.release()->deleteLater();
        return;
    }
    auto *pair = new Pair;
    pair->client = std::move(client);
    pair->upstream = std::make_unique<QWebSocket>();
    m_pairs.append(pair);
    QWebSocket *c = pair->client.get();
    QWebSocket *u = pair->upstream.get();
    for (QWebSocket *s : {c, u}) {
        s->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        s->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        // A disconnect on either side ends the whole pair.
        connect(s, &QWebSocket::disconnected, this, [this, pair] { closePair(pair); });
    }

    // Once the upstream is open, messages go straight through. Before that, the 65th waiting
    // message closes the pair and is not dropped alone.
    connect(c, &QWebSocket::textMessageReceived, this, [pair, this](const QString &text) {
        if (pair->upstreamOpen)
            pair->upstream->sendTextMessage(text);
        else if (pair->waiting.size() < kMaxWaitingMessages)
            pair->waiting.append({false, text.toUtf8()});
        else
            closePair(pair);
    });
    connect(c, &QWebSocket::binaryMessageReceived, this, [pair, this](const QByteArray &data) {
        if (pair->upstreamOpen)
            pair->upstream->sendBinaryMessage(data);
        else if (pair->waiting.size() < kMaxWaitingMessages)
            pair->waiting.append({true, data});
        else
            closePair(pair);
    });
    // These connections use the client as their context, so they end when the client is deleted.
    connect(u, &QWebSocket::textMessageReceived, c, [c](const QString &text) { c->sendTextMessage(text); });
    connect(u, &QWebSocket::binaryMessageReceived, c, [c](const QByteArray &data) { c->sendBinaryMessage(data); });
    connect(u, &QWebSocket::connected, this, [pair] {
        // The flag is set before the flush, and the queue is then sent in order. Later client
        // messages go straight through, after the queued ones.
        pair->upstreamOpen = true;
        for (const Pair::Waiting &w : std::as_const(pair->waiting)) {
            if (w.binary)
                pair->upstream->sendBinaryMessage(w.data);
            else
                pair->upstream->sendTextMessage(QString::fromUtf8(w.data));
        }
        pair->waiting.clear();
    });
    connect(u, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, pair] {
        // Errors after the upstream has opened are left to its disconnected signal.
        if (!pair->upstreamOpen)
            closePair(pair);
    });
    // The timer's context is the upstream socket, so the timer dies with that socket if the pair
    // closes sooner.
    QTimer::singleShot(kUpstreamOpenTimeoutMs, u, [this, pair] {
        if (!pair->upstreamOpen)
            closePair(pair);
    });

    // Janus's WebSocket transport speaks its API under this subprotocol only.
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({u"janus-protocol"_s});
    u->open(QNetworkRequest(url), options);
}

void JanusRelay::closePair(Pair *pair)
{
    if (pair->closing || !m_pairs.contains(pair))
        return;
    pair->closing = true;
    m_pairs.removeOne(pair);
    pair->client->disconnect(this);
    pair->upstream->disconnect(this);
    // Cutting every connection before close() keeps the sockets' own disconnected signals from
    // calling back in, and keeps late upstream messages off the closing client.
    pair->upstream->disconnect(pair->client.get());
    // A close frame to Janus ends the client's session there; the client learns it too.
    pair->client->close();
    pair->upstream->close();
    // deleteLater(), because the call may come from a signal of either socket.
    pair->client.release()->deleteLater();
    pair->upstream.release()->deleteLater();
    delete pair;
    emit pairClosed();
}

void JanusRelay::closeAll()
{
    // The loop runs over a copy because closePair removes pairs from m_pairs.
    const QList<Pair *> pairs = m_pairs;
    for (Pair *pair : pairs)
        closePair(pair);
}

} // namespace devservice
