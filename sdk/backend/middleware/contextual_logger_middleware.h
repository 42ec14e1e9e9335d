// The middleware that gives every call its log attributes (plugin, endpoint, trace, data source,
// user and the host's own), so that each line logged for the call carries them. Stateless.
#pragma once

#include <memory>

#include "sdk/backend/middleware/middleware.h"
#include "sdk/backend/records/plugin_context.h"

namespace vontra::sdk::backend {

// A child of `ctx` with the call's log attributes, then the host's attributes from the metadata.
Context withContextualLogAttributes(const Context& ctx, const PluginContext& pc);

std::shared_ptr<const HandlerMiddleware> NewContextualLoggerMiddleware();

}  // namespace vontra::sdk::backend
