// The element record reader on arbitrary element text.

#include "classroom/whiteboard/ZDRWBElement.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto record = ZDRWBElement::read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (record)
        (void)record->type.size();
    return 0;
}
