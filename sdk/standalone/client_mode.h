// The locator-mode test: whether a standalone server of this plugin is running, told by the
// address variable or by the files next to the executable. Called once at start-up from the
// entry's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/errors/result.h"

namespace vontra::sdk::standalone {

struct ClientMode {
  std::string address;
  int pid = 0;  // 0 when no pid file says which process serves
};

// The address and process ID of the running standalone server, or nullopt. Every reason except a
// missing "standalone.txt" (the ordinary start) is first written as a standard-logger line
// "Error: %s".
std::optional<ClientMode> ClientModeEnabled(std::string_view pluginID);

// The reading behind ClientModeEnabled, for the files in `dir` and the address variable's value
// `given` (when set). Fails with "read standalone file: %w", "standalone.txt file not found"
// (the sentinel below), "address is empty", the error of CheckAddress, "read pid file: %w", "could not parse pid: %w"
// or "standalone server is not running".
errors::Result<ClientMode> ReadClientMode(const std::string& dir, const std::optional<std::string>& given);
const errors::Error& ErrStandaloneFileNotFound();

// The directory of the running executable, from the path it was started with.
errors::Result<std::string> ExecutableDir();

}  // namespace vontra::sdk::standalone
