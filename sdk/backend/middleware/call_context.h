// The per-call values that the entry of the middleware chain puts in the call context besides the
// endpoint: the plugin context, and with it the user and the user agent. Read-only once set; any
// thread may read them.
#pragma once

#include <memory>

#include "sdk/backend/records/plugin_context.h"
#include "sdk/context/context.h"

namespace vontra::sdk::backend {

Context WithPluginContext(const Context& ctx, PluginContext pc);
// The plugin context of the call; an empty one outside the chain.
const PluginContext& PluginConfigFromContext(const Context& ctx);

// The calling user of the plugin context, or null.
const User* UserFromContext(const Context& ctx);

// The host's user agent of the plugin context, or null.
std::shared_ptr<const useragent::UserAgent> UserAgentFromContext(const Context& ctx);

}  // namespace vontra::sdk::backend
