// The host's reading of what a plugin writes to standard error: one JSON object per line with
// "@level", "@message" and "@timestamp", every other key an attribute; lines in any other form get
// a level guessed from their start, and after a crash marker every plain line counts as an error.
// A StderrLogParser keeps that crash state, so it belongs to the one thread reading the pipe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simdjson::dom {
class parser;
}

namespace vontra::tools::host_simulator {

enum class LogLevel { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kOff = 5 };

// "trace" ... "error", "off"; nullopt for anything else (no blanks or letter case allowed here).
std::optional<LogLevel> ParseLogLevel(std::string_view text);
std::string_view LogLevelName(LogLevel level);

struct LogLine {
  LogLevel level = LogLevel::kDebug;
  bool structured = false;  // a JSON object with a recognised "@level"
  std::string message;      // "@message", or the whole line when not structured
  std::string timestamp;    // "@timestamp" when given
  // The other keys in the order of the line; texts as their contents, other values as JSON.
  std::vector<std::pair<std::string, std::string>> attributes;
  // What would break the host's reader, if anything: "@level", "@message" or "@timestamp" that is
  // not a JSON text (the host's reader fails on those), or a timestamp in another layout (the
  // host then takes the whole line as plain text).
  std::string problem;
};

class StderrLogParser {
 public:
  StderrLogParser();
  ~StderrLogParser();
  StderrLogParser(const StderrLogParser&) = delete;
  StderrLogParser& operator=(const StderrLogParser&) = delete;

  LogLine Parse(std::string_view line);

 private:
  std::unique_ptr<simdjson::dom::parser> json_;  // kept for its buffers
  bool crashed_ = false;
};

// One readable line: "[level] message key=value ..." (values with blanks are quoted).
std::string FormatLogLine(const LogLine& line);

}  // namespace vontra::tools::host_simulator
