#include "base/util/ZDRSafeMutableArray.h"

std::shared_mutex &ZDRSafeMutableArrayBase::syncQueue()
{
    static std::shared_mutex lock;
    return lock;
}
