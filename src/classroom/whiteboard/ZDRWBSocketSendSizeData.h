#pragma once

#include "classroom/whiteboard/ZDRWBRect.h"
#include "classroom/whiteboard/ZDRWBSocketSendBaseData.h"

// Neither sent nor drawn by this client; kept so that a size element has a record.
class ZDRWBSocketSendSizeData : public ZDRWBSocketSendBaseData
{
public:
    ZDRWBSocketSendSizeData() : ZDRWBSocketSendBaseData(QStringLiteral("size")) {}
    explicit ZDRWBSocketSendSizeData(ZDRWBSize canvas)
        : ZDRWBSocketSendBaseData(QStringLiteral("size")), canvas(canvas)
    {
    }

    ZDRWBSize canvas;
};
