// The middleware that, when the host asks for it with "X-Vontra-HAR-Capture: true", records the
// outgoing HTTP requests of a data query and returns them as an HTTP archive in an extra frame under
// the reserved reference ID "__har__<data source UID>". Stateless between calls.
#pragma once

#include <memory>

#include "sdk/backend/middleware/middleware.h"

namespace vontra::sdk::backend {

std::shared_ptr<const HandlerMiddleware> NewHARCaptureMiddleware();

}  // namespace vontra::sdk::backend
