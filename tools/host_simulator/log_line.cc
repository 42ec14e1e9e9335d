/*
 * Turns the lines a plugin writes to standard error into LogLine values, and those into readable
 * text. Parse first tries the line as a JSON object; with a usable level and no bad timestamp that
 * result is returned, otherwise only its problem note is kept and the level comes from the start
 * of the line. Because crashed_ changes how later plain lines are read, lines have to be passed in
 * the order they were written.
 */
#include "tools/host_simulator/log_line.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>

namespace vontra::tools::host_simulator {

namespace {

constexpr std::pair<std::string_view, LogLevel> kLevels[] = {
    {"trace", LogLevel::kTrace}, {"debug", LogLevel::kDebug}, {"info", LogLevel::kInfo},
    {"warn", LogLevel::kWarn},   {"error", LogLevel::kError}, {"off", LogLevel::kOff},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, so the lambda takes its character as
  // unsigned.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The host accepts "@level" in any letter case with blanks around it, but only the five names.
std::optional<LogLevel> StructuredLevel(std::string_view text) {
  auto level = ParseLogLevel(Lower(Trim(text)));
  // "off" is a threshold and not a level a line can have: " WARN " gives kWarn, "off" gives
  // nothing.
  if (level == LogLevel::kOff) return std::nullopt;
  return level;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// YYYY-MM-DDTHH:MM:SS.ffffff with exactly six fraction digits, then Z or +hh:mm / -hh:mm.
bool HostTimestamp(std::string_view t) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddddd";
  // The shape has 26 characters and the zone needs at least one more; this also keeps the index in
  // the loop within the text.
  if (t.size() < kShape.size() + 1) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // Only the layout counts, not the ranges: a month of 13 still fits.
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != kShape[i]) return false;
  }
  const std::string_view zone = t.substr(kShape.size());
  if (zone == "Z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && std::isdigit(static_cast<unsigned char>(zone[1])) &&
         std::isdigit(static_cast<unsigned char>(zone[2])) && zone[3] == ':' &&
         std::isdigit(static_cast<unsigned char>(zone[4])) && std::isdigit(static_cast<unsigned char>(zone[5]));
}

std::optional<LogLine> ParseJson(simdjson::dom::parser& parser, std::string_view line) {
  simdjson::dom::element doc;
  // The parsed document lives in the parser until its next parse, so the texts kept below are
  // copied out of it.
  if (parser.parse(line.data(), line.size()).get(doc) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  LogLine out;
  std::optional<LogLevel> level;
  bool bad_timestamp = false;
  for (auto [key, value] : object) {
    std::string_view text;
    const bool is_text = value.get_string().get(text) == simdjson::SUCCESS;
    const bool reserved = key == "@level" || key == "@message" || key == "@timestamp";
    // Only the first problem of a line is kept; later ones do not overwrite it.
    if (reserved && !is_text && out.problem.empty()) {
      out.problem = std::string(key) + " is not a JSON text";
    }
    if (key == "@level") {
      // A level that is not a text is not read at all, which leaves the line to be treated as
      // plain.
      if (is_text) level = StructuredLevel(text);
    } else if (key == "@message") {
      out.message = is_text ? std::string(text) : simdjson::to_string(value);
    } else if (key == "@timestamp") {
      out.timestamp = is_text ? std::string(text) : simdjson::to_string(value);
      // This runs only when the key is present, so a line without "@timestamp" can still be
      // structured.
      bad_timestamp = !is_text || !HostTimestamp(text);
    } else {
      out.attributes.emplace_back(std::string(key), is_text ? std::string(text) : simdjson::to_string(value));
    }
  }
  if (bad_timestamp && out.problem.empty())
    out.problem = "@timestamp " + out.timestamp + " is not in the host's layout";
  // Without a usable level or timestamp the host takes the line as plain text.
  out.structured = level.has_value() && !bad_timestamp;
  if (out.structured) out.level = *level;
  return out;
}

}  // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  for (const auto& [name, level] : kLevels) {
    if (name == text) return level;
  }
  return std::nullopt;
}

std::string_view LogLevelName(LogLevel level) {
  for (const auto& [name, l] : kLevels) {
    if (l == level) return name;
  }
  return "unknown";
}

StderrLogParser::StderrLogParser() : json_(std::make_unique<simdjson::dom::parser>()) {}
// Defined here because the header only forward-declares simdjson's parser, and unique_ptr needs
// the complete type to delete it.
StderrLogParser::~StderrLogParser() = default;

LogLine StderrLogParser::Parse(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  LogLine out;
  if (auto parsed = ParseJson(*json_, line)) {
    // A structured line can still carry a problem, for example when "@message" is a number.
    if (parsed->structured) return std::move(*parsed);
    out.problem = std::move(parsed->problem);
  }
  // The whole line becomes the message, level marker included. A line without a known marker keeps
  // the default level, kDebug.
  out.message = std::string(line);
  // Tested before the level is chosen, so the crash line itself counts as an error. The flag is
  // never cleared: "[INFO]" after a panic is an error too, while structured lines have already
  // returned with their own level.
  if (StartsWith(line, "panic: ") || StartsWith(line, "fatal error: ")) crashed_ = true;
  if (crashed_) {
    out.level = LogLevel::kError;
  } else if (StartsWith(line, "[TRACE]")) {
    out.level = LogLevel::kTrace;
  } else if (StartsWith(line, "[DEBUG]")) {
    out.level = LogLevel::kDebug;
  } else if (StartsWith(line, "[INFO]")) {
    out.level = LogLevel::kInfo;
  } else if (StartsWith(line, "[WARN]")) {
    out.level = LogLevel::kWarn;
  } else if (StartsWith(line, "[ERROR]")) {
    out.level = LogLevel::kError;
  }
  return out;
}

std::string FormatLogLine(const LogLine& line) {
  std::string out = "[";
  out += LogLevelName(line.level);
  out += "] ";
  out += line.message;
  for (const auto& [key, value] : line.attributes) {
    out += ' ';
    out += key;
    out += '=';
    // An empty value is quoted so that it shows as key="" and not as a bare key=.
    const bool quote = value.empty() || value.find_first_of(" \t\"") != std::string::npos;
    if (!quote) {
      out += value;
      continue;
    }
    out += '"';
    for (const char c : value) {
      // Escaping happens only inside quotes: a "b" is written as "a \"b\"", while C:\x has no
      // blank or quote and is written as it stands.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace vontra::tools::host_simulator
