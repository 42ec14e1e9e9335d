// Comparing names without regard to ASCII letter case: header and metadata keys, member names,
// number words. Every other byte compares as it is. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <string_view>

namespace vontra::sdk::text {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `a` and `b` have the same length and differ at most in the case of ASCII letters.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace vontra::sdk::text
