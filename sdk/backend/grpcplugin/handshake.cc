/*
 * Does the text work of the handshake: compares the cookie, picks a protocol version from the
 * host's list and formats the line for standard output. A bad list entry never stops the
 * negotiation; it adds a complaint and the scan goes on. The certificate's bytes pass through the
 * base64 encoder at the end.
 */
#include "sdk/backend/grpcplugin/handshake.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "sdk/errors/quote.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

// A decimal integer with an optional sign, the whole text and nothing else.
std::optional<int> ParseDecimal(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = 0;
  // from_chars takes a minus sign but no plus, so a plus is skipped here: "+5" gives 5 and "-5"
  // gives -5. Reading front() is valid because the check above has ruled out empty text.
  const char* first = s.data() + (s.front() == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), value);
  // Digits alone can still overflow: "2147483648" does not fit a 32-bit int and counts as invalid.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

bool MagicCookieMatches(const HandshakeConfig& config, const char* value) {
  // The null test must come first, since comparing a std::string with a null pointer is undefined.
  return value != nullptr && config.MagicCookieValue == value;
}

NegotiatedVersion NegotiateProtocolVersion(std::optional<std::string_view> offered, std::span<const int> supported) {
  NegotiatedVersion out;
  // The fallback is set first and replaced only when a match is found.
  out.version = *std::min_element(supported.begin(), supported.end());
  if (!offered || offered->empty()) return out;

  int best = 0;
  bool found = false;
  std::string_view rest = *offered;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a comma the count is npos and the entry is all that remains. With 2 and 3 supported,
    // "2,x,3" first picks 2, then complains about "x", then settles on 3. A trailing comma yields
    // an empty entry, which also draws a complaint.
    const std::string_view entry = rest.substr(0, comma);
    if (auto v = ParseDecimal(entry)) {
      if (std::find(supported.begin(), supported.end(), *v) != supported.end() && (!found || *v > best)) {
        best = *v;
        found = true;
      }
    } else {
      out.complaints += "server sent invalid plugin version " + errors::Quote(entry);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (found) out.version = best;
  return out;
}

std::string FormatHandshakeLine(const HandshakeLine& line) {
  std::string out = fmt::format("{}|{}|{}|{}|{}|{}", line.core_version, line.app_version, line.network, line.address,
                                line.protocol, Base64RawStdEncode(line.server_certificate_der));
  if (line.multiplex) out += "|true";
  out += '\n';
  return out;
}

std::string Base64RawStdEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to the exact length: 1 byte needs 2 characters, 2 need 3 and 3 need 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended over their neighbours. "Man"
    // becomes 0x4D616E, whose four groups of six bits give "TWFu".
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t left = bytes.size() - i;
  // The missing low bits stay zero: "M" gives "TQ" and "Ma" gives "TWE".
  if (left > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (left == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

}  // namespace vontra::sdk::backend::grpcplugin
