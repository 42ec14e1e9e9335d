// The command line of vontra-host-simulator: launch options, then steps that run in order against
// one plugin process, with data-source and query options that apply to the steps after them.
// Pure functions over the argument list; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pluginv2/backend.pb.h"
#include "sdk/errors/result.h"
#include "tools/host_simulator/log_line.h"
#include "tools/host_simulator/requests.h"

namespace vontra::tools::host_simulator {

enum class StepKind { kTitle, kPing, kHealth, kMetrics, kQuery };

struct Step {
  StepKind kind = StepKind::kPing;
  std::string title;               // kTitle
  DataSourceConfig datasource;     // kHealth, kQuery: as the options stood at this step
  std::vector<QuerySpec> queries;  // kQuery
  pluginv2::DataFrameFormat format = pluginv2::JSON;
  std::int64_t rows = 12;                    // rows shown per frame
  std::vector<std::string> metric_prefixes;  // kMetrics: empty shows everything
  // Run the step again and again: `repeat` times (0: not counted), and no longer than `run_for`
  // when it is set. Only the first answer is shown, then a summary.
  std::int64_t repeat = 0;
  std::optional<std::chrono::milliseconds> run_for;
};

struct CommandLine {
  std::string plugin;
  bool mtls = false;
  bool multiplex = false;
  std::vector<std::pair<std::string, std::string>> env;
  LogLevel log_level = LogLevel::kInfo;
  std::vector<Step> steps;
};

// The usage text.
std::string_view Usage();

// Parses the arguments after the program name. `now_ms` is the time "now" stands for, and
// `getenv` looks up --secret-env variables.
sdk::errors::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::int64_t now_ms,
                                                  std::optional<std::string> (*getenv)(const std::string&));

// A duration: a count and ms, s, m or h ("500ms", "15s", "2m").
sdk::errors::Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

// A time argument: milliseconds since the epoch, RFC 3339 ("2024-03-01T12:00:00Z", with optional
// fraction and a Z or +hh:mm / -hh:mm zone), "now", or "now-" with a count and s, m, h or d.
sdk::errors::Result<std::int64_t> ParseTimeArg(std::string_view text, std::int64_t now_ms);

}  // namespace vontra::tools::host_simulator
