/*
 * Starts a child program with a hand-built environment and its two output streams on pipes, and
 * lets a test thread wait for its output or its exit. Two reader threads append the pipes' bytes
 * to buffers under a mutex and signal a condition variable; the handshake read and the standard
 * error wait sleep on that signal, not on the pipe. The reaped exit status is cached and tells the
 * destructor whether the child still has to be killed. The socket path from the handshake is then
 * turned into a gRPC channel.
 */
#include "plugin_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vontra::integration {

std::string PluginBinary() { return VONTRA_PLUGIN_BINARY; }
std::string TestPluginBinary() { return VONTRA_TEST_PLUGIN_BINARY; }

TempDir::TempDir() {
  char pattern[] = "/tmp/vtpXXXXXX";
  // mkdtemp overwrites the X's in place, so the pattern is a writable array and is copied to path_
  // only afterwards.
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  return names;
}

PluginProcess::PluginProcess(Options options) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these descriptors out of children. The dup2 copies on 1 and 2 lack the
  // flag and survive the exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> env_text;
  if (const char* path = std::getenv("PATH")) env_text.push_back(std::string("PATH=") + path);
  if (options.cookie) env_text.emplace_back("vontra_plugin_type=datasource");
  for (const auto& [key, value] : options.env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into env_text, which must be complete by now: a later push_back could move
  // the strings.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text{options.binary};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // posix_spawn returns the error number itself and does no PATH search for the binary.
  const int rc = ::posix_spawn(&pid_, options.binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error("cannot start " + options.binary);
  }
  // From here the thread owns the read end; ReadAll closes it.
  stdout_reader_ = std::thread([this, fd = out_pipe[0]] { ReadAll(fd, stdout_); });
  stderr_reader_ = std::thread([this, fd = err_pipe[0]] { ReadAll(fd, stderr_); });
}

PluginProcess::~PluginProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    Wait(5s);
  }
  stdout_reader_.join();
  stderr_reader_.join();
}

void PluginProcess::ReadAll(int fd, Output& out) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(out.mu);
    out.text.append(buffer, static_cast<std::size_t>(n));
    out.changed.notify_all();
  }
  ::close(fd);
  // Set after an error as well as at end of file, so waiters wake instead of sitting out their
  // timeout.
  std::lock_guard lock(out.mu);
  out.closed = true;
  out.changed.notify_all();
}

std::optional<Handshake> PluginProcess::ReadHandshake(std::chrono::milliseconds timeout) {
  std::unique_lock lock(stdout_.mu);
  // Testing `closed` too ends the wait at once when the plugin dies before it prints a line.
  if (!stdout_.changed.wait_for(lock, timeout,
                                [&] { return stdout_.text.find('\n') != std::string::npos || stdout_.closed; })) {
    return std::nullopt;
  }
  const auto eol = stdout_.text.find('\n');
  if (eol == std::string::npos) return std::nullopt;
  Handshake h;
  h.line = stdout_.text.substr(0, eol);
  std::size_t start = 0;
  while (true) {
    const auto bar = h.line.find('|', start);
    // n bars give n + 1 fields, and empty ones are kept: "a||b" becomes "a", "", "b".
    h.fields.push_back(h.line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return h;
}

std::optional<int> PluginProcess::Wait(std::chrono::milliseconds timeout) {
  // A child can be reaped once, so later calls use the cached status. After a timeout that is 137
  // (128 + 9), though the call that timed out returned nullopt.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The exit closes the pipes; let the readers take in the rest.
      for (Output* out : {&stdout_, &stderr_}) {
        // Bounded, because a descendant that inherited the pipe could hold it open after the
        // child's exit.
        std::unique_lock lock(out->mu);
        out->changed.wait_for(lock, 2s, [&] { return out->closed; });
      }
      return status_;
    }
    // Tested after waitpid, so even a zero timeout polls once.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      status_ = 128 + SIGKILL;
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
}

std::string PluginProcess::Stdout() {
  std::lock_guard lock(stdout_.mu);
  return stdout_.text;
}

std::string PluginProcess::Stderr() {
  std::lock_guard lock(stderr_.mu);
  return stderr_.text;
}

bool PluginProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(stderr_.mu);
  // The second search tells a match from a stream that closed without one.
  return stderr_.changed.wait_for(lock, timeout,
                                  [&] { return stderr_.text.find(text) != std::string::npos || stderr_.closed; }) &&
         stderr_.text.find(text) != std::string::npos;
}

std::shared_ptr<grpc::Channel> PluginProcess::Connect(const Handshake& handshake,
                                                      std::shared_ptr<grpc::ChannelCredentials> credentials) const {
  grpc::ChannelArguments args;
  // -1 lifts the client's own limits, so a size refusal comes from the server.
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  // A Unix socket path gives no host name to match the certificate against, so a fixed one is
  // used.
  if (credentials) args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel("unix:" + handshake.socket_path(),
                                   credentials ? credentials : grpc::InsecureChannelCredentials(), args);
}

PluginProcess::Options Opts(std::map<std::string, std::string> env, std::vector<std::string> args, bool cookie,
                            std::string binary) {
  PluginProcess::Options options;
  options.binary = std::move(binary);
  options.args = std::move(args);
  options.env = std::move(env);
  options.cookie = cookie;
  return options;
}

std::unique_ptr<grpc::ClientContext> ContextWithTimeout(std::chrono::milliseconds timeout) {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + timeout);
  return ctx;
}

}  // namespace vontra::integration
