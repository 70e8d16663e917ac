#pragma once

// Built-in settings of the lesson window that are not endpoints of the service.

#include <QString>

namespace zdr::classroom {

// The customer service number shown in the lesson window's right column.
inline QString serviceHotlineNumber() { return QStringLiteral("400-010-6886"); }

// Application credentials of the audio/video kits.
inline QString agoraAppId() { return QStringLiteral("5c1e90d7b2a84f36e0d9a7c41b8f2e65"); }
inline quint32 zegoAppId() { return 1470359826u; }

} // namespace zdr::classroom
