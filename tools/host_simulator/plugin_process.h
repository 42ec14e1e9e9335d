// PluginProcess: a plugin executable started as the host starts it: the host's environment with
// the given variables appended, standard input from /dev/null, standard output and standard error
// on pipes that two reader threads of this object drain for the whole life of the process. Unlike
// the host it puts the plugin in a process group of its own, so that nothing it starts outlives
// this object. It is owned by one thread; the line callback runs on the standard-error reader.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/errors/result.h"

namespace vontra::tools::host_simulator {

using namespace std::chrono_literals;

class PluginProcess {
 public:
  struct Options {
    std::string binary;  // a path; it is not looked up in PATH
    std::vector<std::string> args;
    // The host passes its own environment first (unless this is false), then its own variables;
    // on a duplicate name the later value wins.
    bool inherit_environment = true;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;  // names removed from the result
    // The working directory the process starts in; empty: this process's own.
    std::string cwd;
    // Each complete line of standard error, without its line feed, on the reader thread.
    std::function<void(std::string_view)> on_stderr_line;
    // Keep standard error for Stderr() and WaitForStderr(); off for long runs with a callback.
    bool keep_stderr = true;
    // The process is killed when the thread that started it ends, so that a host that dies
    // leaves no plugin behind.
    bool kill_with_parent = true;
  };

  // Starts the process; fails when it cannot be started at all (no such file, not executable).
  static sdk::errors::Result<std::unique_ptr<PluginProcess>> Start(Options options);
  // Kills the process if it still runs and reaps it.
  ~PluginProcess();
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The first line of standard output without its line feed. Fails when the output ends first
  // (with what the process wrote to standard error) or when time runs out.
  sdk::errors::Result<std::string> ReadFirstLine(std::chrono::milliseconds timeout);
  // Line `index` (from 0) of standard output without its line feed, once it is complete; nullopt
  // when the output ends first or time runs out.
  std::optional<std::string> StdoutLine(std::size_t index, std::chrono::milliseconds timeout = 5s);

  // The exit status once the process has exited and both pipes reached their end; nullopt when
  // that did not happen in time. Ended by a signal: 128 + the signal number.
  std::optional<int> Wait(std::chrono::milliseconds timeout = 5s);
  // SIGKILL to the process and to every process of its group (it starts one of its own), then
  // reap; the exit status.
  int Kill();
  // The exit status if the process has been reaped.
  std::optional<int> ExitStatus() const { return status_; }

  std::string Stdout();
  std::string Stderr();
  // Waits until standard error holds `text`.
  bool WaitForStderr(std::string_view text, std::chrono::milliseconds timeout = 5s);

  // The process's peak resident set (VmHWM) and current one (VmRSS), in bytes.
  sdk::errors::Result<std::int64_t> PeakRssBytes() const;
  sdk::errors::Result<std::int64_t> RssBytes() const;

  // What the process holds at one moment: its threads by name, and its open descriptors by kind.
  struct Footprint {
    std::int64_t threads = 0;
    std::map<std::string, int> thread_names;  // "grpcpp_sync_ser" -> 4 (names are cut at 15 bytes)
    std::int64_t descriptors = 0;
    std::int64_t sockets = 0;
    std::int64_t pipes = 0;
    std::int64_t event_descriptors = 0;  // eventfd
    std::int64_t rss_bytes = 0;
  };
  sdk::errors::Result<Footprint> ReadFootprint() const;

 private:
  struct Output {
    std::mutex mu;
    std::condition_variable changed;
    std::string text;
    bool closed = false;
  };

  PluginProcess() = default;
  void ReadStdout(int fd);
  void ReadStderr(int fd);
  bool Reap(bool block);
  sdk::errors::Result<std::int64_t> StatusField(std::string_view name) const;

  Options options_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  Output stdout_;
  Output stderr_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

}  // namespace vontra::tools::host_simulator
