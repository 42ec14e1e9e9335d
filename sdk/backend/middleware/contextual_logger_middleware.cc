/*
 * Collects what identifies a call into one flat list of log attributes and runs the rest of the
 * chain with a child context that holds it. The values come from the plugin context, the endpoint
 * and the span context, so these must already be in the context when the observer runs.
 */
#include "sdk/backend/middleware/contextual_logger_middleware.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "sdk/backend/middleware/call_context.h"
#include "sdk/backend/middleware/call_observer.h"
#include "sdk/backend/records/endpoint.h"
#include "sdk/log/contextual_attributes.h"
#include "sdk/tracing/span_context.h"

namespace vontra::sdk::backend {
namespace {

class contextualLoggerMiddleware final : public CallObserver {
 public:
  using CallObserver::CallObserver;

 protected:
  void Observe(const Context& ctx, const Next& next) override {
    next(withContextualLogAttributes(ctx, PluginConfigFromContext(ctx)));
  }
};

}  // namespace

Context withContextualLogAttributes(const Context& ctx, const PluginContext& pc) {
  log::Attributes host = log::ContextualAttributesFromIncomingContext(ctx);
  log::Attributes attrs;
  // Each value made once, in place: at most seven pairs of the call's own and the host's.
  attrs.reserve(14 + host.size());
  auto add = [&attrs](std::string_view key, auto&& value) {
    // Keys and values alternate in one list, so both must be added together; a lone entry would
    // shift each later pair.
    attrs.emplace_back(key);
    attrs.emplace_back(std::forward<decltype(value)>(value));
  };
  add("pluginId", pc.PluginID);
  add("pluginVersion", pc.PluginVersion);
  // An unset endpoint or an invalid trace adds no pair, rather than one with an empty value.
  if (Endpoint endpoint = EndpointFromContext(ctx); !endpoint.IsEmpty()) add("endpoint", endpoint.String());
  if (tracing::SpanContext sc = tracing::SpanContextFromContext(ctx); sc.IsValid()) add("traceId", sc.TraceIDHex());
  if (const auto& settings = pc.DataSourceInstanceSettings) {
    add("dsName", settings->Name);
    add("dsUid", settings->UID);
    if (pc.User) add("uname", pc.User->Name);
  }
  // The host's entries go in last, after the call's own, and are moved because `host` is not used
  // again.
  std::move(host.begin(), host.end(), std::back_inserter(attrs));
  return log::WithContextualAttributes(ctx, std::move(attrs));
}

std::shared_ptr<const HandlerMiddleware> NewContextualLoggerMiddleware() {
  return std::make_shared<HandlerMiddlewareFunc>(
      [](std::shared_ptr<Handler> next) { return std::make_shared<contextualLoggerMiddleware>(std::move(next)); });
}

}  // namespace vontra::sdk::backend
