// The operations of Handler, listed once. The classes that treat every operation alike (forwarding
// to the next handler, routing to a slot, setting up the call context, observing the outcome)
// expand these lists instead of re-declaring each operation, so adding an operation touches its
// interface in handler.h and one line here.
//
// VONTRA_UNARY_OPERATIONS(X) calls X(Name, Value, Request, Slot) for each operation
//   errors::Result<Value> Name(const Context&, const Request&);
// VONTRA_SENDING_OPERATIONS(X) calls X(Name, Request, Sender, Slot) for each operation
//   errors::Error Name(const Context&, const Request&, Sender&);
// Slot is the member of Handlers that serves the operation; the operation's endpoint is
// Endpoint##Name (records/endpoint.h).
#pragma once

#include "sdk/backend/records/handler.h"

#define VONTRA_UNARY_OPERATIONS(X)                                                      \
  X(CheckHealth, CheckHealthResult, CheckHealthRequest, CheckHealthHandler)             \
  X(CollectMetrics, CollectMetricsResult, CollectMetricsRequest, CollectMetricsHandler) \
  X(ConvertObjects, ConversionResponse, ConversionRequest, ConversionHandler)           \
  X(MutateAdmission, MutationResponse, AdmissionRequest, AdmissionHandler)              \
  X(PublishStream, PublishStreamResponse, PublishStreamRequest, StreamHandler)          \
  X(QueryData, std::shared_ptr<QueryDataResponse>, QueryDataRequest, QueryDataHandler)  \
  X(SubscribeStream, SubscribeStreamResponse, SubscribeStreamRequest, StreamHandler)    \
  X(ValidateAdmission, ValidationResponse, AdmissionRequest, AdmissionHandler)

#define VONTRA_SENDING_OPERATIONS(X)                                                       \
  X(CallResource, CallResourceRequest, CallResourceResponseSender, CallResourceHandler)    \
  X(QueryChunkedData, QueryChunkedDataRequest, ChunkedDataWriter, QueryChunkedDataHandler) \
  X(RunStream, RunStreamRequest, StreamSender, StreamHandler)

// Declarations of every operation as an override, for a class that defines them in its .cc file.
#define VONTRA_DECLARE_UNARY_OVERRIDE(Name, Value, Request, Slot) \
  errors::Result<Value> Name(const Context& ctx, const Request& req) override;
#define VONTRA_DECLARE_SENDING_OVERRIDE(Name, Request, Sender, Slot) \
  errors::Error Name(const Context& ctx, const Request& req, Sender& out) override;
#define VONTRA_DECLARE_HANDLER_OVERRIDES                 \
  VONTRA_UNARY_OPERATIONS(VONTRA_DECLARE_UNARY_OVERRIDE) \
  VONTRA_SENDING_OPERATIONS(VONTRA_DECLARE_SENDING_OVERRIDE)
