/*
 * Finds where a text stops being well-formed UTF-8 and rewrites it with U+FFFD for the bad bytes.
 * Both repairing functions call ValidUTF8Prefix first, copy that prefix in one piece and leave
 * only the rest to AppendRepaired, which goes sequence by sequence.
 */
#include "sdk/json/utf8.h"

#include <cstdint>
#include <cstring>

namespace vontra::sdk::json {

size_t ValidUTF8Prefix(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Most texts are ASCII: skip eight bytes at a time while no high bit is set.
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      // The mask tests the top bit of all eight bytes at once, so byte order does not matter. A
      // word with a high bit set falls through to the single steps below.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(s, i, n);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

namespace {

// Appends text[i..] to `out`, text[i] being the first byte that starts no well-formed sequence.
void AppendRepaired(std::string& out, std::string_view text, size_t i) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  while (i < n) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char>(s[i++]));
      continue;
    }
    const size_t len = Utf8SequenceLength(s, i, n);
    if (len == 0) {
      out.append(kReplacement);
      // Only one byte is skipped, so that a good character right behind is kept: E2 82 41 becomes
      // two U+FFFD and "A".
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
}

}  // namespace

void AppendValidUTF8(std::string& out, std::string_view text) {
  const size_t valid = ValidUTF8Prefix(text);
  out.append(text.substr(0, valid));
  if (valid < text.size()) AppendRepaired(out, text, valid);
}

void ToValidUTF8(std::string& text) {
  const size_t i = ValidUTF8Prefix(text);
  if (i == text.size()) return;
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  out.append(text, 0, i);
  AppendRepaired(out, text, i);
  text = std::move(out);
}

}  // namespace vontra::sdk::json
