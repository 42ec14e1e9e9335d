// The default middleware chain of every plugin, outermost first: tenant ID, log attributes,
// tracing, request metrics, request logging, header forwarding, the alert header, HTTP archive
// capture and error-source classification. Built once at start-up.
#pragma once

#include "sdk/backend/middleware/middleware.h"
#include "sdk/errors/result.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::backend {

// Fails when the request counter cannot be registered in the process-wide registry (a second call
// in one process, for one).
errors::Result<HandlerMiddlewares> defaultHandlerMiddlewares();

// The same chain with its request counter in `registry`.
errors::Result<HandlerMiddlewares> HandlerMiddlewaresCountingInto(metrics::Registry& registry);

}  // namespace vontra::sdk::backend
