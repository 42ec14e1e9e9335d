/*
 * Runs each observed call inside its own span. What is known beforehand, taken from the plugin
 * context, is attached when the span starts; the status and error source follow once the next
 * handler has returned. An error in the outcome is passed through the span and replaced by the
 * result.
 */
#include "sdk/backend/middleware/tracing_middleware.h"

#include "sdk/backend/middleware/call_context.h"
#include "sdk/backend/middleware/call_observer.h"
#include "sdk/backend/records/endpoint.h"
#include "sdk/status/source_cell.h"

namespace vontra::sdk::backend {
namespace {

class tracingMiddleware final : public CallObserver {
 public:
  tracingMiddleware(std::shared_ptr<Handler> next, std::shared_ptr<const tracing::Tracer> tracer)
      : CallObserver(std::move(next)), tracer_(std::move(tracer)) {}

 protected:
  void Observe(const Context& ctx, const Next& next) override {
    const PluginContext& pc = PluginConfigFromContext(ctx);
    tracing::SpanAttributes attrs;
    // Room for the fullest case: two plugin values, two data source values and the user.
    attrs.reserve(5);
    attrs.emplace_back("plugin_id", pc.PluginID);
    attrs.emplace_back("org_id", int64_t(pc.OrgID));
    if (pc.DataSourceInstanceSettings) {
      attrs.emplace_back("datasource_name", pc.DataSourceInstanceSettings->Name);
      attrs.emplace_back("datasource_uid", pc.DataSourceInstanceSettings->UID);
    }
    if (pc.User) attrs.emplace_back("user", pc.User->Name);
    // Resolved per call, so a default tracer installed after the chain was built is still picked
    // up.
    auto tracer = tracer_ ? tracer_ : tracing::DefaultTracer();
    // A data query, for example, gives "sdk.queryData".
    auto [span_ctx, span] =
        tracer->Start(ctx, "sdk." + std::string(EndpointFromContext(ctx).String()), std::move(attrs));
    // Ends the span also when the handler throws, so the span of a panicking call is exported.
    struct EndOnExit {
      tracing::Span& span;
      ~EndOnExit() { span.End(); }
    } end_on_exit{*span};

    // Passing span_ctx rather than ctx lets spans started further down become children of this
    // one.
    Outcome& outcome = next(span_ctx);
    span->SetAttribute("request_status", std::string(status::String(outcome.RequestStatus())));
    span->SetAttribute("status_source", std::string(status::ErrorSourceFromContext(span_ctx).String()));
    // Must happen while the span is still open; end_on_exit closes it when this method returns.
    if (outcome.err) outcome.err = tracing::Error(*span, outcome.err);
  }

 private:
  std::shared_ptr<const tracing::Tracer> tracer_;
};

}  // namespace

std::shared_ptr<const HandlerMiddleware> NewTracingMiddleware(std::shared_ptr<const tracing::Tracer> tracer) {
  return std::make_shared<HandlerMiddlewareFunc>(
      [tracer](std::shared_ptr<Handler> next) { return std::make_shared<tracingMiddleware>(std::move(next), tracer); });
}

}  // namespace vontra::sdk::backend
