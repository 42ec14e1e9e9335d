/*
 * Parses and writes the W3C trace headers and holds the propagator shared by the whole process.
 * Extract lets traceparent decide whether there is a context at all, then adds the cleaned
 * tracestate; a bad tracestate is dropped without losing the IDs. Inject writes both headers from
 * the current span context. The shared pointer is read and replaced under one mutex.
 */
#include "sdk/tracing/propagator.h"

#include <mutex>
#include <set>
#include <string>

#include "sdk/tracing/header_text.h"

namespace vontra::sdk::backend::tracing {
namespace {

constexpr std::string_view kTraceParent = "traceparent";
constexpr std::string_view kTraceState = "tracestate";

// Needs exactly two lower-case digits per byte, without padding. On failure `out` may be partly
// written, so callers must discard it.
template <size_t N>
bool ParseHex(std::string_view text, std::array<uint8_t, N>& out) {
  if (text.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    int hi = LowerHexDigit(text[2 * i]), lo = LowerHexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

bool ValidKey(std::string_view key) {
  if (key.empty() || key.size() > 256) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(key[0])) return false;
  for (char c : key) {
    if (!lower_or_digit(c) && c != '_' && c != '-' && c != '*' && c != '/' && c != '@') return false;
  }
  return true;
}

bool ValidValue(std::string_view value) {
  if (value.empty() || value.size() > 256 || value.back() == ' ') return false;
  for (char c : value) {
    // Bytes above 0x7E fail whether char is signed or not: as negative numbers they are below
    // 0x20. A second "=" in a member lands in the value and is refused here.
    if (c < 0x20 || c > 0x7E || c == ',' || c == '=') return false;
  }
  return true;
}

struct Globals {
  std::mutex mu;
  std::shared_ptr<const TextMapPropagator> propagator = std::make_shared<TraceContextPropagator>();
};

// Allocated once and never destroyed, so no static destructor can run while a thread still uses
// it.
Globals& G() {
  static Globals* globals = new Globals();  // used by serving threads until the very end
  return *globals;
}

}  // namespace

std::optional<SpanContext> ParseTraceParent(std::string_view value) {
  value = TrimBlanks(value);
  // The fixed part is 2 + 1 + 32 + 1 + 16 + 1 + 2 = 55 characters, with dashes at 2, 35 and 52.
  // Checking the size first keeps the indexing below in range.
  if (value.size() < 55) return std::nullopt;
  std::array<uint8_t, 1> version{}, flags{};
  SpanContext sc;
  if (!ParseHex(value.substr(0, 2), version) || version[0] == 0xFF) return std::nullopt;
  if (value[2] != '-' || value[35] != '-' || value[52] != '-') return std::nullopt;
  if (!ParseHex(value.substr(3, 32), sc.trace_id) || !ParseHex(value.substr(36, 16), sc.span_id) ||
      !ParseHex(value.substr(53, 2), flags)) {
    return std::nullopt;
  }
  // Version 00 must be exactly 55 characters with no flag above 0x03. A later version may carry
  // more fields, provided a dash follows the flags.
  if (version[0] == 0) {
    if (value.size() != 55 || flags[0] > 0x03) return std::nullopt;
  } else if (value.size() > 55 && value[55] != '-') {
    return std::nullopt;
  }
  if (!sc.IsValid()) return std::nullopt;
  sc.flags = flags[0] & 0x03;
  sc.remote = true;
  return sc;
}

std::string SanitizeTraceState(std::string_view value) {
  std::string out;
  // Views into `value`, not copies; they are valid only during this call.
  std::set<std::string_view> keys;
  size_t members = 0;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string_view member =
        TrimBlanks(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Going one past the end stops the loop after the last member, while an empty one after a
    // trailing comma is still visited and skipped.
    start = comma == std::string_view::npos ? value.size() + 1 : comma + 1;
    if (member.empty()) continue;
    size_t eq = member.find('=');
    if (eq == std::string_view::npos) return "";
    std::string_view key = member.substr(0, eq), val = member.substr(eq + 1);
    // One bad member discards the whole list. Only non-empty members count towards the 32, so
    // "a=1,, b=2" is kept as "a=1,b=2".
    if (!ValidKey(key) || !ValidValue(val) || !keys.insert(key).second || ++members > 32) return "";
    if (!out.empty()) out += ',';
    out.append(member);
  }
  return out;
}

Context TraceContextPropagator::Extract(const Context& ctx, const Metadata& carrier) const {
  auto [first, last] = carrier.equal_range(kTraceParent);
  // Two traceparent values mean no trustworthy context at all.
  if (first == last || std::next(first) != last) return ctx;
  std::optional<SpanContext> sc = ParseTraceParent(first->second);
  if (!sc) return ctx;
  std::string state;
  // Several tracestate entries are joined into one list before cleaning, so a key repeated across
  // entries counts as a duplicate.
  auto [sf, sl] = carrier.equal_range(kTraceState);
  for (auto it = sf; it != sl; ++it) {
    if (!state.empty()) state += ',';
    state += it->second;
  }
  sc->trace_state = SanitizeTraceState(state);
  return WithSpanContext(ctx, std::move(*sc));
}

void TraceContextPropagator::Inject(const Context& ctx, Metadata& carrier) const {
  SpanContext sc = SpanContextFromContext(ctx);
  if (!sc.IsValid()) return;
  static constexpr char kDigits[] = "0123456789abcdef";
  const uint8_t flags = sc.flags & 0x03;
  std::string value = "00-" + sc.TraceIDHex() + "-" + sc.SpanIDHex() + "-" + kDigits[flags >> 4] + kDigits[flags & 0xF];
  // The carrier can hold a key more than once, and Extract ignores a doubled traceparent, so the
  // old value must go first.
  carrier.erase(std::string(kTraceParent));
  carrier.emplace(std::string(kTraceParent), std::move(value));
  // Erased even when there is no new state, or an old tracestate would travel with the new IDs.
  carrier.erase(std::string(kTraceState));
  if (!sc.trace_state.empty()) carrier.emplace(std::string(kTraceState), sc.trace_state);
}

void SetTextMapPropagator(std::shared_ptr<const TextMapPropagator> propagator) {
  std::lock_guard lock(G().mu);
  G().propagator = std::move(propagator);
}

// Returns a shared owner, so the propagator stays alive for the caller even if another is
// installed meanwhile.
std::shared_ptr<const TextMapPropagator> GetTextMapPropagator() {
  std::lock_guard lock(G().mu);
  return G().propagator;
}

}  // namespace vontra::sdk::backend::tracing
