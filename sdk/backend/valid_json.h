// The validity check for raw JSON handed to the host (stream packets, initial data). A pure
// function; any thread may call it.
#pragma once

#include <string_view>

namespace vontra::sdk::backend {

// True when `bytes` hold exactly one JSON document (surrounding white space allowed).
bool IsValidJSON(std::string_view bytes);

}  // namespace vontra::sdk::backend
