/*
 * Holds an operation element of the whiteboard: a numeric operation code and the page it applies
 * to, typed "operation".
 */
#pragma once

#include "classroom/whiteboard/ZDRWBSocketSendBaseData.h"

class ZDRWBSocketSendOperationData : public ZDRWBSocketSendBaseData
{
public:
    static constexpr qint64 kClearPage = 1;

    ZDRWBSocketSendOperationData() : ZDRWBSocketSendBaseData(QStringLiteral("operation")) {}
    /* canvasId is a base member, so it is assigned in the body, not in this initializer list. */
    ZDRWBSocketSendOperationData(qint64 operation, qint64 canvasId)
        : ZDRWBSocketSendBaseData(QStringLiteral("operation")), operation(operation)
    {
        this->canvasId = canvasId;
    }

    qint64 operation = 0;
};
