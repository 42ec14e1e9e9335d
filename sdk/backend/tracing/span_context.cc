/*
 * Keeps a span's identity in the call context under one file-local key, which WithSpanContext
 * writes and SpanContextFromContext reads, and turns IDs into hex text.
 */
#include "sdk/backend/tracing/span_context.h"

#include <algorithm>

namespace vontra::sdk::backend::tracing {
namespace {

const ContextKey<SpanContext> kSpanContextKey("span-context");

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * N, '0');
  for (size_t i = 0; i < N; ++i) {
    // The high half of the byte comes first: 0xA7 becomes a, then 7, and a 16-byte trace ID gives
    // 32 characters.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

template <size_t N>
bool AllZero(const std::array<uint8_t, N>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

bool SpanContext::IsValid() const { return !AllZero(trace_id) && !AllZero(span_id); }
std::string SpanContext::TraceIDHex() const { return Hex(trace_id); }
std::string SpanContext::SpanIDHex() const { return Hex(span_id); }

Context WithSpanContext(const Context& ctx, SpanContext sc) { return ctx.WithValue(kSpanContextKey, std::move(sc)); }

SpanContext SpanContextFromContext(const Context& ctx) {
  const SpanContext* sc = ctx.Value(kSpanContextKey);
  // The caller gets a copy. The default one has all-zero IDs, so its IsValid is false.
  return sc ? *sc : SpanContext();
}

}  // namespace vontra::sdk::backend::tracing
