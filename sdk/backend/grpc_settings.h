// The plugin's RPC server settings: message-size limits, the tracing instrumentation and the
// interceptor chains that every served call passes, panic recovery innermost. Built once at
// start-up; the interceptors run concurrently on gRPC's threads.
#pragma once

#include <string_view>
#include <vector>

#include "sdk/backend/grpcplugin/rpc_server.h"
#include "sdk/backend/serve_opts.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::backend {

inline constexpr int kDefaultMaxReceiveMsgSize = 16 * 1024 * 1024;

// In order: the send limit when one is set, the receive limit (16 MiB unless set), the RPC
// tracing instrumentation, then the unary and the stream interceptor chains, each the RPC server
// metrics (registered in the process-wide registry on the first call) around panic recovery.
std::vector<grpcplugin::ServerOption> defaultGRPCMiddlewares(const ServeOpts& opts);

// The answer to a call whose handling failed unexpectedly (a thrown exception): logs "panic
// triggered" with the "error" and the "stack", and returns RPC code 2 "panic triggered: %v".
errors::Error handlePanic(std::string_view panic);

// Interceptors that turn anything thrown while handling a call into handlePanic's answer.
grpcplugin::UnaryServerInterceptor UnaryPanicRecovery();
grpcplugin::StreamServerInterceptor StreamPanicRecovery();

}  // namespace vontra::sdk::backend
