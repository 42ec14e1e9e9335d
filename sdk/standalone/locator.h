// Locator mode: a copy of the plugin started by the host while a standalone server runs. It points
// the host to the server with a TCP handshake line and then only says, now and then, where the
// calls go; it ends when the host kills it. Runs on the entry's thread.
#pragma once

#include <chrono>
#include <string_view>

namespace vontra::sdk::standalone {

inline constexpr std::chrono::seconds kLocatorStatusInterval{10};

// Prints "1|2|tcp|<address>|grpc" and then, every 10 seconds, "[<local time>] using address:
// <address>". Never returns.
[[noreturn]] void RunDummyPluginLocator(std::string_view address);

}  // namespace vontra::sdk::standalone
