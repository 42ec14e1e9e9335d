// Sink: where a logger's finished lines go. The logger calls Write with one whole line (ending in a
// line feed) at a time, always under the output lock that all loggers of one output share, so a
// sink needs no locking of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vontra::sdk::backend::log {

class Sink {
 public:
  virtual ~Sink() = default;
  // Failures are the sink's own business: logging never reports them.
  virtual void Write(std::string_view line) = 0;
  // How many lines were dropped since the last call, once lines get through again; the logger
  // then writes one line saying so. 0 while lines are still being dropped.
  virtual std::uint64_t TakeDropped() { return 0; }
};

// Writes to a file descriptor that it owns: a duplicate of the one it is made from, so that later
// redirections of the original descriptor do not move it. A reader that went away (a broken pipe)
// only loses the line; it never raises SIGPIPE in the process. A reader that stops reading a pipe
// or socket holds a line up for at most `max_wait`: that line and every later one that finds no
// room at once is dropped and counted, until one gets through again.
class FdSink final : public Sink {
 public:
  static constexpr std::chrono::milliseconds kMaxWait{1000};

  // Duplicates `fd`; when that fails every write is dropped.
  explicit FdSink(int fd, std::chrono::milliseconds max_wait = kMaxWait);
  ~FdSink() override;
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  void Write(std::string_view line) override;
  std::uint64_t TakeDropped() override;

 private:
  enum class Outcome { Written, NoRoom, Failed };
  // Writes all of `text` unless the reader leaves no room until `deadline`.
  Outcome WriteBefore(std::string_view text, std::chrono::steady_clock::time_point deadline);

  int fd_;
  bool pipe_;                 // a pipe or socket, whose writes can raise SIGPIPE and wait for the reader
  bool nonblocking_ = false;  // fd_ is a pipe description of our own, made non-blocking
  const std::chrono::milliseconds max_wait_;
  bool stalled_ = false;   // the last line found no room: the next ones do not wait for it
  bool cut_line_ = false;  // a line stopped part way: the next one starts on a line of its own
  std::uint64_t dropped_ = 0;
};

// Standard error as it was when the process started, before anything could point descriptor 2
// elsewhere: one process-wide sink, made during static initialisation. It serialises its writes
// itself, so that writers with locks of their own (the default logger, the gateway client's log)
// share it without interleaving. Taking standard error any later risks taking the host's stdio
// pipe instead, which then never ends.
const std::shared_ptr<Sink>& FirstStderr();

// For a write into a pipe outside logging (the handshake to the host) on a thread whose log lines
// keep SIGPIPE blocked, after it failed with EPIPE: lets the SIGPIPE it raised take its course,
// which by default ends the process.
void DeliverHeldSigpipe();

// Keeps every line in memory, for tests. Read Lines() only while no logger is writing to it.
class MemorySink final : public Sink {
 public:
  void Write(std::string_view line) override { lines_.emplace_back(line); }
  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace vontra::sdk::backend::log
