/*
 * Finds and decodes PEM blocks, and encodes and decodes base64. DecodeFirstPemBlock looks for
 * begin markers at line starts and lets DecodeBlockAt check each candidate; a malformed one is
 * skipped and the search goes on. The body goes through Base64Decode, which ignores the line
 * breaks inside it.
 */
#include "sdk/config/pem.h"

#include <array>
#include <cstdint>

namespace vontra::sdk::config {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The block that starts right at `text` (after "-----BEGIN "), or nullopt.
std::optional<PemBlock> DecodeBlockAt(std::string_view text) {
  size_t type_end = text.find(kDashes);
  size_t line_end = text.find('\n');
  // The label must be closed by dashes on the same line; otherwise dashes further down, such as
  // those of the end marker, would be taken for its end.
  if (type_end == std::string_view::npos || (line_end != std::string_view::npos && line_end < type_end)) {
    return std::nullopt;
  }
  PemBlock block;
  block.type = std::string(text.substr(0, type_end));
  std::string_view rest = text.substr(type_end + kDashes.size());
  if (line_end == std::string_view::npos) return std::nullopt;
  rest = text.substr(line_end + 1);
  // The end marker must repeat the label, so a "PRIVATE KEY" block is not closed by "-----END
  // CERTIFICATE-----".
  const std::string end_marker = "-----END " + block.type + "-----";
  size_t end_at = rest.find(end_marker);
  if (end_at == std::string_view::npos) return std::nullopt;
  std::string_view body = rest.substr(0, end_at);
  // Skip "Key: value" header lines, which end at the first blank line.
  if (size_t first_nl = body.find('\n');
      first_nl != std::string_view::npos && body.substr(0, first_nl).find(':') != std::string_view::npos) {
    // A colon in the first line marks headers, as it is not a base64 character. Without a blank
    // line after them, the start of the body is unknown and the block is refused.
    size_t blank = body.find("\n\n");
    if (blank == std::string_view::npos) return std::nullopt;
    body = body.substr(blank + 2);
  }
  auto decoded = Base64Decode(body);
  if (!decoded) return std::nullopt;
  block.bytes = std::move(*decoded);
  return block;
}

}  // namespace

std::optional<PemBlock> DecodeFirstPemBlock(std::string_view text) {
  size_t at = 0;
  while ((at = text.find(kBegin, at)) != std::string_view::npos) {
    // A block begins at the start of the text or of a line.
    if (at == 0 || text[at - 1] == '\n') {
      if (auto block = DecodeBlockAt(text.substr(at + kBegin.size()))) return block;
    }
    // Moves past this marker, or find would return the same position for ever.
    at += kBegin.size();
  }
  return std::nullopt;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  // One or two bytes remain and '=' fills the group. The single byte "M" (77) becomes 77 << 16,
  // whose top two sextets are 19 and 16, giving "TQ==".
  if (size_t left = bytes.size() - i; left > 0) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (left == 2) n |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::array<int8_t, 256> value;
  value.fill(-1);
  // The table is the inverse of the alphabet; -1 marks characters outside it.
  for (size_t i = 0; i < kAlphabet.size(); ++i) value[uint8_t(kAlphabet[i])] = int8_t(i);
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  int pad = 0;
  size_t symbols = 0;
  for (char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      ++pad;
      ++symbols;
      continue;
    }
    // Once padding has begun only more padding or white space may follow.
    if (pad > 0 || value[uint8_t(c)] < 0) return std::nullopt;
    acc = (acc << 6) | uint32_t(value[uint8_t(c)]);
    bits += 6;
    ++symbols;
    // At most 12 bits are pending here, so the old bits that shift out of `acc` have already been
    // written. For "TQ==", T leaves 6 bits, Q makes 12, and the upper 8 give 77, "M"; the last 4
    // are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  // Padding counts as symbols, so "TQ" without it is refused, as is "A===" with three. Empty text
  // passes and decodes to an empty string.
  if (symbols % 4 != 0 || pad > 2) return std::nullopt;
  return out;
}

}  // namespace vontra::sdk::config
