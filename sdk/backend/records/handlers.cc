#include "sdk/backend/records/handlers.h"

#include <stdexcept>
#include <string>

namespace vontra::sdk::backend {
namespace {

// The slot an operation needs; an empty one means the program was assembled wrongly.
template <typename T>
T& Slot(const std::shared_ptr<T>& slot, const char* name) {
  if (!slot) throw std::logic_error(std::string("no ") + name + " is set for this call kind");
  return *slot;
}

}  // namespace

errors::Error Handlers::CallResource(const Context& ctx, const CallResourceRequest& req,
                                     CallResourceResponseSender& sender) {
  return Slot(CallResourceHandler, "CallResourceHandler").CallResource(ctx, req, sender);
}

errors::Result<CheckHealthResult> Handlers::CheckHealth(const Context& ctx, const CheckHealthRequest& req) {
  return Slot(CheckHealthHandler, "CheckHealthHandler").CheckHealth(ctx, req);
}

errors::Result<CollectMetricsResult> Handlers::CollectMetrics(const Context& ctx,
                                                              const CollectMetricsRequest& req) {
  return Slot(CollectMetricsHandler, "CollectMetricsHandler").CollectMetrics(ctx, req);
}

errors::Result<ConversionResponse> Handlers::ConvertObjects(const Context& ctx, const ConversionRequest& req) {
  return Slot(ConversionHandler, "ConversionHandler").ConvertObjects(ctx, req);
}

errors::Result<MutationResponse> Handlers::MutateAdmission(const Context& ctx, const AdmissionRequest& req) {
  return Slot(AdmissionHandler, "AdmissionHandler").MutateAdmission(ctx, req);
}

errors::Result<PublishStreamResponse> Handlers::PublishStream(const Context& ctx,
                                                              const PublishStreamRequest& req) {
  return Slot(StreamHandler, "StreamHandler").PublishStream(ctx, req);
}

errors::Error Handlers::QueryChunkedData(const Context& ctx, const QueryChunkedDataRequest& req,
                                         ChunkedDataWriter& writer) {
  return Slot(QueryChunkedDataHandler, "QueryChunkedDataHandler").QueryChunkedData(ctx, req, writer);
}

errors::Result<std::shared_ptr<QueryDataResponse>> Handlers::QueryData(const Context& ctx,
                                                                       const QueryDataRequest& req) {
  return Slot(QueryDataHandler, "QueryDataHandler").QueryData(ctx, req);
}

errors::Error Handlers::RunStream(const Context& ctx, const RunStreamRequest& req, StreamSender& sender) {
  return Slot(StreamHandler, "StreamHandler").RunStream(ctx, req, sender);
}

errors::Result<SubscribeStreamResponse> Handlers::SubscribeStream(const Context& ctx,
                                                                  const SubscribeStreamRequest& req) {
  return Slot(StreamHandler, "StreamHandler").SubscribeStream(ctx, req);
}

errors::Result<ValidationResponse> Handlers::ValidateAdmission(const Context& ctx, const AdmissionRequest& req) {
  return Slot(AdmissionHandler, "AdmissionHandler").ValidateAdmission(ctx, req);
}

}  // namespace vontra::sdk::backend
