/*
 * Registers every feature's endpoints on one development service, calling each feature's
 * registration function in turn.
 */
#include "devservice/Endpoints.h"

namespace devservice {

void registerAllEndpoints(DevService &service)
{
    // If two features register the same method and path, the later call's handler replaces the
    // earlier one.
    registerLoginEndpoints(service);
    registerPracticeEndpoints(service);
    registerClassroomEndpoints(service);
    registerHomeEndpoints(service);
    registerClassroomHistoryEndpoints(service);
    registerPracticeHistoryEndpoints(service);
}

} // namespace devservice
