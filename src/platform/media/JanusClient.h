#pragma once

// The signalling half of the media engine: one WebSocket to a Janus server (subprotocol
// "janus-protocol"), one Janus session on it, and the plugin handles of that session. Requests
// carry a transaction; the answer (Janus's "success", "error", or the plugin's asynchronous
// "event" that follows an "ack") runs the request's callback once. Everything else the server
// says arrives as signals. Main thread only.
//
// The socket ends the session: when it closes, Janus forgets the session and its handles (and
// the others in the room see them leave), so nothing here tries to resume one.

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QWebSocket;

namespace platform::media {

class JanusClient : public QObject
{
    Q_OBJECT
public:
    // The final answer to a request: the whole message. An error is a message whose "janus" is
    // "error" (code in error.code) or whose plugin data holds "error_code"; see errorOf().
    using Answer = std::function<void(const QJsonObject &message)>;

    // Janus drops a session that has said nothing for 60 s (its default session_timeout).
    static constexpr int kKeepaliveMs = 25000;
    // Bound on the wait for an answer; the socket is given up after it.
    static constexpr int kRequestTimeoutMs = 10000;
    // Bound on a message read from the server (SDPs with candidates are a few kB).
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;

    explicit JanusClient(QObject *parent = nullptr);
    ~JanusClient() override;

    // Opens the socket; opened() or closed() follows.
    void open(const QUrl &url);
    // Closes the socket without signalling closed().
    void close();
    bool isOpen() const;

    // Janus's own requests. The session id is added once createSession has answered.
    void createSession(std::function<void(bool ok, const QString &why)> done);
    void attach(const QString &plugin, std::function<void(qint64 handle, const QString &why)> done);
    void detach(qint64 handle);
    void destroySession();
    // A plugin message with an optional JSEP; the answer is the plugin's event (or an error).
    void message(qint64 handle, const QJsonObject &body, const QJsonObject &jsep, Answer answer);
    // A trickled candidate ({"sdpMLineIndex", "candidate"}); an empty object says "completed".
    void trickle(qint64 handle, const QJsonObject &candidate);

    // A message as if the server had sent it, without a socket (the fuzz target's way in).
    void receiveForTesting(const QString &text) { onText(text); }

    // Text and code of an error answer; an empty text when the message is no error.
    static QString errorOf(const QJsonObject &message, int *code = nullptr);
    // The plugin data of a message ({} when there is none).
    static QJsonObject pluginData(const QJsonObject &message);

signals:
    void opened();
    // The socket closed or failed (not after close()); the session is gone.
    void closed(const QString &why);
    // A plugin event that answers no request (publishers, leaving, unpublished, ...).
    void pluginEvent(qint64 handle, const QJsonObject &data, const QJsonObject &jsep);
    // Janus's own events about a handle: "webrtcup", "media", "slowlink", "hangup", "detached",
    // and "trickle" (a candidate of the server's that was not in its SDP: message.candidate holds
    // {"sdpMLineIndex", "candidate"}, or {"completed": true}).
    void handleEvent(qint64 handle, const QString &kind, const QJsonObject &message);

private:
    void send(QJsonObject message, Answer answer);
    void onText(const QString &text);
    void fail(const QString &why);

    std::unique_ptr<QWebSocket> m_socket;
    qint64 m_session = 0;
    quint64 m_nextTransaction = 1;
    struct Pending
    {
        Answer answer;
        qint64 sentAtMs = 0;
    };
    QHash<QString, Pending> m_pending;
    QTimer m_keepalive;
    QTimer m_timeouts;
    bool m_closing = false;
};

} // namespace platform::media
