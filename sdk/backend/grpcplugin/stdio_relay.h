// StdioRelay: captures what the process writes to its standard output and standard error once it
// serves, so that the host receives it over the stdio stream rather than on the raw pipes. One
// reader thread, owned and joined by the relay, moves what the pipes bring into a bounded queue
// and never waits for room: a host that does not read the stream must not stop a writer, so when
// the queue is full whole lines are dropped, counted, and reported in the log once the host has
// read the queue down (or when the relay ends). Next may be called from any thread; Redirect and
// Restore from the serving thread only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sdk/errors/result.h"
#include "sdk/log/logger.h"

namespace vontra::sdk::backend::grpcplugin {

enum class StdioChannel { Stdout = 1, Stderr = 2 };

struct StdioChunk {
  StdioChannel channel;
  std::string data;  // at most kMaxChunk bytes, never empty
};

class StdioRelay {
 public:
  static constexpr std::size_t kMaxChunk = 1024;
  // What may wait for the host, counting each chunk's bookkeeping as well as its bytes.
  static constexpr std::size_t kMaxQueuedBytes = 256 * 1024;

  // Creates the pipes for the process's standard output and standard error (descriptors 1 and 2
  // unless others are named). Nothing is redirected yet. Dropped lines are reported to `logger`.
  static errors::Result<std::unique_ptr<StdioRelay>> Create(log::LoggerPtr logger, int stdout_fd = 1,
                                                            int stderr_fd = 2);
  ~StdioRelay();
  StdioRelay(const StdioRelay&) = delete;
  StdioRelay& operator=(const StdioRelay&) = delete;

  // Points the two descriptors into the pipes and starts relaying.
  void Redirect();
  // Where standard output went before Redirect: the host's pipe, for the handshake line.
  int OriginalStdout() const { return saved_[0] >= 0 ? saved_[0] : targets_[0]; }
  // Gives the descriptors back, relays what is already in the pipes and ends the relay: from then
  // on Next returns nullopt once the queue is empty. It does not wait for the pipes to end, since
  // whoever took a copy of a redirected descriptor may hold it open for good; a write into such a
  // copy fails afterwards rather than filling a pipe nobody reads.
  void Restore();

  // The next chunk in the order it was read; nullopt once the relay has ended or `stop` returned
  // true (checked at least every 100 ms).
  std::optional<StdioChunk> Next(const std::function<bool()>& stop);

 private:
  // Where a channel's current line stands.
  struct LineState {
    bool at_start = true;
    bool kept = true;
  };

  explicit StdioRelay(log::LoggerPtr logger, int stdout_fd, int stderr_fd);
  void ReadLoop();
  void Accept(StdioChannel channel, std::string_view data);
  // Logs the dropped lines not yet reported.
  void ReportDropped(std::uint64_t lines);

  const log::LoggerPtr logger_;
  const int targets_[2];
  int pipes_[2][2] = {{-1, -1}, {-1, -1}};  // [channel index][read, write]
  int saved_[2] = {-1, -1};
  int wake_ = -1;  // an eventfd that tells the reader to finish
  bool redirected_ = false;
  std::thread reader_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<StdioChunk> queue_;     // guarded by mu_
  std::size_t queued_bytes_ = 0;     // guarded by mu_
  LineState lines_[2];               // guarded by mu_
  bool dropping_ = false;            // guarded by mu_: lines are being dropped until the queue drains
  std::uint64_t dropped_lines_ = 0;  // guarded by mu_: not yet reported
  bool ended_ = false;               // guarded by mu_
};

}  // namespace vontra::sdk::backend::grpcplugin
