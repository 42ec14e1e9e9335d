// Level: the severity of a log line and the threshold of a logger. Plain values; any thread may use
// them.
#pragma once

#include <cstdint>
#include <string_view>

namespace vontra::sdk::backend::log {

enum class Level : std::int32_t {
  None = 0,  // as a threshold: writes everything
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
  Off = 6,  // as a threshold only: writes nothing
};

// The "@level" text of a line at `level`: "all", "trace", "debug", "info", "warn", "error";
// "off" for Off and "unknown" for a value outside the enumeration.
std::string_view LevelText(Level level);

}  // namespace vontra::sdk::backend::log
