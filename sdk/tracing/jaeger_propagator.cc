/*
 * Reads and writes the trace context as a single colon-separated header. Extract passes the header
 * to ParseUberTraceID and puts the result into a child context, or returns the context it was
 * given if the header is absent or malformed. Inject does the reverse from the current span
 * context.
 */
#include "sdk/tracing/jaeger_propagator.h"

#include <string>
#include <vector>

#include "sdk/tracing/header_text.h"

namespace vontra::sdk::backend::tracing {
namespace {

constexpr std::string_view kHeader = "uber-trace-id";

// Left-pads `hex` with zeros to the size of `out`.
template <size_t N>
bool ParsePadded(std::string_view hex, std::array<uint8_t, N>& out) {
  // At most two digits per byte fit; shorter IDs are accepted because senders may drop leading
  // zeros. For two bytes, "1a2" becomes "01a2" and gives 0x01, 0xa2.
  if (hex.empty() || hex.size() > 2 * N) return false;
  std::string padded(2 * N - hex.size(), '0');
  padded.append(hex);
  for (size_t i = 0; i < N; ++i) {
    const int hi = LowerHexDigit(padded[2 * i]), lo = LowerHexDigit(padded[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

}  // namespace

std::optional<SpanContext> ParseUberTraceID(std::string_view raw) {
  // Some senders URL-encode the whole value.
  std::string value =
      raw.find(':') == std::string_view::npos ? PercentDecode(raw).value_or(std::string(raw)) : std::string(raw);
  // The parts are views into `value`, which must stay alive and unchanged while they are used.
  std::vector<std::string_view> parts;
  std::string_view rest = value;
  for (;;) {
    const size_t colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  if (parts.size() != 4) return std::nullopt;
  SpanContext sc;
  if (!ParsePadded(parts[0], sc.trace_id) || !ParsePadded(parts[1], sc.span_id)) return std::nullopt;
  std::array<uint8_t, 1> flags{};
  // The parent span ID in parts[2] is neither checked nor kept.
  if (!ParsePadded(parts[3], flags)) return std::nullopt;
  if (!sc.IsValid()) return std::nullopt;
  // Only the sampled bit is taken over: flags "3" become 1.
  sc.flags = flags[0] & 0x01;
  sc.remote = true;
  return sc;
}

Context JaegerPropagator::Extract(const Context& ctx, const Metadata& carrier) const {
  auto it = carrier.find(kHeader);
  if (it == carrier.end()) return ctx;
  std::optional<SpanContext> sc = ParseUberTraceID(it->second);
  if (!sc) return ctx;
  return WithSpanContext(ctx, std::move(*sc));
}

void JaegerPropagator::Inject(const Context& ctx, Metadata& carrier) const {
  const SpanContext sc = SpanContextFromContext(ctx);
  if (!sc.IsValid()) return;
  // Removes a value already in the carrier, so that only the current span's entry is left.
  carrier.erase(std::string(kHeader));
  carrier.emplace(std::string(kHeader), sc.TraceIDHex() + ":" + sc.SpanIDHex() + ":0:" + (sc.IsSampled() ? "1" : "0"));
}

}  // namespace vontra::sdk::backend::tracing
