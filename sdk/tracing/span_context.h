// SpanContext: the identity of a span as it travels between processes (trace ID, span ID, flags,
// trace state), and its place in the call context. Plain values; any thread may use them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sdk/context/context.h"

namespace vontra::sdk::backend::tracing {

struct SpanContext {
  std::array<uint8_t, 16> trace_id{};
  std::array<uint8_t, 8> span_id{};
  uint8_t flags = 0;  // 0x01 sampled, 0x02 random trace ID
  std::string trace_state;
  bool remote = false;  // extracted from an incoming call

  // Both IDs are non-zero.
  bool IsValid() const;
  bool IsSampled() const { return (flags & 0x01) != 0; }
  // 32 lower-case hex digits.
  std::string TraceIDHex() const;
  std::string SpanIDHex() const;
};

// A child of `ctx` whose current span context is `sc`.
Context WithSpanContext(const Context& ctx, SpanContext sc);
// The current span context; an invalid one when there is none.
SpanContext SpanContextFromContext(const Context& ctx);

}  // namespace vontra::sdk::backend::tracing
