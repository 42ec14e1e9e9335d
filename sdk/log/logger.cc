#include "sdk/log/logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "sdk/log/contextual_attributes.h"
#include "sdk/log/json_encoder.h"
#include "sdk/log/time_format.h"

namespace vontra::sdk::backend::log {
namespace {

constexpr std::string_view kLevelKey = "@level";
constexpr std::string_view kMessageKey = "@message";
constexpr std::string_view kTimestampKey = "@timestamp";
constexpr std::string_view kModuleKey = "@module";
constexpr std::string_view kWarnKey = "@warn";
constexpr std::string_view kExtraValueKey = "EXTRA_VALUE_AT_END";
constexpr std::string_view kUnserializable = "logging contained values that don't serialize to json";
constexpr std::string_view kDroppedMessage = "Dropped log lines that the host did not read in time";

// What a logger and all loggers derived from it share.
struct Output {
  explicit Output(Options options)
      : sink(std::move(options.output)), threshold(options.level), name(std::move(options.name)) {}
  std::mutex mu;
  std::shared_ptr<Sink> sink;  // guarded by mu
  std::atomic<log::Level> threshold;
  const std::string name;
};

// Attribute keys are text; anything else is keyed by its text form.
std::string_view KeyText(const Value& key, std::deque<std::string>& storage) {
  if (key.kind() == Value::Kind::String) return key.AsString();
  return storage.emplace_back(key.Text());
}

// The host reads these three keys as strings; an attribute that replaces one is written as text.
bool IsReservedKey(std::string_view key) { return key == kLevelKey || key == kMessageKey || key == kTimestampKey; }

struct Entry {
  std::string_view key;
  const Value* value;
  bool as_text;
};

void AppendEntry(std::string& out, bool& first, std::string_view key, const Value& value, bool as_text, bool& ok) {
  if (!first) out += ',';
  first = false;
  AppendJsonString(out, key);
  out += ':';
  if (as_text) {
    AppendJsonString(out, value.Text());
  } else if (!AppendJson(out, value)) {
    ok = false;
  }
}

std::string BuildLine(log::Level level, std::string_view message, TimePoint now, const std::string& name,
                      const Attributes& own, const Attributes& call) {
  const Value level_text(LevelText(level));
  const Value message_text(message);
  const Value timestamp(FormatTimestamp(now));
  const Value module_name(name);

  std::vector<Entry> entries;
  entries.reserve(4 + (own.size() + call.size() + 1) / 2);
  entries.push_back({kLevelKey, &level_text, false});
  entries.push_back({kMessageKey, &message_text, false});
  entries.push_back({kTimestampKey, &timestamp, false});
  if (!name.empty()) entries.push_back({kModuleKey, &module_name, false});

  // The logger's own attributes, then the call's, read as one list of pairs.
  std::size_t total = own.size() + call.size();
  auto at = [&](std::size_t i) -> const Value& { return i < own.size() ? own[i] : call[i - own.size()]; };
  std::deque<std::string> key_storage;
  for (std::size_t i = 0; i + 1 < total; i += 2) {
    std::string_view key = KeyText(at(i), key_storage);
    entries.push_back({key, &at(i + 1), IsReservedKey(key)});
  }
  if (total % 2 == 1) entries.push_back({kExtraValueKey, &at(total - 1), false});

  // Stable, so that of equal keys the last given is the last of its run and wins.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::string line;
  line.reserve(128);
  line += '{';
  bool first = true;
  bool ok = true;
  for (std::size_t i = 0; i < entries.size() && ok; ++i) {
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
    AppendEntry(line, first, entries[i].key, *entries[i].value, entries[i].as_text, ok);
  }
  if (!ok) {
    // In key order, as every line is.
    line.clear();
    line += '{';
    first = true;
    AppendEntry(line, first, kLevelKey, level_text, false, ok);
    AppendEntry(line, first, kMessageKey, message_text, false, ok);
    if (!name.empty()) AppendEntry(line, first, kModuleKey, module_name, false, ok);
    AppendEntry(line, first, kTimestampKey, timestamp, false, ok);
    AppendEntry(line, first, kWarnKey, Value(kUnserializable), false, ok);
  }
  line += "}\n";
  return line;
}

class JsonLogger final : public Logger, public std::enable_shared_from_this<JsonLogger> {
 public:
  JsonLogger(std::shared_ptr<Output> output, Attributes attributes)
      : output_(std::move(output)), attributes_(std::move(attributes)) {}

