/*
 * Connects a QTcpSocket to the whiteboard server, frames outgoing JSON bodies with
 * WhiteboardServer::frame and rebuilds incoming frames into received. read runs on each readyRead
 * and consumes only whole frames, leaving a partial one in buffer for the next call. Call enter
 * first: it resets both, connects and walks the handshake, and actions, first and elements then
 * query received.
 */
#pragma once

// A pupil's end of the whiteboard server's TCP connection for the development service's tests:
// sends control packets, collects the server's bodies.

#include "devservice/WhiteboardServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

struct WireClient
{
    QTcpSocket socket;
    QByteArray buffer;
    QList<QJsonObject> received;

    WireClient() { QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { read(); }); }

    void send(const QJsonObject &body)
    {
        socket.write(WhiteboardServer::frame(QJsonDocument(body).toJson(QJsonDocument::Compact)));
    }
    void read()
    {
        buffer += socket.readAll();
        // A frame is a 16-byte header whose bytes 4..7 give the body length in little-endian,
        // followed by the body; an incomplete body ends the loop until more data arrives.
        while (buffer.size() >= 16) {
            const qint32 length = qFromLittleEndian<qint32>(buffer.constData() + 4);
            if (buffer.size() < 16 + length)
                return;
            received.append(QJsonDocument::fromJson(buffer.mid(16, length)).object());
            buffer.remove(0, 16 + length);
        }
    }
    QStringList actions() const
    {
        QStringList out;
        for (const QJsonObject &o : received)
            out << o.value(QLatin1String("action")).toString();
        return out;
    }
    // The first body of that action, or an empty object.
    QJsonObject first(const QString &action) const
    {
        for (const QJsonObject &o : received) {
            if (o.value(QLatin1String("action")).toString() == action)
                return o;
        }
        return {};
    }
    // The elements of the "message" bodies, in order.
    QList<QJsonObject> elements() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &o : received) {
            if (o.value(QLatin1String("action")).toString() != QLatin1String("message"))
                continue;
            // Each part of a message body carries a slice of text, and only the slices joined in
            // order form one JSON element.
            QString text;
            for (const QJsonValue &p : o.value(QLatin1String("message")).toArray())
                text += p.toObject().value(QLatin1String("message")).toString();
            out << QJsonDocument::fromJson(text.toUtf8()).object();
        }
        return out;
    }
    // "connect", then "join" for the lesson, then "ready" once "join_ack" is in.
    bool enter(const QString &host, quint16 port, const QString &tutorRecordId, int timeoutMs = 5000)
    {
        // Clearing first means the waits below see only this connection's acknowledgements.
        received.clear();
        buffer.clear();
        socket.connectToHost(host, port);
        if (!socket.waitForConnected(timeoutMs))
            return false;
        send({{QLatin1String("action"), QLatin1String("connect")}, {QLatin1String("message_id"), QLatin1String("1")}});
        send({{QLatin1String("action"), QLatin1String("join")}, {QLatin1String("tutor_record_id"), tutorRecordId},
              {QLatin1String("from_user_id"), QLatin1String("42")}, {QLatin1String("message_id"), QLatin1String("2")}});
        // qWaitFor spins the event loop, so read keeps filling received; enter returns false if
        // join_ack does not arrive within timeoutMs.
        if (!QTest::qWaitFor([this] { return !first(QStringLiteral("join_ack")).isEmpty(); }, timeoutMs))
            return false;
        send({{QLatin1String("action"), QLatin1String("ready")}, {QLatin1String("from_user_id"), QLatin1String("42")},
              {QLatin1String("message_id"), QLatin1String("3")}, {QLatin1String("role"), QLatin1String("STUDENT")}});
        return QTest::qWaitFor([this] { return !first(QStringLiteral("ready_ack")).isEmpty(); }, timeoutMs);
    }
};
