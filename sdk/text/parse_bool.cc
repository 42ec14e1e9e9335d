/*
 * Compares the text byte for byte with two fixed lists of spellings.
 */
#include "sdk/text/parse_bool.h"

namespace vontra::sdk::text {

std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  // Empty text, "tRUE" and "1 " all end here, since nothing is trimmed or case-folded.
  return std::nullopt;
}

}  // namespace vontra::sdk::text
