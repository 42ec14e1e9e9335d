/*
 * Stores the endpoint and the plugin context of a call under two context keys and reads them back.
 * Readers accept a context without these values: they get an empty record, or null for the user
 * and the user agent.
 */
#include "sdk/backend/middleware/call_context.h"

#include "sdk/backend/records/endpoint.h"

namespace vontra::sdk::backend {
namespace {
const ContextKey<Endpoint> kEndpointKey("endpoint");
const ContextKey<PluginContext> kPluginContextKey("plugin-context");
}  // namespace

Context WithEndpoint(const Context& ctx, Endpoint endpoint) { return ctx.WithValue(kEndpointKey, endpoint); }

Endpoint EndpointFromContext(const Context& ctx) {
  const Endpoint* endpoint = ctx.Value(kEndpointKey);
  return endpoint ? *endpoint : Endpoint();
}

Context WithPluginContext(const Context& ctx, PluginContext pc) {
  return ctx.WithValue(kPluginContextKey, std::move(pc));
}

const PluginContext& PluginConfigFromContext(const Context& ctx) {
  // Static, because the function returns a reference that must stay valid after it returns.
  static const PluginContext kEmpty;
  const PluginContext* pc = ctx.Value(kPluginContextKey);
  return pc ? *pc : kEmpty;
}

// Read from the plugin context rather than kept beside it: a call's context holds one copy of each.
const User* UserFromContext(const Context& ctx) {
  const PluginContext& pc = PluginConfigFromContext(ctx);
  // Points into the stored plugin context; no copy is made.
  return pc.User ? &*pc.User : nullptr;
}

std::shared_ptr<const useragent::UserAgent> UserAgentFromContext(const Context& ctx) {
  return PluginConfigFromContext(ctx).UserAgent;
}

}  // namespace vontra::sdk::backend
