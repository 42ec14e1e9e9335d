// Client spans: an outgoing request of a call (to the gateway, to the token service) as a child of
// the call's span, with the trace context to send along so that the peer continues the trace.
// Any thread may start one; the span belongs to the request.
#pragma once

#include <grpcpp/support/status.h>

#include <memory>
#include <string_view>

#include "sdk/context/metadata.h"
#include "sdk/tracing/propagator.h"
#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend::tracing {

struct ClientSpan {
  Context ctx;  // the parent's context with the client span in it
  std::shared_ptr<Span> span;
  Metadata headers;  // "traceparent" and whatever else the process-wide propagator writes
};

// Starts a client span with the default tracer. `attributes` must hold no secrets.
ClientSpan StartClientSpan(const Context& parent, std::string_view name, SpanAttributes attributes);

// Ends the client span of a gRPC call: "rpc.grpc.status_code", and failed for every code but OK.
void EndRpcClientSpan(Span& span, const grpc::Status& status);

}  // namespace vontra::sdk::backend::tracing
