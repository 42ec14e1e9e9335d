#include "sdk/log/logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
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
// Enough for the lines of a call, so that building one grows its string once at most.
constexpr std::size_t kLineRoom = 1024;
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

// Attribute keys are text; anything else is keyed by its text form, kept in `storage` (a list,
// whose elements never move, and which allocates nothing until a key needs it).
std::string_view KeyText(const Value& key, std::list<std::string>& storage) {
  if (key.kind() == Value::Kind::String) return key.AsString();
  return storage.emplace_back(key.Text());
}

// The host reads these three keys as strings; an attribute that replaces one is written as text.
bool IsReservedKey(std::string_view key) { return key == kLevelKey || key == kMessageKey || key == kTimestampKey; }

// One member of a line: an attribute value, the same written as its text, text of the line's own
// (level, message, module) or the line's time.
struct Entry {
  enum class Form : unsigned char { Json, ValueText, Text, Timestamp };
  std::string_view key;
  const Value* value;
  std::string_view text;
  Form form;
};

void AppendEntry(std::string& out, bool& first, const Entry& entry, TimePoint now, bool& ok) {
  if (!first) out += ',';
  first = false;
  AppendJsonString(out, entry.key);
  out += ':';
  switch (entry.form) {
    case Entry::Form::Text:
      AppendJsonString(out, entry.text);
      break;
    case Entry::Form::Timestamp:
      // Digits and signs only: nothing to escape.
      out += '"';
      AppendTimestamp(out, now);
      out += '"';
      break;
    case Entry::Form::ValueText:
      AppendJsonString(out, entry.value->Text());
      break;
    case Entry::Form::Json:
      if (!AppendJson(out, *entry.value)) ok = false;
      break;
  }
}

// The entries of one line, on the stack for all but unusually long attribute lists.
class EntryList {
 public:
  explicit EntryList(std::size_t capacity) {
    if (capacity > kInline) {
      heap_ = std::make_unique<Entry[]>(capacity);
      data_ = heap_.get();
    }
  }
  void push_back(const Entry& entry) { data_[size_++] = entry; }
  Entry* begin() { return data_; }
  Entry* end() { return data_ + size_; }
  std::size_t size() const { return size_; }
  Entry& operator[](std::size_t i) { return data_[i]; }

 private:
  static constexpr std::size_t kInline = 48;
  Entry inline_[kInline];
  std::unique_ptr<Entry[]> heap_;
  Entry* data_ = inline_;
  std::size_t size_ = 0;
};

// By key, keeping the given order among equal keys, so that the last given is the last of its run
// and wins. An insertion sort: lines have a few dozen entries at most, and it needs no buffer.
void SortByKey(EntryList& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const Entry moving = entries[i];
    std::size_t j = i;
    for (; j > 0 && moving.key < entries[j - 1].key; --j) entries[j] = entries[j - 1];
    entries[j] = moving;
  }
}

// Attribute lists of a line in the order they were given: later keys replace earlier ones. A list
// of odd length writes its last value under EXTRA_VALUE_AT_END.
struct AttributeLists {
  const Attributes* lists[3];
  std::size_t count;
  std::size_t Size() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) n += lists[i]->size();
    return n;
  }
};

// Appends the line, ending in a line feed, to `line`.
void BuildLine(std::string& line, log::Level level, std::string_view message, TimePoint now, std::string_view name,
               const AttributeLists& attributes) {
  const std::size_t line_start = line.size();
  EntryList entries(4 + attributes.Size());
  entries.push_back({kLevelKey, nullptr, LevelText(level), Entry::Form::Text});
  entries.push_back({kMessageKey, nullptr, message, Entry::Form::Text});
  entries.push_back({kTimestampKey, nullptr, {}, Entry::Form::Timestamp});
  if (!name.empty()) entries.push_back({kModuleKey, nullptr, name, Entry::Form::Text});

  std::list<std::string> key_storage;
  for (std::size_t l = 0; l < attributes.count; ++l) {
    const Attributes& list = *attributes.lists[l];
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      std::string_view key = KeyText(list[i], key_storage);
      entries.push_back({key, &list[i + 1], {}, IsReservedKey(key) ? Entry::Form::ValueText : Entry::Form::Json});
    }
    if (list.size() % 2 == 1) entries.push_back({kExtraValueKey, &list.back(), {}, Entry::Form::Json});
  }
  SortByKey(entries);

  line += '{';
  bool first = true;
  bool ok = true;
  for (std::size_t i = 0; i < entries.size() && ok; ++i) {
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
    AppendEntry(line, first, entries[i], now, ok);
  }
  if (!ok) {
    // In key order, as every line is.
    line.resize(line_start);
    line += '{';
    first = true;
    AppendEntry(line, first, {kLevelKey, nullptr, LevelText(level), Entry::Form::Text}, now, ok);
    AppendEntry(line, first, {kMessageKey, nullptr, message, Entry::Form::Text}, now, ok);
    if (!name.empty()) AppendEntry(line, first, {kModuleKey, nullptr, name, Entry::Form::Text}, now, ok);
    AppendEntry(line, first, {kTimestampKey, nullptr, {}, Entry::Form::Timestamp}, now, ok);
    AppendEntry(line, first, {kWarnKey, nullptr, kUnserializable, Entry::Form::Text}, now, ok);
  }
  line += "}\n";
}

