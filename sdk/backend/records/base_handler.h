// BaseHandler: a Handler that forwards every operation unchanged to the next handler. Middlewares
// derive from it and override only the operations they act on. Holds no state of its own beyond
// `next`, so it is as thread-safe as the handler it forwards to.
#pragma once

#include <memory>

#include "sdk/backend/records/handler.h"

namespace vontra::sdk::backend {

class BaseHandler : public Handler {
 public:
  // A null `next` is a programming error: std::invalid_argument.
  explicit BaseHandler(std::shared_ptr<Handler> next);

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

 protected:
  Handler& next() const { return *next_; }

 private:
  std::shared_ptr<Handler> next_;
};

}  // namespace vontra::sdk::backend
