// InterruptWatcher: while it lives, interrupt signals (SIGINT) do not end the process; each one
// is logged at trace level with its running count. A Ctrl-C in the host's terminal reaches the
// whole process group, and only the host decides when its plugins stop. The signal handler only
// writes to a pipe; a thread owned by the watcher does the logging. Made and destroyed on one
// thread.
#pragma once

#include <thread>

#include "sdk/backend/log/logger.h"

namespace vontra::sdk::backend::grpcplugin {

class InterruptWatcher {
 public:
  explicit InterruptWatcher(log::LoggerPtr logger);
  // Interrupts stay ignored afterwards, without being logged.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  void Run();

  log::LoggerPtr logger_;
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace vontra::sdk::backend::grpcplugin
