/*
 * Trims, reads hex digits and percent-decodes for the header parsers, reporting malformed input
 * through the return value.
 */
#include "sdk/tracing/header_text.h"

namespace vontra::sdk::backend::tracing {

// The result is a view into the caller's text and must not outlive it.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int LowerHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view s) {
  // Escapes may use upper-case digits too, so "%3A" and "%3a" both give ":".
  auto hex = [](char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 10 : LowerHexDigit(c); };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 rejects it before s[i
    // + 2] is read.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(char(hi << 4 | lo));
    i += 2;
  }
  return out;
}

}  // namespace vontra::sdk::backend::tracing
