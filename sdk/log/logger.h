// Logger: structured logging as one JSON object per line. Every component logs through the default
// logger or through loggers derived from it with With or FromContext; derived loggers share their
// parent's output, output lock and threshold. Loggers are immutable: any thread may log through
// any logger at any time, and lines never interleave.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sdk/context/context.h"
#include "sdk/log/level.h"
#include "sdk/log/sink.h"
#include "sdk/log/value.h"

namespace vontra::sdk::backend::log {

class Logger;
using LoggerPtr = std::shared_ptr<const Logger>;

class Logger {
 public:
  virtual ~Logger() = default;

  // Writes one line at the named level. Attributes alternate keys and values:
  //   logger.Info("Plugin Request Completed", "status", "ok", "duration", elapsed);
  // An Attributes argument is spliced into the list where it stands. Nothing is converted when the
  // level is disabled.
  template <typename... Args>
  void Debug(std::string_view message, Args&&... attributes) const {
    Emit(log::Level::Debug, message, std::forward<Args>(attributes)...);
  }
  template <typename... Args>
  void Error(std::string_view message, Args&&... attributes) const {
    Emit(log::Level::Error, message, std::forward<Args>(attributes)...);
  }
  // A logger that carries the call's contextual attributes (see contextual_attributes.h).
  virtual LoggerPtr FromContext(const Context& ctx) const = 0;
  template <typename... Args>
  void Info(std::string_view message, Args&&... attributes) const {
    Emit(log::Level::Info, message, std::forward<Args>(attributes)...);
  }
  // Debug when debug lines are written (also for a trace threshold); else the lowest level that
  // is written; None when nothing is.
  virtual log::Level Level() const = 0;
  template <typename... Args>
  void Warn(std::string_view message, Args&&... attributes) const {
    Emit(log::Level::Warn, message, std::forward<Args>(attributes)...);
  }
  // A logger that adds `attributes` to every line; a key given again replaces the earlier value.
  virtual LoggerPtr With(Attributes attributes) const = 0;

  // True when a line at `level` would be written.
  virtual bool Enabled(log::Level level) const = 0;
  // Writes one line at `level` when it is enabled; the entry point of the operations above.
  virtual void Log(log::Level level, std::string_view message, const Attributes& attributes) const = 0;

 private:
  template <typename... Args>
  void Emit(log::Level level, std::string_view message, Args&&... attributes) const {
    if (!Enabled(level)) return;
    Attributes list;
    list.reserve(sizeof...(Args));
    (Append(list, std::forward<Args>(attributes)), ...);
    Log(level, message, list);
  }
  static void Append(Attributes& list, const Attributes& more) { list.insert(list.end(), more.begin(), more.end()); }
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Attributes>) static void Append(Attributes& list, T&& value) {
    list.emplace_back(std::forward<T>(value));
  }
};

struct Options {
  log::Level level = log::Level::Debug;
  // Shown as "@module" on every line when not empty.
  std::string name;
  // Where lines go; null means the process's first standard error (FirstStderr).
  std::shared_ptr<Sink> output;
};

// A logger with its own output and lock.
LoggerPtr New(Options options);

// The process-wide logger: threshold debug, no name, writing to the standard error stream as it was
// when the process started (before the host's pipes replace it). Made before main runs.
const LoggerPtr& DefaultLogger();

// Points the default logger, and every logger derived from it, at `output` (null: back to the
// first standard error) and returns the previous output. For tests that read what components log.
std::shared_ptr<Sink> SetDefaultOutput(std::shared_ptr<Sink> output);

// The default logger with the call's contextual attributes.
LoggerPtr FromContext(const Context& ctx);

}  // namespace vontra::sdk::backend::log
