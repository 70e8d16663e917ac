// Links from web pages are outside input: decoding and parsing must hold for any bytes.
#include "base/ZDRPageBridge.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto decoded = ZDRPageBridge::URLDecodedString(text))
        (void)ZDRPageBridge::parseUrlParams(*decoded);
    (void)ZDRPageBridge::bridgeCall(QUrl(text));
    (void)ZDRPageBridge::tokenScript(text);
    return 0;
}
