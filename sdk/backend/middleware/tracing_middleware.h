// The middleware that wraps every call in a span "sdk.<endpoint>" with the call's plugin, data
// source, user, outcome and error source. Shares its tracer with all calls.
#pragma once

#include <memory>

#include "sdk/backend/middleware/middleware.h"
#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend {

// Spans are started with `tracer`; null means the default tracer at the time of each call.
std::shared_ptr<const HandlerMiddleware> NewTracingMiddleware(std::shared_ptr<const tracing::Tracer> tracer);

}  // namespace vontra::sdk::backend
