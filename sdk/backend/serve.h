// Serving the host: the handler chain around the handlers of ServeOpts, one service adapter per
// served pluginv2 service, and the RPC server set up with the default settings. Called once per
// process, from the entry's thread, which Serve keeps until the host stops the plugin.
#pragma once

#include <memory>

#include "sdk/backend/grpcplugin/serve.h"
#include "sdk/backend/middleware/middleware.h"
#include "sdk/backend/serve_opts.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend {

// The handlers of `opts` in one Handlers record, wrapped in `opts.HandlerMiddlewares`. Fails
// with "failed to create handler with middlewares: %w".
errors::Result<std::shared_ptr<MiddlewareHandler>> HandlerWithMiddlewares(const ServeOpts& opts);

// The servers to offer the host: Diagnostics always, every other service whose handler is set,
// each over the chained handler; ExtraPlugins copied; no RPC server factory yet.
errors::Result<grpcplugin::ServeOpts> GRPCServeOpts(const ServeOpts& opts);

// Serves the host until it stops the plugin; no error once serving has ended, an ExitStatusError
// when the process is to end without serving.
errors::Error Serve(const ServeOpts& opts);

}  // namespace vontra::sdk::backend
