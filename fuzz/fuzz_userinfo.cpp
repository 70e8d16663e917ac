// The login reply's user object and the stored user archive are outside input: any bytes must
// read into a record without a fault, and a record must read back from its own archive unchanged.
#include "base/ZDRUserInfoModel.h"
#include "base/util/ZDRJson.h"

#include "platform/Defaults.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The record asks for the install id, which lives in the user defaults: keep them out of HOME.
    platform::Defaults::setStandardForTesting(
        std::make_unique<platform::Defaults>(QDir::tempPath() + QStringLiteral("/zdr-fuzz-userinfo/defaults.ini")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto stored = ZDRUserInfoModel::unarchive(bytes)) {
        const QByteArray again = stored->archive();
        const auto back = ZDRUserInfoModel::unarchive(again);
        if (!back || back->archive() != again)
            std::abort();
    }
    if (const auto object = zdr::json::parseObject(bytes)) {
        const ZDRUserInfoModel m = ZDRUserInfoModel::getUserInfoModelFromDic(*object);
        (void)m.identity();
        (void)m.usedInviteCode();
        (void)m.loginSource();
        const auto back = ZDRUserInfoModel::unarchive(m.archive());
        if (!back || !(*back == m) || back->archive() != m.archive())
            std::abort();
    }
    return 0;
}
