#include "sdk/backend/records/base_handler.h"

#include <stdexcept>
#include <utility>

namespace vontra::sdk::backend {

BaseHandler::BaseHandler(std::shared_ptr<Handler> next) : next_(std::move(next)) {
  if (!next_) throw std::invalid_argument("next handler cannot be nil");
}

errors::Error BaseHandler::CallResource(const Context& ctx, const CallResourceRequest& req,
                                        CallResourceResponseSender& sender) {
  return next_->CallResource(ctx, req, sender);
}

errors::Result<CheckHealthResult> BaseHandler::CheckHealth(const Context& ctx, const CheckHealthRequest& req) {
  return next_->CheckHealth(ctx, req);
}

errors::Result<CollectMetricsResult> BaseHandler::CollectMetrics(const Context& ctx,
                                                                 const CollectMetricsRequest& req) {
  return next_->CollectMetrics(ctx, req);
}

errors::Result<ConversionResponse> BaseHandler::ConvertObjects(const Context& ctx, const ConversionRequest& req) {
  return next_->ConvertObjects(ctx, req);
}

errors::Result<MutationResponse> BaseHandler::MutateAdmission(const Context& ctx, const AdmissionRequest& req) {
  return next_->MutateAdmission(ctx, req);
}

errors::Result<PublishStreamResponse> BaseHandler::PublishStream(const Context& ctx,
                                                                 const PublishStreamRequest& req) {
  return next_->PublishStream(ctx, req);
}

errors::Error BaseHandler::QueryChunkedData(const Context& ctx, const QueryChunkedDataRequest& req,
                                            ChunkedDataWriter& writer) {
  return next_->QueryChunkedData(ctx, req, writer);
}

errors::Result<std::shared_ptr<QueryDataResponse>> BaseHandler::QueryData(const Context& ctx,
                                                                          const QueryDataRequest& req) {
  return next_->QueryData(ctx, req);
}

errors::Error BaseHandler::RunStream(const Context& ctx, const RunStreamRequest& req, StreamSender& sender) {
  return next_->RunStream(ctx, req, sender);
}

errors::Result<SubscribeStreamResponse> BaseHandler::SubscribeStream(const Context& ctx,
                                                                     const SubscribeStreamRequest& req) {
  return next_->SubscribeStream(ctx, req);
}

errors::Result<ValidationResponse> BaseHandler::ValidateAdmission(const Context& ctx,
                                                                  const AdmissionRequest& req) {
  return next_->ValidateAdmission(ctx, req);
}

}  // namespace vontra::sdk::backend
