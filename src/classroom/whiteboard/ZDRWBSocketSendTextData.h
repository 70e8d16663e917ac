/*
 * Holds a text element of the whiteboard: its id, colour, content, font size, rectangle and page,
 * typed "txt".
 */
#pragma once

#include "classroom/whiteboard/ZDRWBRect.h"
#include "classroom/whiteboard/ZDRWBSocketSendBaseData.h"

// Received only: this client creates no text elements.
class ZDRWBSocketSendTextData : public ZDRWBSocketSendBaseData
{
public:
    ZDRWBSocketSendTextData() : ZDRWBSocketSendBaseData(QStringLiteral("txt")) {}
    // Unlike the image record, null strings are stored as given; nothing is turned into empty text
    // here.
    ZDRWBSocketSendTextData(const QString &textId, const QString &textColor, const QString &text,
                            double fontSize, const ZDRWBRect &textRect, qint64 canvasId)
        : ZDRWBSocketSendBaseData(QStringLiteral("txt")), textId(textId), textColor(textColor), text(text),
          fontSize(fontSize), rect(textRect)
    {
        this->canvasId = canvasId;
    }

    QString textId;
    QString textColor;
    QString text;
    double fontSize = 0;
    ZDRWBRect rect;
};
