// The boolean spellings of environment variables and command-line flags: the Go-style forms that
// the host and its tools write. A pure function; any thread may call it.
#pragma once

#include <optional>
#include <string_view>

namespace vontra::sdk::text {

// True for "1", "t", "T", "true", "TRUE", "True"; false for "0", "f", "F", "false", "FALSE",
// "False"; nullopt for anything else.
std::optional<bool> ParseBool(std::string_view s);

}  // namespace vontra::sdk::text
