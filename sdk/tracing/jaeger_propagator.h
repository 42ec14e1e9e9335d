// The Jaeger propagator: the trace context in the header "uber-trace-id"
// ("{trace-id}:{span-id}:{parent-span-id}:{flags}"). Stateless; any thread may use it.
#pragma once

#include <optional>
#include <string_view>

#include "sdk/tracing/propagator.h"

namespace vontra::sdk::backend::tracing {

// The span context of one uber-trace-id value (also URL-encoded), or nullopt when it is not valid.
std::optional<SpanContext> ParseUberTraceID(std::string_view value);

class JaegerPropagator final : public TextMapPropagator {
 public:
  Context Extract(const Context& ctx, const Metadata& carrier) const override;
  // Writes the IDs, parent "0" and flags 0 or 1.
  void Inject(const Context& ctx, Metadata& carrier) const override;
};

}  // namespace vontra::sdk::backend::tracing
