/*
 * Turns environment variables into settings through a lookup that the caller passes in. A legacy
 * variable wins over its newer counterpart whenever it is set at all. Port and rates are read only
 * once profiling is found to be on, so a disabled plugin logs nothing about them. A malformed rate
 * is logged and becomes 0, while the port is passed on as unchecked text.
 */
#include "sdk/profiling/profiler_settings.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "sdk/errors/quote.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::profiling {
namespace {

constexpr char kLegacyEnabled[] = "VT_PLUGINS_PROFILER";
constexpr char kLegacyPort[] = "VT_PLUGINS_PROFILER_PORT";
constexpr char kEnabled[] = "VT_PLUGIN_PROFILING_ENABLED";
constexpr char kPort[] = "VT_PLUGIN_PROFILING_PORT";
constexpr char kBlockRate[] = "VT_PLUGIN_PROFILING_BLOCK_RATE";
constexpr char kMutexRate[] = "VT_PLUGIN_PROFILING_MUTEX_RATE";
constexpr char kAllInterfaces[] = "VT_PLUGIN_PROFILING_ALL_INTERFACES";

// A decimal integer with an optional sign, as an operator writes it.
errors::Result<int64_t> ParseInt(const std::string& text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  // from_chars takes no plus sign, and no minus for an unsigned type, so one sign is removed here.
  // A second one, as in "+-5", then fails as invalid syntax.
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    return errors::Errorf("parsing {}: invalid syntax", errors::Quote(text));
  }
  // The negative range reaches one further: -9223372036854775808 is accepted, 9223372036854775808
  // is not.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    return errors::Errorf("parsing {}: value out of range", errors::Quote(text));
  }
  // Negating while unsigned covers the minimum, whose magnitude does not fit in int64_t.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

int64_t ReadRate(const char* name, const EnvLookup& env, const backend::log::Logger& logger) {
  std::optional<std::string> text = env(name);
  if (!text || text->empty()) return 0;
  auto value = ParseInt(*text);
  if (!value.ok()) {
    logger.Error("Failed to parse environment variable as integer", "envVar", name, "error", value.error());
    return 0;
  }
  return *value;
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

ProfilerSettings ReadProfilerSettings(std::string_view pluginID, const EnvLookup& env,
                                      const backend::log::Logger& logger) {
  ProfilerSettings s;
  if (std::optional<std::string> legacy = env(kLegacyEnabled)) {
    // Naming another plugin here keeps profiling off, even when kEnabled holds "true".
    s.enabled = *legacy == pluginID;
    if (s.enabled) {
      logger.Warn(
          "Use of VT_PLUGINS_PROFILER environment variable is deprecated and won't be supported in the future. "
          "Please use VT_PLUGIN_PROFILING_ENABLED instead.");
    }
  } else {
    // An unset variable compares unequal, and only the exact text "true" counts, so "1" or "TRUE"
    // leaves profiling off.
    s.enabled = env(kEnabled) == "true";
  }
  if (!s.enabled) return s;

  if (std::optional<std::string> port = env(kLegacyPort)) {
    s.port = *port;
    logger.Warn(
        "Use of VT_PLUGINS_PROFILER_PORT environment variable is deprecated and won't be supported in the future. "
        "Please use VT_PLUGIN_PROFILING_PORT instead.");
  } else if (std::optional<std::string> port = env(kPort)) {
    s.port = *port;
  }
  s.block_rate = ReadRate(kBlockRate, env, logger);
  s.mutex_rate = ReadRate(kMutexRate, env, logger);
  s.all_interfaces = env(kAllInterfaces) == "true";
  return s;
}

}  // namespace vontra::sdk::profiling
