// UTF-8 well-formedness for the texts of string fields and for the JSON writers: one rule
// everywhere, so that a text reads the same in the Arrow and the JSON encoding. Pure functions;
// any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vontra::sdk::json {

// Length of the well-formed UTF-8 sequence starting at s[i], a byte >= 0x80, or 0 when none starts
// there (overlong forms, surrogates and values above U+10FFFF are not well formed).
inline size_t Utf8SequenceLength(const unsigned char* s, size_t i, size_t n) {
  const unsigned char c = s[i];
  const size_t left = n - i;
  auto cont = [&](size_t k) { return (s[k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && s[i + 1] < 0xA0) return 0;  // overlong
    if (c == 0xED && s[i + 1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && s[i + 1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && s[i + 1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}
inline size_t Utf8SequenceLength(std::string_view s, size_t i) {
  return Utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data()), i, s.size());
}

// True when every byte of `s` is below 0x80 (ASCII is valid UTF-8): a check small enough to inline
// in front of the general one.
inline bool IsASCII(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  uint64_t bits = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    bits |= word;
  }
  if (n >= 4) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    bits |= word;
    p += 4;
    n -= 4;
  }
  for (; n > 0; ++p, --n) bits |= static_cast<unsigned char>(*p);
  return (bits & 0x8080808080808080ull) == 0;
}

// The length of the longest well-formed prefix of `s`: s.size() when the whole text is valid.
size_t ValidUTF8Prefix(std::string_view s);

// Appends `text` to `out` with each byte that starts no well-formed sequence replaced by U+FFFD. A
// valid text is one check and one copy.
void AppendValidUTF8(std::string& out, std::string_view text);

// Replaces, in place, each byte that starts no well-formed sequence by U+FFFD. A valid text is only
// read; the copy is made from the first bad byte on.
void ToValidUTF8(std::string& s);

}  // namespace vontra::sdk::json
