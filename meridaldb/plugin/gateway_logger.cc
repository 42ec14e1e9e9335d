#include "meridaldb/plugin/gateway_logger.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <string>

namespace vontra::meridaldb::plugin {
namespace {

namespace log = sdk::backend::log;

// The client writes where the plugin's own log goes, the process's first standard error: a
// descriptor of its own taken on its first line, which may come while the host's stdio pipe stands
// in for standard error, would hold that pipe open and keep the plugin from ending.
struct Output {
  std::mutex mu;
  std::shared_ptr<log::Sink> sink = log::FirstStderr();
};

Output& TheOutput() {
  static Output* out = new Output;
  return *out;
}

std::string_view LevelName(log::Level level) {
  switch (level) {
    case log::Level::Trace:
      return "TRACE";
    case log::Level::Debug:
      return "DEBUG";
    case log::Level::Info:
      return "INFO";
    case log::Level::Warn:
      return "WARN";
    case log::Level::Error:
      return "ERROR";
    default:
      return "INFO";
  }
}

// A value as it stands when it is a plain word, else quoted with backslash escapes.
void AppendValue(std::string& line, std::string_view value) {
  // An empty value is quoted, so that it shows as "" rather than as nothing after the equals sign.
  bool plain = !value.empty();
  // Unsigned, so that UTF-8 bytes from 0x80 up compare above the space and need no quotes.
  for (unsigned char c : value) {
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) {
      plain = false;
      break;
    }
  }
  if (plain) {
    line.append(value);
    return;
  }
  line.push_back('"');
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        line.append("\\\"");
        break;
      case '\\':
        line.append("\\\\");
        break;
      case '\n':
        line.append("\\n");
        break;
      case '\r':
        line.append("\\r");
        break;
      case '\t':
        line.append("\\t");
        break;
      default:
        if (c < ' ' || c == 0x7f) {
          line.append(fmt::format("\\x{:02x}", c));
        } else {
          line.push_back(static_cast<char>(c));
        }
    }
  }
  line.push_back('"');
}

}  // namespace

void GatewayLog(log::Level level, std::string_view message, const sdk::errors::Error& err) {
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(now);
  std::string line = fmt::format("time={:%Y-%m-%dT%H:%M:%S}.{:03d}Z level={} msg=", seconds, (now - seconds).count(),
                                 LevelName(level));
  AppendValue(line, message);
  if (err) {
    line.append(" error=");
    AppendValue(line, err.Message());
  }
  line.push_back('\n');

  Output& out = TheOutput();
  std::lock_guard lock(out.mu);
  out.sink->Write(line);
}

std::shared_ptr<log::Sink> SetGatewayLogOutput(std::shared_ptr<log::Sink> output) {
  Output& out = TheOutput();
  if (!output) output = log::FirstStderr();
  std::lock_guard lock(out.mu);
  std::swap(out.sink, output);
  return output;
}

}  // namespace vontra::meridaldb::plugin
