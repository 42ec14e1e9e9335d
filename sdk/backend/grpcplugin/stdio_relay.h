// StdioRelay: captures what the process writes to its standard output and standard error once it
// serves, so that the host receives it over the stdio stream rather than on the raw pipes. Two
// reader threads, owned and joined by the relay, fill a bounded queue; writers block while it is
// full, as they would on a pipe nobody reads. Next may be called from any thread; Redirect and
// Restore from the serving thread only.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sdk/errors/result.h"

namespace vontra::sdk::backend::grpcplugin {

enum class StdioChannel { Stdout = 1, Stderr = 2 };

struct StdioChunk {
  StdioChannel channel;
  std::string data;  // at most kMaxChunk bytes, never empty
};

class StdioRelay {
 public:
  static constexpr std::size_t kMaxChunk = 1024;

  // Creates the two pipes. Nothing is redirected yet.
  static errors::Result<std::unique_ptr<StdioRelay>> Create();
  ~StdioRelay();
  StdioRelay(const StdioRelay&) = delete;
  StdioRelay& operator=(const StdioRelay&) = delete;

  // Points descriptors 1 and 2 into the pipes and starts relaying.
  void Redirect();
  // Where standard output went before Redirect: the host's pipe, for the handshake line.
  int OriginalStdout() const { return saved_out_ >= 0 ? saved_out_ : 1; }
  // Gives descriptors 1 and 2 back, relays what is still in the pipes and ends the relay: from
  // then on Next returns nullopt.
  void Restore();

  // The next chunk in the order it was read; nullopt once the relay has ended or `stop` returned
  // true (checked at least every 100 ms).
  std::optional<StdioChunk> Next(const std::function<bool()>& stop);

 private:
  StdioRelay() = default;
  void ReadLoop(int fd, StdioChannel channel);
  void Push(StdioChunk chunk);

  int out_pipe_[2] = {-1, -1};
  int err_pipe_[2] = {-1, -1};
  int saved_out_ = -1;
  int saved_err_ = -1;
  bool redirected_ = false;
  std::thread out_reader_;
  std::thread err_reader_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<StdioChunk> queue_;  // guarded by mu_
  bool draining_ = false;         // guarded by mu_: no more waiting for room
  bool ended_ = false;            // guarded by mu_
};

}  // namespace vontra::sdk::backend::grpcplugin
