// The tracing instrumentation of the RPC server: for every served call it continues the trace
// the caller propagated in the call's metadata and wraps the call in a server span, through the
// process-wide propagator and tracer provider. With tracing off the span records nothing but the
// call context still carries the caller's trace. Shared by all of gRPC's threads.
#pragma once

#include <memory>

#include "sdk/backend/grpcplugin/rpc_server.h"

namespace vontra::sdk::backend {

// Spans are named after the method ("pluginv2.Data/QueryData") and carry "rpc.system" ("grpc"),
// "rpc.service", "rpc.method" and, at the end, "rpc.grpc.status_code"; server-side failures
// (Unknown, DeadlineExceeded, Unimplemented, Internal, Unavailable, DataLoss) mark them failed.
std::shared_ptr<grpcplugin::ServerStatsHandler> NewRpcServerTracing();

}  // namespace vontra::sdk::backend
