// SignalWatcher: how the serving plugin answers signals while it lives. Interrupts (SIGINT) do
// not end the process; each one is logged at trace level with its running count, since a Ctrl-C
// in the host's terminal reaches the whole process group and only the host decides when its
// plugins stop. The first termination request (SIGTERM) stops serving the way the controller's
// Shutdown does, through `on_terminate`; a second one ends the process at once. The signal handler
// only writes to a pipe; a thread owned by the watcher does the rest. Made and destroyed on one
// thread.
#pragma once

#include <functional>
#include <thread>

#include "sdk/log/logger.h"

namespace vontra::sdk::backend::grpcplugin {

class SignalWatcher {
 public:
  SignalWatcher(log::LoggerPtr logger, std::function<void()> on_terminate);
  // Interrupts stay ignored afterwards, without being logged; SIGTERM gets its default action
  // back, so one arriving while the process closes ends it at once.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void Run();

  log::LoggerPtr logger_;
  std::function<void()> on_terminate_;
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace vontra::sdk::backend::grpcplugin
