// The per-call values that the entry of the middleware chain puts in the call context besides the
// endpoint: the plugin context, the user and the user agent. Read-only once set; any thread may
// read them.
#pragma once

#include <memory>

#include "sdk/backend/records/plugin_context.h"
#include "sdk/context/context.h"

namespace vontra::sdk::backend {

Context WithPluginContext(const Context& ctx, PluginContext pc);
// The plugin context of the call; an empty one outside the chain.
const PluginContext& PluginConfigFromContext(const Context& ctx);

Context WithUser(const Context& ctx, const User& user);
// The calling user, or null.
const User* UserFromContext(const Context& ctx);

Context WithUserAgent(const Context& ctx, std::shared_ptr<const useragent::UserAgent> ua);
// The host's user agent, or null.
std::shared_ptr<const useragent::UserAgent> UserAgentFromContext(const Context& ctx);

}  // namespace vontra::sdk::backend
