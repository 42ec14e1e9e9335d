/*
 * Checks how the profiler's settings are derived from environment variables, including which
 * variable wins and what gets logged. The variables reach ReadProfilerSettings through a lookup
 * function, so the real process environment is neither read nor changed. A table drives one
 * parameterized test that compares the settings and searches the captured log output. A separate
 * test covers the all-interfaces switch.
 */
#include "sdk/profiling/profiler_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "sdk/log/logger.h"

namespace vontra::sdk::profiling {
namespace {

struct Case {
  // Becomes the suffix of the gtest name, so it must be unique and made of letters and digits.
  const char* name;
  // A missing key means unset, while a key with an empty text means set but empty; the table
  // relies on the difference.
  std::map<std::string, std::string> env;
  bool enabled;
  std::string port;
  int64_t block_rate;
  int64_t mutex_rate;
  std::vector<std::string> logged;  // texts that must appear, in order
};

class ProfilerSettingsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProfilerSettingsTest, ReadsVariablesInTheirPrecedence) {
  const Case& c = GetParam();
  auto sink = std::make_shared<backend::log::MemorySink>();
  backend::log::Options options;
  options.output = sink;
  auto logger = backend::log::New(options);
  // Returns nullopt only for a missing key, so an empty value still arrives as a set variable.
  EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    auto it = c.env.find(name);
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  const ProfilerSettings s = ReadProfilerSettings("my-plugin", env, *logger);
  EXPECT_EQ(s.enabled, c.enabled);
  // Port and rates are compared only when profiling is on; in the other rows they have no effect.
  if (c.enabled) {
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.block_rate, c.block_rate);
    EXPECT_EQ(s.mutex_rate, c.mutex_rate);
  }
  std::string all;
  for (const auto& line : sink->Lines()) all += line;
  size_t at = 0;
  for (const auto& text : c.logged) {
    // Each search starts where the previous text was found, which enforces the order. Once a text
    // is missing, the position stays at npos and the texts after it are reported missing too.
    at = all.find(text, at);
    EXPECT_NE(at, std::string::npos) << "missing " << text << " in " << all;
  }
  // A row without expected texts demands that nothing at all was logged.
  if (c.logged.empty()) {
    EXPECT_EQ(all, "");
  }
}

// Includes the word after the variable name, so this text cannot match the port warning below.
const char kLegacyWarning[] = "Use of VT_PLUGINS_PROFILER environment variable is deprecated";
const char kLegacyPortWarning[] = "Use of VT_PLUGINS_PROFILER_PORT environment variable is deprecated";

// VT_PLUGINS_PROFILER, once set, decides alone: profiling is on only if it equals the plugin ID,
// and even an empty value overrides VT_PLUGIN_PROFILING_ENABLED. The older port variable likewise
// wins over the newer one. An empty port is kept, but an empty rate counts as unset. A rate that
// is no integer, or is beyond 64 bits like the one with twenty nines, is logged and becomes 0
// while profiling stays on. The raw string keeps its backslashes because quotes appear escaped in
// the log line.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfilerSettingsTest,
    ::testing::Values(
        Case{"Off", {}, false, "", 0, 0, {}},
        Case{"On", {{"VT_PLUGIN_PROFILING_ENABLED", "true"}}, true, "6060", 0, 0, {}},
        Case{"UpperCaseIsNotTrue", {{"VT_PLUGIN_PROFILING_ENABLED", "TRUE"}}, false, "", 0, 0, {}},
        Case{"LegacyEqualToPluginID", {{"VT_PLUGINS_PROFILER", "my-plugin"}}, true, "6060", 0, 0, {kLegacyWarning}},
        Case{"LegacyOtherPluginWinsOverEnabled",
             {{"VT_PLUGINS_PROFILER", "other"}, {"VT_PLUGIN_PROFILING_ENABLED", "true"}},
             false,
             "",
             0,
             0,
             {}},
        Case{"LegacyEmptyStillDecides",
             {{"VT_PLUGINS_PROFILER", ""}, {"VT_PLUGIN_PROFILING_ENABLED", "true"}},
             false,
             "",
             0,
             0,
             {}},
        Case{"Port",
             {{"VT_PLUGIN_PROFILING_ENABLED", "true"}, {"VT_PLUGIN_PROFILING_PORT", "7070"}},
             true,
             "7070",
             0,
             0,
             {}},
        Case{"LegacyPortWins",
             {{"VT_PLUGIN_PROFILING_ENABLED", "true"},
              {"VT_PLUGIN_PROFILING_PORT", "7070"},
              {"VT_PLUGINS_PROFILER_PORT", "8080"}},
             true,
             "8080",
             0,
             0,
             {kLegacyPortWarning}},
        Case{"EmptyPortCounts",
             {{"VT_PLUGIN_PROFILING_ENABLED", "true"}, {"VT_PLUGIN_PROFILING_PORT", ""}},
             true,
             "",
             0,
             0,
             {}},
        Case{"Rates",
             {{"VT_PLUGIN_PROFILING_ENABLED", "true"},
              {"VT_PLUGIN_PROFILING_BLOCK_RATE", "5"},
              {"VT_PLUGIN_PROFILING_MUTEX_RATE", "-1"}},
             true,
             "6060",
             5,
             -1,
             {}},
        Case{"BadBlockRate",
             {{"VT_PLUGIN_PROFILING_ENABLED", "true"},
              {"VT_PLUGIN_PROFILING_BLOCK_RATE", "abc"},
              {"VT_PLUGIN_PROFILING_MUTEX_RATE", "99999999999999999999"}},
             true,
             "6060",
             0,
             0,
             {"Failed to parse environment variable as integer", "VT_PLUGIN_PROFILING_BLOCK_RATE",
              R"(parsing \"abc\": invalid syntax)", "VT_PLUGIN_PROFILING_MUTEX_RATE", "value out of range"}},
        Case{"EmptyRateIsUnset",
             {{"VT_PLUGIN_PROFILING_ENABLED", "true"}, {"VT_PLUGIN_PROFILING_BLOCK_RATE", ""}},
             true,
             "6060",
             0,
             0,
             {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfilerSettings, AllInterfacesOnlyWhenAskedExactly) {
  auto logger = backend::log::New({});
  auto read = [&](std::optional<std::string> value) {
    return ReadProfilerSettings(
               "p",
               [&](const char* name) -> std::optional<std::string> {
                 // Profiling is switched on so that a false result comes from the value under
                 // test. Wrapping name in a string_view compares characters; two char pointers
                 // would compare addresses.
                 if (std::string_view(name) == "VT_PLUGIN_PROFILING_ENABLED") return "true";
                 if (std::string_view(name) == "VT_PLUGIN_PROFILING_ALL_INTERFACES") return value;
                 return std::nullopt;
               },
               *logger)
        .all_interfaces;
  };
  // Unset and "1" both leave the switch off; it takes the text "true".
  EXPECT_FALSE(read(std::nullopt));
  EXPECT_FALSE(read("1"));
  EXPECT_TRUE(read("true"));
}

}  // namespace
}  // namespace vontra::sdk::profiling
