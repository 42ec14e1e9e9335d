// ProfilingServer: the HTTP server of this process's profiles under /debug/pprof/, on a thread of
// its own that serves requests concurrently on a small, fixed set of workers. No client can hold
// it: it keeps at most a few connections and closes idle and slow ones, bounds the time and bytes
// of every request, and ends a CPU profile whose client hung up. A failure to listen (a taken
// port, say) is logged as "Error Running profiler" and leaves the rest of the plugin running. The
// owner's thread starts and destroys it; destroying it stops the server and joins its threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "sdk/profiling/server_limits.h"

namespace vontra::sdk::profiling {

// The longest CPU profile one request may ask for.
inline constexpr int64_t kMaxCpuProfileSeconds = 600;
class ConnectionPool;
class GuardedServer;

class ProfilingServer {
 public:
  // Starts serving at `host` and `port` (a decimal port; empty picks a free one).
  static std::unique_ptr<ProfilingServer> Start(std::string host, std::string port, ServerLimits limits = {});
  ~ProfilingServer();
  ProfilingServer(const ProfilingServer&) = delete;
  ProfilingServer& operator=(const ProfilingServer&) = delete;

  // The port listened on, once bound; 0 before that or when binding failed.
  int port() const { return port_.load(); }
  // Waits until the server listens or failed to; true when it listens.
  bool WaitUntilListening() const;

 private:
  explicit ProfilingServer(const ServerLimits& limits);
  void Run(std::string host, std::string port);

  std::unique_ptr<ConnectionPool> pool_;  // outlives the server, which runs on it
  std::unique_ptr<GuardedServer> server_;
  std::atomic<int> port_{0};
  std::atomic<int> state_{0};  // 0 starting, 1 listening, 2 failed or stopped
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vontra::sdk::profiling
