/*
 * Stores and reads a call's values in its Context, one typed key for each kind of value. A With
 * function returns the context that holds the value and leaves the given one as it was, so a
 * handler sees a value only through the context passed on to it. A reader whose key is absent
 * falls back to an empty value or null.
 */
#include "sdk/backend/middleware/call_context.h"

#include "sdk/backend/records/endpoint.h"

namespace vontra::sdk::backend {
namespace {
const ContextKey<Endpoint> kEndpointKey("endpoint");
const ContextKey<PluginContext> kPluginContextKey("plugin-context");
const ContextKey<User> kUserKey("user");
const ContextKey<std::shared_ptr<const useragent::UserAgent>> kUserAgentKey("user-agent");
}  // namespace

Context WithEndpoint(const Context& ctx, Endpoint endpoint) { return ctx.WithValue(kEndpointKey, endpoint); }

Endpoint EndpointFromContext(const Context& ctx) {
  const Endpoint* endpoint = ctx.Value(kEndpointKey);
  return endpoint ? *endpoint : Endpoint();
}

Context WithPluginContext(const Context& ctx, PluginContext pc) {
  return ctx.WithValue(kPluginContextKey, std::move(pc));
}

// The reference points into what ctx holds, or at the static empty value, so keep ctx alive while
// using it.
const PluginContext& PluginConfigFromContext(const Context& ctx) {
  static const PluginContext kEmpty;
  const PluginContext* pc = ctx.Value(kPluginContextKey);
  return pc ? *pc : kEmpty;
}

Context WithUser(const Context& ctx, const User& user) { return ctx.WithValue(kUserKey, user); }

const User* UserFromContext(const Context& ctx) { return ctx.Value(kUserKey); }

Context WithUserAgent(const Context& ctx, std::shared_ptr<const useragent::UserAgent> ua) {
  return ctx.WithValue(kUserAgentKey, std::move(ua));
}

std::shared_ptr<const useragent::UserAgent> UserAgentFromContext(const Context& ctx) {
  const auto* ua = ctx.Value(kUserAgentKey);
  return ua ? *ua : nullptr;
}

}  // namespace vontra::sdk::backend
