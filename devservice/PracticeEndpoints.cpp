#include "devservice/DevService.h"
#include "devservice/Endpoints.h"

namespace devservice {

void registerPracticeEndpoints(DevService &service)
{
    Q_UNUSED(service);
}

} // namespace devservice
