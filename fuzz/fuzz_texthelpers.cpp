// Texts from the service and its whiteboard server reach the string helpers and the log masking:
// they must hold for any bytes, and percent encoding must round-trip whatever it is given.
#include "base/util/ZDRColorHelper.h"
#include "base/util/ZDRLogManager.h"
#include "base/util/ZDRStringHelper.h"

#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)ZDRLogManager::maskSecrets(text);
    (void)ZDRStringHelper::URLDecodedString(text);
    const auto back = ZDRStringHelper::URLDecodedString(ZDRStringHelper::URLEncodedString(text));
    if (!back || *back != text)
        std::abort();
    (void)ZDRColorHelper::colorWithHexString(text);
    (void)ZDRStringHelper::timeStringToTimeStamp(text, QTimeZone::utc());
    return 0;
}
