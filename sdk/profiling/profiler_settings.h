// ProfilerSettings: whether profiling is on, where its server listens and the blocking and
// lock-contention rates, read once at start-up from the host's environment variables. Plain
// values; read on the start-up thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/log/logger.h"

namespace vontra::sdk::profiling {

inline constexpr char kDefaultProfilingPort[] = "6060";

struct ProfilerSettings {
  bool enabled = false;
  std::string port = kDefaultProfilingPort;
  int64_t block_rate = 0;
  int64_t mutex_rate = 0;
  // The server listens on the loopback interface unless the operator asks for every interface.
  bool all_interfaces = false;
};

// The value of an environment variable, nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup ProcessEnv();

// Reads the settings, logging the deprecation warnings and parse errors through `logger`.
ProfilerSettings ReadProfilerSettings(std::string_view pluginID, const EnvLookup& env,
                                      const backend::log::Logger& logger);

}  // namespace vontra::sdk::profiling
