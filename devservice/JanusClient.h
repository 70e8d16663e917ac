#pragma once

// A small client of Janus's JSON API over WebSocket: the development service's own connection (it
// makes the lessons' rooms with the VideoRoom's admin key, and asks the admin API what a test wants
// to know), and the tests' stand-in for a client's signalling.
//
// Every request gets a transaction of its own; its answer is the first message with that
// transaction that is not an "ack" (Janus acknowledges asynchronous plugin requests first and
// answers them in an "event" later). Everything else arrives through eventReceived().
//
// Main thread only. Answers never run inside the call that sent the request.

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QWebSocket;

namespace devservice {

class JanusClient : public QObject
{
    Q_OBJECT
public:
    using Answer = std::function<void(const QJsonObject &answer)>;
    // Janus ends a session without a message for session_timeout (60 s).
    static constexpr int kKeepaliveMs = 20000;
    static constexpr int kAnswerTimeoutMs = 10000;
    // Janus's messages are JSON with SDP at most: far below this.
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;
    static constexpr qsizetype kMaxPendingAnswers = 1000;

    explicit JanusClient(QObject *parent = nullptr);
    ~JanusClient() override;

    // "janus-protocol" for the API, "janus-admin-protocol" for the admin API.
    void open(const QUrl &url, const QString &subprotocol = QStringLiteral("janus-protocol"));
    void close();
    bool isOpen() const;

    // Sends `message` with a transaction and, once a session exists, its "session_id" (unless the
    // message names one or is one of the server's: "create", "info", "ping"). `answer` gets the answer, or {"janus": "error", "error": {"code": 0,
    // "reason": "timeout" | "closed"}} when none comes in kAnswerTimeoutMs or the socket closes.
    void send(QJsonObject message, Answer answer = {});

    // "create": the session, kept alive with keepalives until close().
    void createSession(std::function<void(bool ok)> done);
    qint64 sessionId() const { return m_sessionId; }
    // "attach": the handle id, 0 on failure.
    void attach(const QString &plugin, std::function<void(qint64 handle)> done);
    // "message" to a plugin handle; `answer` gets the whole answer (plugindata, jsep, error).
    void message(qint64 handle, const QJsonObject &body, Answer answer, const QJsonObject &jsep = {});

    // The plugin's data of an answer ("plugindata" → "data"), or an empty object.
    static QJsonObject pluginData(const QJsonObject &answer);
    // The error code of an answer: Janus's own ("error" → "code") or the plugin's ("error_code");
    // 0 when the answer is no error.
    static qint64 errorCode(const QJsonObject &answer);

signals:
    void opened();
    void closed();
    void eventReceived(const QJsonObject &message);

private:
    void onMessage(const QString &text);
    void failPending(const QString &reason);

    std::unique_ptr<QWebSocket> m_socket;
    QHash<QString, Answer> m_pending;
    qint64 m_nextTransaction = 1;
    qint64 m_sessionId = 0;
    QTimer m_keepalive;
};

} // namespace devservice
