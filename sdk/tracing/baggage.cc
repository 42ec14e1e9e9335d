/*
 * Carries baggage between the call context and the "baggage" header. Extract parses each such
 * header, merges the members within the size bounds and stores the list in a new context; Inject
 * reads the list back from the context and writes it as one header. Values are percent-decoded on
 * the way in and encoded on the way out, while properties pass through as text.
 */
#include "sdk/tracing/baggage.h"

#include "sdk/tracing/header_text.h"

namespace vontra::sdk::backend::tracing {
namespace {

const ContextKey<Baggage> kBaggageKey("baggage");
constexpr std::string_view kHeader = "baggage";

bool TokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(char(c)) == std::string_view::npos;
}

bool ValidKey(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    if (!TokenChar(c)) return false;
  }
  return true;
}

// Shared by both directions: DecodeValue rejects what fails this test and EncodeValue escapes it,
// so the two must stay in step.
bool Unencoded(unsigned char c) { return c >= 0x21 && c <= 0x7E && c != '"' && c != ',' && c != ';' && c != '\\'; }

// Undoes percent-encoding; nullopt on a character the value may not hold unencoded.
std::optional<std::string> DecodeValue(std::string_view v) {
  for (unsigned char c : v) {
    if (!Unencoded(c)) return std::nullopt;
  }
  return PercentDecode(v);
}

std::string EncodeValue(std::string_view v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    // "%" is escaped too, or a literal one would be decoded as an escape by the reader: "a b%"
    // becomes "a%20b%25".
    if (!Unencoded(c) || c == '%') {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

// Members of one header value, or nullopt when any member is malformed.
std::optional<Baggage> Parse(std::string_view text) {
  // For "k = a=b ; p=1" the key is "k", the value "a=b" (only the first "=" splits) and the
  // properties "p=1". An empty part, as after a trailing comma, has no "=" and rejects the whole
  // header.
  Baggage out;
  while (true) {
    const size_t comma = text.find(',');
    std::string_view member = TrimBlanks(text.substr(0, comma));
    const size_t semi = member.find(';');
    std::string_view pair = TrimBlanks(member.substr(0, semi));
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = TrimBlanks(pair.substr(0, eq));
    std::optional<std::string> value = DecodeValue(TrimBlanks(pair.substr(eq + 1)));
    if (!ValidKey(key) || !value) return std::nullopt;
    out.push_back({std::string(key), std::move(*value),
                   semi == std::string_view::npos ? std::string() : std::string(TrimBlanks(member.substr(semi + 1)))});
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return out;
}

}  // namespace

Context WithBaggage(const Context& ctx, Baggage baggage) { return ctx.WithValue(kBaggageKey, std::move(baggage)); }

Baggage BaggageFromContext(const Context& ctx) {
  const Baggage* b = ctx.Value(kBaggageKey);
  return b ? *b : Baggage();
}

Context BaggagePropagator::Extract(const Context& ctx, const Metadata& carrier) const {
  Baggage all;
  size_t bytes = 0;
  auto [first, last] = carrier.equal_range(kHeader);
  for (auto it = first; it != last; ++it) {
    std::optional<Baggage> members = Parse(it->second);
    if (!members) continue;  // a malformed header is ignored, the others kept
    for (BaggageMember& m : *members) {
      // Measured on the decoded value: "userId" with "alice" and no properties counts 6 + 5 + 0 +
      // 2 = 13.
      const size_t size = m.key.size() + m.value.size() + m.properties.size() + 2;
      if (all.size() >= kMaxBaggageMembers || bytes + size > kMaxBaggageBytes) break;
      bytes += size;
      // A key given again replaces the earlier member.
      std::erase_if(all, [&](const BaggageMember& b) { return b.key == m.key; });
      all.push_back(std::move(m));
    }
  }
  // Without a usable member the context keeps the baggage it had; otherwise the new list takes its
  // place.
  if (all.empty()) return ctx;
  return WithBaggage(ctx, std::move(all));
}

void BaggagePropagator::Inject(const Context& ctx, Metadata& carrier) const {
  const Baggage baggage = BaggageFromContext(ctx);
  if (baggage.empty()) return;
  std::string value;
  for (const BaggageMember& m : baggage) {
    if (!value.empty()) value += ',';
    value += m.key + "=" + EncodeValue(m.value);
    if (!m.properties.empty()) value += ";" + m.properties;
  }
  // Erased first so that the carrier ends up with just this value; with empty baggage an existing
  // header is left alone.
  carrier.erase(std::string(kHeader));
  carrier.emplace(std::string(kHeader), std::move(value));
}

}  // namespace vontra::sdk::backend::tracing
