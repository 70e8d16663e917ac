#include "devservice/Endpoints.h"

namespace devservice {

void registerAllEndpoints(DevService &service)
{
    registerLoginEndpoints(service);
    registerPracticeEndpoints(service);
    registerClassroomEndpoints(service);
}

} // namespace devservice
