// Pictures from the service and from whiteboard elements, as the client decodes them. Property:
// what comes out is within the decoder's limits.

#include "base/util/ZDRImageDecoder.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The image plugins are found through the application's library paths.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QImage image = ZDRImageDecoder::decode(bytes, 1024 * 1024);
    if (!image.isNull()
        && (image.width() > ZDRImageDecoder::kMaxSidePixels || image.height() > ZDRImageDecoder::kMaxSidePixels
            || qint64(image.width()) * image.height() > ZDRImageDecoder::kMaxPixels))
        std::abort();
    return 0;
}
