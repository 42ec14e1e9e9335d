/*
 * Counts the calls passing through one link of the handler chain. The factory builds and registers
 * one labelled counter, then returns a middleware whose links all share it. A link lets the call
 * run first and then adds one to the series picked by endpoint, status and error source, plus the
 * plugin ID when asked for.
 */
#include "sdk/backend/middleware/metrics_middleware.h"

#include "sdk/backend/middleware/call_context.h"
#include "sdk/backend/middleware/call_observer.h"
#include "sdk/backend/records/endpoint.h"
#include "sdk/metrics/counter.h"
#include "sdk/status/source_cell.h"

namespace vontra::sdk::backend {
namespace {

class metricsMiddleware final : public CallObserver {
 public:
  metricsMiddleware(std::shared_ptr<Handler> next, std::shared_ptr<metrics::CounterVec> counter, bool include_plugin_id)
      : CallObserver(std::move(next)), requestCounter_(std::move(counter)), includePluginID_(include_plugin_id) {}

 protected:
  void Observe(const Context& ctx, const Next& next) override {
    Outcome& outcome = next(ctx);
    // Values match the counter's label names by position, so this order must stay that of the list
    // in NewMetricsMiddleware. Status and source are read after next returns, once the outcome is
    // known.
    std::vector<std::string> labels = {std::string(EndpointFromContext(ctx).String()),
                                       std::string(status::String(outcome.RequestStatus())),
                                       std::string(status::ErrorSourceFromContext(ctx).String())};
    if (includePluginID_) labels.push_back(PluginConfigFromContext(ctx).PluginID);
    requestCounter_->WithLabelValues(labels).Inc();
  }

 private:
  std::shared_ptr<metrics::CounterVec> requestCounter_;
  bool includePluginID_;
};

}  // namespace

errors::Result<std::shared_ptr<const HandlerMiddleware>> NewMetricsMiddleware(metrics::Registry& registry,
                                                                              const std::string& name_space,
                                                                              bool includePluginID) {
  std::vector<std::string> labels = {"endpoint", "status", "status_source"};
  // The same flag decides the fourth name here and the fourth value in Observe, which keeps both
  // lists equally long.
  if (includePluginID) labels.push_back("plugin_id");
  auto counter = std::make_shared<metrics::CounterVec>(
      metrics::Opts{name_space, "plugin", "request_total", "The total amount of plugin requests"}, std::move(labels));
  if (auto err = registry.Register(counter)) return err;
  return std::shared_ptr<const HandlerMiddleware>(
      std::make_shared<HandlerMiddlewareFunc>([counter, includePluginID](std::shared_ptr<Handler> next) {
        return std::make_shared<metricsMiddleware>(std::move(next), counter, includePluginID);
      }));
}

}  // namespace vontra::sdk::backend
