#pragma once

// Reading and writing whiteboard elements: the JSON object carried as text in a packet's "message".

#include "classroom/whiteboard/ZDRWBSocketSendBaseData.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"

#include <QByteArray>
#include <QJsonObject>

#include <memory>
#include <optional>

namespace ZDRWBElement {

// Caps on what one received element may hold; beyond them the element is refused.
inline constexpr qsizetype kMaxLinePoints = 100000;

// The record of a received element, or null: for a negative page, an unknown type, a "size"
// element, an operation other than clearing the page, a type member that is not an object, or
// non-finite numbers.
std::shared_ptr<ZDRWBSocketSendBaseData> read(const QJsonObject &element);
// The same from element text (UTF-8 JSON).
std::shared_ptr<ZDRWBSocketSendBaseData> read(const QByteArray &elementJson);

// The image element that this client sends, with the sender's id; nullopt when a number cannot
// be written as JSON (NaN or infinite).
std::optional<QJsonObject> imageElement(const ZDRWBSocketSendImageData &image, qint64 senderId);
// The line element of a whole stroke record, points as the record holds them, with the sender's
// id; nullopt for a number JSON cannot hold or more points than a reader accepts.
std::optional<QJsonObject> lineElement(const ZDRWBSocketSendLineData &line, qint64 senderId);

} // namespace ZDRWBElement
