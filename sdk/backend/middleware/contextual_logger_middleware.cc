#include "sdk/backend/middleware/contextual_logger_middleware.h"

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
  log::Attributes attrs = {"pluginId", pc.PluginID, "pluginVersion", pc.PluginVersion};
  if (Endpoint endpoint = EndpointFromContext(ctx); !endpoint.IsEmpty()) {
    attrs.insert(attrs.end(), {"endpoint", endpoint.String()});
  }
  if (tracing::SpanContext sc = tracing::SpanContextFromContext(ctx); sc.IsValid()) {
    attrs.insert(attrs.end(), {"traceId", sc.TraceIDHex()});
  }
  if (const auto& settings = pc.DataSourceInstanceSettings) {
    attrs.insert(attrs.end(), {"dsName", settings->Name, "dsUid", settings->UID});
    if (pc.User) attrs.insert(attrs.end(), {"uname", pc.User->Name});
  }
  log::Attributes host = log::ContextualAttributesFromIncomingContext(ctx);
  attrs.insert(attrs.end(), host.begin(), host.end());
  return log::WithContextualAttributes(ctx, std::move(attrs));
}

std::shared_ptr<const HandlerMiddleware> NewContextualLoggerMiddleware() {
  return std::make_shared<HandlerMiddlewareFunc>(
      [](std::shared_ptr<Handler> next) { return std::make_shared<contextualLoggerMiddleware>(std::move(next)); });
}

}  // namespace vontra::sdk::backend
