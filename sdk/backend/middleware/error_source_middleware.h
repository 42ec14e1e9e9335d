// The middleware that fixes the error source of every call: a data query's failed queries get a
// valid source and status, and the call is marked "downstream" when only downstream parts failed.
// It sits inside the observing middlewares so that they read the final source. Stateless.
#pragma once

#include <memory>

#include "sdk/backend/middleware/middleware.h"

namespace vontra::sdk::backend {

std::shared_ptr<const HandlerMiddleware> NewErrorSourceMiddleware();

}  // namespace vontra::sdk::backend
