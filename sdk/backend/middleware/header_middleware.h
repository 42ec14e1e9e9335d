// The middlewares that prepare a call's outgoing HTTP requests: forwarding the host's headers
// (to clients built with header forwarding on) and setting the "FromAlert" header. They act on data
// queries, health checks and resource calls only. Stateless.
#pragma once

#include <memory>

#include "sdk/backend/middleware/middleware.h"

namespace vontra::sdk::backend {

std::shared_ptr<const HandlerMiddleware> NewHeaderMiddleware();
std::shared_ptr<const HandlerMiddleware> NewAlertForwarderMiddleware();

}  // namespace vontra::sdk::backend
