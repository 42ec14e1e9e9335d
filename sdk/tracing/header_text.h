// Small pieces of the text forms that trace headers and the resource variable share: blanks,
// hex digits and percent-encoding. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vontra::sdk::backend::tracing {

// Without the spaces and tabs around it.
std::string_view TrimBlanks(std::string_view s);
// The value of a lower-case hex digit, or -1 (trace IDs are written in lower case only).
int LowerHexDigit(char c);
// `s` with every %XX replaced by its byte; nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view s);

}  // namespace vontra::sdk::backend::tracing
