// The server-mode test: whether this process is to be the standalone debugging server, and where
// it keeps its files and listens. Called once at start-up from the entry's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vontra::sdk::standalone {

struct ServerMode {
  std::string address;  // where to listen, "host:port"
  std::string dir;      // the plugin directory, for the address and pid files
};

// With the "standalone" option: the plugin directory below the working directory and the address
// (the address variable, else a free loopback port). nullopt without the option, or when either
// cannot be had; the reason is then written as a standard-logger line "Error: %s".
std::optional<ServerMode> ServerModeEnabled(std::string_view pluginID);

}  // namespace vontra::sdk::standalone