  LoggerPtr FromContext(const Context& ctx) const override {
    const Attributes& attributes = ContextualAttributes(ctx);
    if (attributes.empty()) return shared_from_this();
    return With(attributes);
  }

  log::Level Level() const override {
    log::Level threshold = output_->threshold.load(std::memory_order_relaxed);
    if (threshold <= log::Level::Debug) return log::Level::Debug;
    if (threshold <= log::Level::Error) return threshold;
    return log::Level::None;
  }

  LoggerPtr With(Attributes attributes) const override {
    std::optional<Value> extra;
    if (attributes.size() % 2 == 1) {
      extra = std::move(attributes.back());
      attributes.pop_back();
    }
    std::map<std::string, Value, std::less<>> merged;
    auto merge = [&merged](const Attributes& list) {
      for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
        std::string key = list[i].kind() == Value::Kind::String ? list[i].AsString() : list[i].Text();
        merged.insert_or_assign(std::move(key), list[i + 1]);
      }
    };
    merge(attributes_);
    merge(attributes);
    Attributes derived;
    derived.reserve(2 * merged.size() + 2);
    for (auto& [key, value] : merged) {
      derived.emplace_back(key);
      derived.push_back(std::move(value));
    }
    if (extra) {
      derived.emplace_back(kExtraValueKey);
      derived.push_back(std::move(*extra));
    }
    return std::make_shared<const JsonLogger>(output_, std::move(derived));
  }

  bool Enabled(log::Level level) const override {
    return level >= output_->threshold.load(std::memory_order_relaxed) && level < log::Level::Off;
  }

  void Log(log::Level level, std::string_view message, const Attributes& attributes) const override {
    if (!Enabled(level)) return;
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    // Built before taking the lock: only the write itself needs to be serialised.
    std::string line = BuildLine(level, message, now, output_->name, attributes_, attributes);
    std::lock_guard<std::mutex> lock(output_->mu);
    if (!output_->sink) return;
    output_->sink->Write(line);
    if (const std::uint64_t dropped = output_->sink->TakeDropped()) {
      output_->sink->Write(
          BuildLine(log::Level::Warn, kDroppedMessage, now, output_->name, {}, {Value("lines"), Value(dropped)}));
    }
  }

 private:
  std::shared_ptr<Output> output_;
  Attributes attributes_;
};

// The output of the default logger, made once.
struct DefaultState {
  DefaultState()
      : output(std::make_shared<Output>(Options{log::Level::Debug, "", FirstStderr()})),
        logger(std::make_shared<const JsonLogger>(output, Attributes{})) {}
  std::shared_ptr<Output> output;
  LoggerPtr logger;
};

// Never destroyed: threads that outlive main (gRPC's among them) may still log while the process
// exits.
DefaultState& Default() {
  static DefaultState* state = new DefaultState;
  return *state;
}

// Made during static initialisation, before anything can log.
[[maybe_unused]] const DefaultState& kMadeEarly = Default();

}  // namespace

LoggerPtr New(Options options) {
  if (!options.output) options.output = FirstStderr();
  return std::make_shared<const JsonLogger>(std::make_shared<Output>(std::move(options)), Attributes{});
}

const LoggerPtr& DefaultLogger() { return Default().logger; }

std::shared_ptr<Sink> SetDefaultOutput(std::shared_ptr<Sink> output) {
  DefaultState& state = Default();
  if (!output) output = FirstStderr();
  std::lock_guard<std::mutex> lock(state.output->mu);
  std::swap(state.output->sink, output);
  return output;
}

LoggerPtr FromContext(const Context& ctx) { return DefaultLogger()->FromContext(ctx); }

}  // namespace vontra::sdk::backend::log
