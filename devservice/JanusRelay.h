#pragma once

// Relays the clients' WebSocket connections to /janus on the development service's own port to its
// Janus: one upstream connection per client, opened when the client comes, closed together with it.
// Janus ends a session when its WebSocket closes, so a client that goes (or crashes) leaves its
// room at once and may join again with the same id.
//
// Messages pass unchanged both ways. Until the upstream connection is open the client's messages
// wait (bounded); a client whose upstream cannot be opened (Janus down or restarting) is closed,
// and its engine connects again.
//
// Main thread only.

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class QWebSocket;

namespace devservice {

class JanusRelay : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;
    static constexpr qsizetype kMaxWaitingMessages = 64;
    static constexpr qsizetype kMaxConnections = 64;
    static constexpr int kUpstreamOpenTimeoutMs = 5000;

    // `upstream` names Janus's WebSocket API at the moment a client comes; an empty URL (Janus not
    // running) closes the client at once.
    explicit JanusRelay(std::function<QUrl()> upstream, QObject *parent = nullptr);
    ~JanusRelay() override;

    // Takes a client that has just connected.
    void accept(std::unique_ptr<QWebSocket> client);
    // Closes every client and its upstream connection.
    void closeAll();
    qsizetype connectionCount() const { return m_pairs.size(); }

signals:
    // A client and its upstream connection have both gone.
    void pairClosed();

private:
    struct Pair;
    void closePair(Pair *pair);

    std::function<QUrl()> m_upstream;
    QList<Pair *> m_pairs;
};

} // namespace devservice
