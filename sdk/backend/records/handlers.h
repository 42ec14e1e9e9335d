// Handlers: one slot per handler interface, forming a Handler that sends each operation to the
// slot of its kind. Filled once at start-up and read-only afterwards, so any thread may call it.
#pragma once

#include <memory>

#include "sdk/backend/records/handler.h"

namespace vontra::sdk::backend {

class Handlers final : public Handler {
 public:
  // Calling an operation whose slot is empty is a programming error: it throws std::logic_error.
  std::shared_ptr<backend::QueryDataHandler> QueryDataHandler;
  std::shared_ptr<backend::QueryChunkedDataHandler> QueryChunkedDataHandler;
  std::shared_ptr<backend::CheckHealthHandler> CheckHealthHandler;
  std::shared_ptr<backend::CallResourceHandler> CallResourceHandler;
  std::shared_ptr<backend::CollectMetricsHandler> CollectMetricsHandler;
  std::shared_ptr<backend::StreamHandler> StreamHandler;
  std::shared_ptr<backend::AdmissionHandler> AdmissionHandler;
  std::shared_ptr<backend::ConversionHandler> ConversionHandler;

  errors::Error CallResource(const Context& ctx, const CallResourceRequest& req,
                             CallResourceResponseSender& sender) override;
  errors::Result<CheckHealthResult> CheckHealth(const Context& ctx, const CheckHealthRequest& req) override;
  errors::Result<CollectMetricsResult> CollectMetrics(const Context& ctx,
                                                      const CollectMetricsRequest& req) override;
  errors::Result<ConversionResponse> ConvertObjects(const Context& ctx, const ConversionRequest& req) override;
  errors::Result<MutationResponse> MutateAdmission(const Context& ctx, const AdmissionRequest& req) override;
  errors::Result<PublishStreamResponse> PublishStream(const Context& ctx, const PublishStreamRequest& req) override;
  errors::Error QueryChunkedData(const Context& ctx, const QueryChunkedDataRequest& req,
                                 ChunkedDataWriter& writer) override;
  errors::Result<std::shared_ptr<QueryDataResponse>> QueryData(const Context& ctx,
                                                               const QueryDataRequest& req) override;
  errors::Error RunStream(const Context& ctx, const RunStreamRequest& req, StreamSender& sender) override;
  errors::Result<SubscribeStreamResponse> SubscribeStream(const Context& ctx,
                                                          const SubscribeStreamRequest& req) override;
  errors::Result<ValidationResponse> ValidateAdmission(const Context& ctx, const AdmissionRequest& req) override;
};

}  // namespace vontra::sdk::backend
