#pragma once

#include <QString>

// Common part of every whiteboard element record: its type ("line", "image", "txt", "operation",
// "size") and the page it belongs to.
class ZDRWBSocketSendBaseData
{
public:
    explicit ZDRWBSocketSendBaseData(const QString &type) : type(type) {}
    virtual ~ZDRWBSocketSendBaseData() = default;

    QString type;
    qint64 canvasId = 0;
    // Attached by the history replay; read by nothing.
    double timestamp = 0;
};
