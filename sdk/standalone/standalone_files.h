// The two files through which the standalone server and the copies the host starts meet, in the
// plugin directory: "standalone.txt" with the server's address and "pid.txt" with its process ID.
// Only the owner may read them (mode 0600). Stateless; any thread may call these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sdk/errors/error.h"

namespace vontra::sdk::standalone {

inline constexpr char kAddressFile[] = "standalone.txt";
inline constexpr char kPidFile[] = "pid.txt";
// Either file holds one short line; more is not one of ours.
inline constexpr std::size_t kMaxStandaloneFileBytes = 4096;

errors::Error CreateStandaloneAddressFile(std::string_view address, const std::string& dir);
errors::Error CreateStandalonePIDFile(int pid, const std::string& dir);

// Delete the files; a file that is not there is no error.
errors::Error CleanupStandaloneAddressFile(const std::string& dir);
errors::Error CleanupStandalonePIDFile(const std::string& dir);

}  // namespace vontra::sdk::standalone
