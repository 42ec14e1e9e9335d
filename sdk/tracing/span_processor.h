// SpanProcessor: where the exporting provider hands every finished, sampled span. OnEnd is called
// from the calls' threads at once and must never block them.
#pragma once

#include "sdk/context/context.h"
#include "sdk/errors/error.h"
#include "sdk/tracing/span_data.h"

namespace vontra::sdk::backend::tracing {

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void OnEnd(SpanData span) = 0;
  // Exports everything received so far; waits no longer than the context's deadline.
  virtual errors::Error ForceFlush(const Context& ctx) = 0;
  // Flushes, then stops: later spans are dropped. Called once.
  virtual errors::Error Shutdown(const Context& ctx) = 0;
};

}  // namespace vontra::sdk::backend::tracing
