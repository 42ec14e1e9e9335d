// UTF-8 well-formedness for the texts of string fields and for the JSON writers: one rule
// everywhere, so that a text reads the same in the Arrow and the JSON encoding. Pure functions;
// any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vontra::sdk::data {

// Length of the well-formed UTF-8 sequence starting at s[i], a byte >= 0x80, or 0 when none starts
// there (overlong forms, surrogates and values above U+10FFFF are not well formed).
size_t Utf8SequenceLength(const unsigned char* s, size_t i, size_t n);
inline size_t Utf8SequenceLength(std::string_view s, size_t i) {
  return Utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data()), i, s.size());
}

// The length of the longest well-formed prefix of `s`: s.size() when the whole text is valid.
size_t ValidUTF8Prefix(std::string_view s);

// Replaces, in place, each byte that starts no well-formed sequence by U+FFFD. A valid text is only
// read; the copy is made from the first bad byte on.
void ToValidUTF8(std::string& s);

}  // namespace vontra::sdk::data
