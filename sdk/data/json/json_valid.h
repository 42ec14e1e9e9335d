// IsValidJSON: whether a text is exactly one well-formed JSON value (RFC 8259, UTF-8), with only
// blanks around it. A pure function without allocation; any thread may call it.
#pragma once

#include <string_view>

namespace vontra::sdk::data {

// Nesting deeper than this many arrays and objects counts as not well formed, so that no input can
// exhaust the stack of a reader.
inline constexpr int kMaxJSONDepth = 1024;

bool IsValidJSON(std::string_view text);

}  // namespace vontra::sdk::data
