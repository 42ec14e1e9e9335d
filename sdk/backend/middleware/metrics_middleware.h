// The middleware that counts every call in the request counter by endpoint, outcome and error
// source. The counter is shared by all calls and safe for concurrent updates.
#pragma once

#include <memory>
#include <string>

#include "sdk/backend/middleware/middleware.h"
#include "sdk/errors/result.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::backend {

// Registers "<namespace>_plugin_request_total" in `registry` (a second registration of the name
// fails) and returns the middleware that counts into it.
errors::Result<std::shared_ptr<const HandlerMiddleware>> NewMetricsMiddleware(metrics::Registry& registry,
                                                                              const std::string& name_space,
                                                                              bool includePluginID);

}  // namespace vontra::sdk::backend
