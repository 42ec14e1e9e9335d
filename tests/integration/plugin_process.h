// PluginProcess: starts a plugin executable the way the host does (a prepared environment with the
// magic cookie, standard output and error on pipes), reads its handshake line and connects to the
// socket it names. Used by one test thread; the output readers are its own threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

namespace vontra::integration {

using namespace std::chrono_literals;

// The two executables under test, set by the build.
std::string PluginBinary();
std::string TestPluginBinary();

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The names of the entries in the directory.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

struct Handshake {
  std::string line;                 // without the line feed
  std::vector<std::string> fields;  // split at "|"
  std::string socket_path() const { return fields.size() > 3 ? fields[3] : std::string(); }
};

class PluginProcess {
 public:
  struct Options {
    std::string binary = PluginBinary();
    std::vector<std::string> args;
    // Added to a minimal environment (PATH only); the cookie is set unless `cookie` is false.
    std::map<std::string, std::string> env;
    bool cookie = true;
  };

  explicit PluginProcess(Options options);
  ~PluginProcess();  // kills the process if it still runs
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The first line on standard output; nullopt when the output ends first or time runs out.
  std::optional<Handshake> ReadHandshake(std::chrono::milliseconds timeout = 10s);
  // The exit status, or nullopt when the process did not exit in time (it is then killed).
  // A process ended by a signal yields 128 + the signal number.
  std::optional<int> Wait(std::chrono::milliseconds timeout = 5s);
  // Everything read from standard output / standard error so far; Wait first for all of it.
  std::string Stdout();
  std::string Stderr();
  // Waits until standard error holds `text`.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout = 5s);

  // A channel to the socket of the handshake (insecure unless credentials are given).
  std::shared_ptr<grpc::Channel> Connect(const Handshake& handshake,
                                         std::shared_ptr<grpc::ChannelCredentials> credentials = nullptr) const;

 private:
  struct Output {
    std::mutex mu;
    std::condition_variable changed;
    std::string text;
    bool closed = false;
  };
  static void ReadAll(int fd, Output& out);

  pid_t pid_ = -1;
  std::optional<int> status_;
  Output stdout_;
  Output stderr_;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

// Options with the given environment, arguments and cookie, for the real plugin unless another
// executable is named.
PluginProcess::Options Opts(std::map<std::string, std::string> env, std::vector<std::string> args = {},
                            bool cookie = true, std::string binary = PluginBinary());

// A client context whose deadline is `timeout` from now.
std::unique_ptr<grpc::ClientContext> ContextWithTimeout(std::chrono::milliseconds timeout = 5s);

}  // namespace vontra::integration
