/*
 * Holds an image element of the whiteboard: its id, URL, bounding rectangle, rotation and page,
 * with the base fixing the type to "image".
 */
#pragma once

#include "classroom/whiteboard/ZDRWBRect.h"
#include "classroom/whiteboard/ZDRWBSocketSendBaseData.h"

class ZDRWBSocketSendImageData : public ZDRWBSocketSendBaseData
{
public:
    ZDRWBSocketSendImageData() : ZDRWBSocketSendBaseData(QStringLiteral("image")) {}
    // A null URL is kept as the empty text.
    ZDRWBSocketSendImageData(const QString &imageId, const QString &imageUrl, const ZDRWBRect &imageRect,
                             double rotation, qint64 canvasId)
        : ZDRWBSocketSendBaseData(QStringLiteral("image")), rotation(rotation), imageId(imageId),
          url(imageUrl.isNull() ? QStringLiteral("") : imageUrl), rect(imageRect)
    {
        this->canvasId = canvasId;
    }

    double rotation = 0;
    QString imageId;
    // Defaults to the empty, non-null text, the same value the full constructor stores for a null
    // URL.
    QString url = QStringLiteral("");
    ZDRWBRect rect;
};
