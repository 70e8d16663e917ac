/*
 * Created once, on first call; every caller gets this same pool.
 */
#include "base/util/ZDRWorkerPool.h"

namespace ZDRWorkerPool {

QThreadPool &pool()
{
    static QThreadPool workers;
    return workers;
}

} // namespace ZDRWorkerPool
