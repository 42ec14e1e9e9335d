// The handler interfaces: one per call kind, the senders and writers they answer through, and
// Handler, the aggregate of every operation that the middleware chain implements. Handlers are
// entered concurrently from the RPC server's threads; an implementation synchronises its own state.
// Every operation takes the call context first (cancellation, deadline, per-call values).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/backend/records/admission.h"
#include "sdk/backend/records/check_health.h"
#include "sdk/backend/records/conversion.h"
#include "sdk/backend/records/query_data.h"
#include "sdk/backend/records/resource.h"
#include "sdk/backend/records/stream.h"
#include "sdk/backend/records/stream_sender.h"
#include "sdk/context/context.h"
#include "sdk/errors/error.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend {

class QueryDataHandler {
 public:
  virtual ~QueryDataHandler() = default;
  // A response or an error. A failed query goes into its DataResponse while the call succeeds; an
  // error fails the whole call. A null response without an error breaks the contract and fails
  // the call where it is noticed.
  virtual errors::Result<std::shared_ptr<QueryDataResponse>> QueryData(const Context& ctx,
                                                                       const QueryDataRequest& req) = 0;
};

// Where a chunked data query writes its results, frame by frame. Safe for concurrent use by the
// threads of the one call it belongs to.
class ChunkedDataWriter {
 public:
  virtual ~ChunkedDataWriter() = default;
  virtual errors::Error WriteError(const Context& ctx, std::string_view ref_id, status::Status status,
                                   const errors::Error& err) = 0;
  // Sets the frame's reference ID to `ref_id`.
  virtual errors::Error WriteFrame(const Context& ctx, std::string_view ref_id, std::string_view frame_id,
                                   const std::shared_ptr<data::Frame>& frame) = 0;
};

class QueryChunkedDataHandler {
 public:
  virtual ~QueryChunkedDataHandler() = default;
  virtual errors::Error QueryChunkedData(const Context& ctx, const QueryChunkedDataRequest& req,
                                         ChunkedDataWriter& writer) = 0;
};

class CheckHealthHandler {
 public:
  virtual ~CheckHealthHandler() = default;
  virtual errors::Result<CheckHealthResult> CheckHealth(const Context& ctx, const CheckHealthRequest& req) = 0;
};

// Sends one resource response message to the host per call of Send.
class CallResourceResponseSender {
 public:
  virtual ~CallResourceResponseSender() = default;
  virtual errors::Error Send(const CallResourceResponse& response) = 0;
};

// A plain callable serving as a CallResourceResponseSender.
class CallResourceResponseSenderFunc final : public CallResourceResponseSender {
 public:
  using Func = std::function<errors::Error(const CallResourceResponse&)>;
  explicit CallResourceResponseSenderFunc(Func func) : func_(std::move(func)) {}
  errors::Error Send(const CallResourceResponse& response) override { return func_(response); }

 private:
  Func func_;
};

class CallResourceHandler {
 public:
  virtual ~CallResourceHandler() = default;
  virtual errors::Error CallResource(const Context& ctx, const CallResourceRequest& req,
                                     CallResourceResponseSender& sender) = 0;
};

class CollectMetricsHandler {
 public:
  virtual ~CollectMetricsHandler() = default;
  virtual errors::Result<CollectMetricsResult> CollectMetrics(const Context& ctx, const CollectMetricsRequest& req) = 0;
};

class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual errors::Result<PublishStreamResponse> PublishStream(const Context& ctx, const PublishStreamRequest& req) = 0;
  // Runs until the stream ends; the host sees the returned error as the end of the stream.
  virtual errors::Error RunStream(const Context& ctx, const RunStreamRequest& req, StreamSender& sender) = 0;
  virtual errors::Result<SubscribeStreamResponse> SubscribeStream(const Context& ctx,
                                                                  const SubscribeStreamRequest& req) = 0;
};

class AdmissionHandler {
 public:
  virtual ~AdmissionHandler() = default;
  virtual errors::Result<MutationResponse> MutateAdmission(const Context& ctx, const AdmissionRequest& req) = 0;
  virtual errors::Result<ValidationResponse> ValidateAdmission(const Context& ctx, const AdmissionRequest& req) = 0;
};

class ConversionHandler {
 public:
  virtual ~ConversionHandler() = default;
  virtual errors::Result<ConversionResponse> ConvertObjects(const Context& ctx, const ConversionRequest& req) = 0;
};

class QueryConversionHandler {
 public:
  virtual ~QueryConversionHandler() = default;
  virtual errors::Result<QueryConversionResponse> ConvertQueryDataRequest(const Context& ctx,
                                                                          const QueryDataRequest& req) = 0;
};

// Every operation of every call kind: CallResource, CheckHealth, CollectMetrics, ConvertObjects,
// MutateAdmission, PublishStream, QueryChunkedData, QueryData, RunStream, SubscribeStream,
// ValidateAdmission. The middleware chain is one.
class Handler : public QueryDataHandler,
                public QueryChunkedDataHandler,
                public CheckHealthHandler,
                public CallResourceHandler,
                public CollectMetricsHandler,
                public StreamHandler,
                public AdmissionHandler,
                public ConversionHandler {};

}  // namespace vontra::sdk::backend
