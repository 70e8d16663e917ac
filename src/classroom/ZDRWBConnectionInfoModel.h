#pragma once

// The connection record of one lesson: where and as whom the whiteboard session connects. The
// lesson controller, the whiteboard socket manager and the audio/video layer share one record.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

class ZDRWBConnectionInfoModel
{
public:
    static constexpr double kDefaultHeartbeatSeconds = 5;
    // The teacher's tags kept of a reply (only the first is read).
    static constexpr qsizetype kMaxTags = 16;
    static constexpr double kDefaultHeartbeatCheckSeconds = 30;

    // Builds the record from the "data" object of the connect-information reply. Absent keys leave
    // their field empty or 0, except the two heartbeat values, which default to 5 s and 30 s.
    // Heartbeat values arrive in milliseconds and are divided by 1000 toward zero.
    static ZDRWBConnectionInfoModel fromConnectInfo(const QJsonObject &data);

    // A host and a TCP port in 1..65535: without them no connection can be made.
    bool hasUsableEndpoint() const;

    QString sessionId;
    qint64 ownId = 0;
    qint64 teacherId = 0;
    QString iconUrl;
    QString nickName;
    QString gradeRange;
    QString subject;
    QString commentTag;
    qint64 gender = 0;
    QString level;
    qint64 star = 0;
    QString price;
    QString priceUnit;
    QString brief;
    QList<QVariantMap> tags;
    QString host;
    qint64 port = 0;
    QString imageUrl;
    QString title;
    qint64 tutorRecordId = 0;
    // Seconds.
    double heartbeat = kDefaultHeartbeatSeconds;
    double heartbeatCheck = kDefaultHeartbeatCheckSeconds;
    // Filled by the socket manager from "connect_ack".
    QString tokenForReconnect;
    QString sessionForReconnect;

    // "image_urls"."right" and "name" of the first tag; empty without tags.
    QString tagUrl() const;
    QString tagName() const;
};
