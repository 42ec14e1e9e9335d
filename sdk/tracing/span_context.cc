/*
 * Checks and formats span identities and stores them in the call context under one key, which
 * WithSpanContext writes and SpanContextFromContext reads.
 */
#include "sdk/tracing/span_context.h"

#include <algorithm>

#include "sdk/text/hex.h"

namespace vontra::sdk::backend::tracing {
namespace {

const ContextKey<SpanContext> kSpanContextKey("span-context");

template <size_t N>
bool AllZero(const std::array<uint8_t, N>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

// One zero ID is enough to make the context invalid, and the propagators then inject nothing.
bool SpanContext::IsValid() const { return !AllZero(trace_id) && !AllZero(span_id); }
std::string SpanContext::TraceIDHex() const { return text::HexEncode(trace_id); }
std::string SpanContext::SpanIDHex() const { return text::HexEncode(span_id); }

Context WithSpanContext(const Context& ctx, SpanContext sc) { return ctx.WithValue(kSpanContextKey, std::move(sc)); }

SpanContext SpanContextFromContext(const Context& ctx) {
  const SpanContext* sc = ctx.Value(kSpanContextKey);
  // The default value has all-zero IDs, so callers test IsValid() instead of a null pointer.
  return sc ? *sc : SpanContext();
}

}  // namespace vontra::sdk::backend::tracing
