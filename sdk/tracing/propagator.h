// Propagators carry the trace context across calls in RPC metadata: W3C Trace Context
// ("traceparent" and "tracestate"), and the process-wide propagator that start-up installs.
// Propagators are immutable and shared by all threads.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "sdk/context/metadata.h"
#include "sdk/tracing/span_context.h"

namespace vontra::sdk::backend::tracing {

class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  // A child of `ctx` with the trace context found in `carrier`; `ctx` itself when none is valid.
  virtual Context Extract(const Context& ctx, const Metadata& carrier) const = 0;
  // Writes the trace context of `ctx` into `carrier` when there is a valid one.
  virtual void Inject(const Context& ctx, Metadata& carrier) const = 0;
};

// W3C Trace Context.
class TraceContextPropagator final : public TextMapPropagator {
 public:
  Context Extract(const Context& ctx, const Metadata& carrier) const override;
  void Inject(const Context& ctx, Metadata& carrier) const override;
};

// The span context of one traceparent value, or nullopt when it is not valid. Surrounding blanks
// are tolerated; trace state is left empty.
std::optional<SpanContext> ParseTraceParent(std::string_view value);
// The tracestate text to keep, or empty when any member is malformed or duplicated or there are
// more than 32.
std::string SanitizeTraceState(std::string_view value);

// The process-wide propagator: W3C Trace Context until start-up installs another.
void SetTextMapPropagator(std::shared_ptr<const TextMapPropagator> propagator);
std::shared_ptr<const TextMapPropagator> GetTextMapPropagator();

}  // namespace vontra::sdk::backend::tracing