// The pairs of `base` followed by those of `more`, each key once and in key order, a later value
// replacing an earlier one; the odd last value of `more` follows under EXTRA_VALUE_AT_END.
Attributes Merge(const Attributes& base, Attributes more) {
  std::optional<Value> extra;
  if (more.size() % 2 == 1) {
    extra = std::move(more.back());
    more.pop_back();
  }
  std::map<std::string, Value, std::less<>> merged;
  auto merge = [&merged](const Attributes& list) {
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      std::string key = list[i].kind() == Value::Kind::String ? list[i].AsString() : list[i].Text();
      merged.insert_or_assign(std::move(key), list[i + 1]);
    }
  };
  merge(base);
  merge(more);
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
  return derived;
}

class JsonLogger final : public Logger, public std::enable_shared_from_this<JsonLogger> {
 public:
  // `attributes` holds pairs only; `call`, a call's contextual attributes, is shared with its
  // context and may be null.
  JsonLogger(std::shared_ptr<Output> output, std::shared_ptr<const Attributes> attributes,
             std::shared_ptr<const Attributes> call = nullptr)
      : output_(std::move(output)), attributes_(std::move(attributes)), call_(std::move(call)) {}

  LoggerPtr FromContext(const Context& ctx) const override {
    std::shared_ptr<const Attributes> attributes = SharedContextualAttributes(ctx);
    if (attributes == nullptr || attributes->empty()) return shared_from_this();
    if (call_ != nullptr) return With(*attributes);
    return std::make_shared<const JsonLogger>(output_, attributes_, std::move(attributes));
  }

  log::Level Level() const override {
    log::Level threshold = output_->threshold.load(std::memory_order_relaxed);
    if (threshold <= log::Level::Debug) return log::Level::Debug;
    if (threshold <= log::Level::Error) return threshold;
    return log::Level::None;
  }

  LoggerPtr With(Attributes attributes) const override {
    // A logger taken from a call's context folds the call's list into its own first.
    const Attributes folded = call_ != nullptr ? Merge(*attributes_, *call_) : Attributes();
    const Attributes& own = call_ != nullptr ? folded : *attributes_;
    return std::make_shared<const JsonLogger>(output_,
                                              std::make_shared<const Attributes>(Merge(own, std::move(attributes))));
  }

  bool Enabled(log::Level level) const override {
    return level >= output_->threshold.load(std::memory_order_relaxed) && level < log::Level::Off;
  }

  void Log(log::Level level, std::string_view message, const Attributes& attributes) const override {
    if (!Enabled(level)) return;
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    // Built before taking the lock: only the write itself needs to be serialised.
    std::string line;
    line.reserve(kLineRoom);
    AttributeLists lists{{attributes_.get()}, 1};
    if (call_ != nullptr) lists.lists[lists.count++] = call_.get();
    lists.lists[lists.count++] = &attributes;
    BuildLine(line, level, message, now, output_->name, lists);
    std::lock_guard<std::mutex> lock(output_->mu);
    if (!output_->sink) return;
    output_->sink->Write(line);
    if (const std::uint64_t dropped = output_->sink->TakeDropped()) {
      const Attributes count{Value("lines"), Value(dropped)};
      line.clear();
      BuildLine(line, log::Level::Warn, kDroppedMessage, now, output_->name, AttributeLists{{&count}, 1});
      output_->sink->Write(line);
    }
  }

 private:
  std::shared_ptr<Output> output_;
  std::shared_ptr<const Attributes> attributes_;
  std::shared_ptr<const Attributes> call_;
};

// The output of the default logger, made once.
struct DefaultState {
  DefaultState()
      : output(std::make_shared<Output>(Options{log::Level::Debug, "", FirstStderr()})),
        logger(std::make_shared<const JsonLogger>(output, std::make_shared<const Attributes>())) {}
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
  return std::make_shared<const JsonLogger>(std::make_shared<Output>(std::move(options)),
                                            std::make_shared<const Attributes>());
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
