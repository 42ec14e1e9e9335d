#include "meridaldb/models/text_fold.h"

#include <cstddef>
#include <cstdint>

#include "sdk/text/ascii_fold.h"

namespace vontra::meridaldb::models {
namespace {

constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";   // U+212A, folds to k
constexpr std::string_view kLongS = "\xC5\xBF";            // U+017F, folds to s
constexpr std::string_view kCapitalIWithDot = "\xC4\xB0";  // U+0130, lowers to i

// The next unit of `s` at `pos` under folding: one ASCII letter, or a special character folded to
// its ASCII letter, or one raw byte. Returns the folded byte and advances `pos`.
char NextFolded(std::string_view s, std::size_t& pos) {
  std::string_view rest = s.substr(pos);
  if (rest.starts_with(kKelvinSign)) {
    pos += kKelvinSign.size();
    return 'k';
  }
  if (rest.starts_with(kLongS)) {
    pos += kLongS.size();
    return 's';
  }
  return sdk::text::AsciiLower(s[pos++]);
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (NextFolded(a, i) != NextFolded(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with(kKelvinSign)) {
      out.push_back('k');
      i += kKelvinSign.size();
    } else if (rest.starts_with(kCapitalIWithDot)) {
      out.push_back('i');
      i += kCapitalIWithDot.size();
    } else {
      out.push_back(sdk::text::AsciiLower(text[i++]));
    }
  }
  return out;
}

}  // namespace vontra::meridaldb::models
