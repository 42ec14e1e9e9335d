/*
 * Starts a plugin as a child process in a process group of its own and gathers its output. Start
 * forks and then runs two reader threads, which fill stdout_ and stderr_ under each buffer's
 * mutex; ReadFirstLine, StdoutLine, WaitForStderr and Wait sleep on the matching condition
 * variable. Reap collects the exit status once and keeps it in status_, on which Wait, Kill and
 * StatusField rely. The destructor kills the group before it joins the readers. Memory, thread and
 * descriptor figures come from /proc.
 */
#include "tools/host_simulator/plugin_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "sdk/errors/error.h"
#include "sdk/errors/kinds.h"

extern char** environ;

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;

namespace {

// The -1 lets close_all run over descriptors closed earlier without closing a number that is in
// use again.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The environment the child gets, "KEY=VALUE" texts with each name once.
std::vector<std::string> ChildEnvironment(const PluginProcess::Options& options) {
  // order keeps the place where a name first appeared, values its latest text: an inherited A=1
  // followed by A=2 in options.env gives one entry, A=2. unset is applied last and so beats both.
  std::vector<std::string> order;
  std::map<std::string, std::string> values;
  auto put = [&](std::string key, std::string value) {
    auto [it, inserted] = values.insert_or_assign(key, std::move(value));
    if (inserted) order.push_back(std::move(key));
  };
  if (options.inherit_environment) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      put(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& [key, value] : options.env) put(key, value);
  for (const auto& key : options.unset) values.erase(key);
  std::vector<std::string> out;
  for (const auto& key : order) {
    if (auto it = values.find(key); it != values.end()) out.push_back(key + "=" + it->second);
  }
  return out;
}

// Reads `fd` to its end, or until `wake` becomes readable (the owner gives up on the output).
void ReadAll(int fd, int wake, const std::function<void(std::string_view)>& chunk) {
  char buffer[16384];
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Output already waiting is read before the wake is obeyed. A pipe whose writers are gone can
    // show up without POLLIN; read then returns 0 and ends the loop.
    if (fds[1].revents != 0 && (fds[0].revents & POLLIN) == 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    chunk(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  ::close(fd);
}

}  // namespace

errors::Result<std::unique_ptr<PluginProcess>> PluginProcess::Start(Options options) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int exec_pipe[2] = {-1, -1};  // carries errno of a failed exec; closes on a successful one
  int wake_pipe[2] = {-1, -1};  // lets the owner stop the output readers
  auto close_all = [&] {
    for (int* p : {out_pipe, err_pipe, exec_pipe, wake_pipe}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  // With O_CLOEXEC the plugin inherits none of these; the copies dup2 makes for its standard
  // descriptors do not carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(wake_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    close_all();
    return errors::SystemCall("pipe", "", errors::Errno(e));
  }

  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  std::vector<std::string> env_text = ChildEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{options.binary};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int dev_null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (dev_null < 0) {
    const int e = errno;
    close_all();
    return errors::SystemCall("open", "/dev/null", errors::Errno(e));
  }
  const pid_t parent = ::getpid();
  const bool kill_with_parent = options.kill_with_parent;
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(dev_null);
    close_all();
    return errors::SystemCall("fork", "", errors::Errno(e));
  }
  if (pid == 0) {
    // A group of its own, so that Kill also ends whatever the plugin started.
    ::setpgid(0, 0);
    // A parent that died before prctl took effect would go unnoticed, which the getppid test
    // catches. Linux ties this signal to the thread that forked, so the thread calling Start has
    // to live as long as the plugin should.
    if (kill_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
    }
    // The host's own signal mask and ignored signals are not the plugin's business.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) ::signal(sig, SIG_DFL);
    ::dup2(dev_null, STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    if (cwd != nullptr && ::chdir(cwd) != 0) {
      const int e = errno;
      (void)!::write(exec_pipe[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    const int e = errno;
    (void)!::write(exec_pipe[1], &e, sizeof e);
    ::_exit(127);
  }

  ::close(dev_null);
  // The parent must drop its write ends, or the readers would not see the end of the output and
  // the read of exec_pipe below would block after a successful exec.
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  CloseFd(exec_pipe[1]);
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  CloseFd(exec_pipe[0]);
  // A whole int is the errno of a failed chdir or execve; 0 bytes mean that the pipe closed on a
  // successful execve. The child is reaped here because no PluginProcess will exist to do it.
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    close_all();
    return errors::SystemCall("exec", options.binary, errors::Errno(exec_errno));
  }

  // Set here too: the child may not have run yet when the first Kill comes.
  ::setpgid(pid, pid);
  std::unique_ptr<PluginProcess> p(new PluginProcess());
  // The readers use options_ and wake_read_ at once, so these are set before the threads start.
  // The read ends of both output pipes then belong to ReadAll, which closes them.
  p->options_ = std::move(options);
  p->pid_ = pid;
  p->wake_read_ = wake_pipe[0];
  p->wake_write_ = wake_pipe[1];
  p->stdout_reader_ = std::thread([raw = p.get(), fd = out_pipe[0]] { raw->ReadStdout(fd); });
  p->stderr_reader_ = std::thread([raw = p.get(), fd = err_pipe[0]] { raw->ReadStderr(fd); });
  return p;
}

PluginProcess::~PluginProcess() {
  Kill();
  // Let the readers take in what is left, but not wait for a descendant that escaped the group
  // and still holds the pipes.
  for (Output* out : {&stdout_, &stderr_}) {
    std::unique_lock lock(out->mu);
    out->changed.wait_for(lock, 1s, [&] { return out->closed; });
  }
  (void)!::write(wake_write_, "x", 1);
  // The wake byte is never read, so it stays visible to both readers. The pipe may be closed only
  // after both have ended.
  stdout_reader_.join();
  stderr_reader_.join();
  ::close(wake_read_);
  ::close(wake_write_);
}

void PluginProcess::ReadStdout(int fd) {
  ReadAll(fd, wake_read_, [&](std::string_view chunk) {
    std::lock_guard lock(stdout_.mu);
    stdout_.text.append(chunk);
    stdout_.changed.notify_all();
  });
  std::lock_guard lock(stdout_.mu);
  stdout_.closed = true;
  stdout_.changed.notify_all();
}

// partial holds an unfinished line until its end arrives: the chunks "a\nb" and "c\n" deliver a
// and then bc. The callback runs without stderr_.mu, and its view of the line is good only during
// the call.
void PluginProcess::ReadStderr(int fd) {
  std::string partial;
  ReadAll(fd, wake_read_, [&](std::string_view chunk) {
    if (options_.keep_stderr) {
      std::lock_guard lock(stderr_.mu);
      stderr_.text.append(chunk);
      stderr_.changed.notify_all();
    }
    if (!options_.on_stderr_line) return;
    partial.append(chunk);
    std::size_t start = 0;
    for (auto eol = partial.find('\n'); eol != std::string::npos; eol = partial.find('\n', start)) {
      options_.on_stderr_line(std::string_view(partial).substr(start, eol - start));
      start = eol + 1;
    }
    partial.erase(0, start);
  });
  // A last line without a newline is delivered too. closed is set only afterwards, so when Wait
  // returns a status the callback has had its last call.
  if (options_.on_stderr_line && !partial.empty()) options_.on_stderr_line(partial);
  std::lock_guard lock(stderr_.mu);
  stderr_.closed = true;
  stderr_.changed.notify_all();
}

errors::Result<std::string> PluginProcess::ReadFirstLine(std::chrono::milliseconds timeout) {
  std::unique_lock lock(stdout_.mu);
  const bool done = stdout_.changed.wait_for(
      lock, timeout, [&] { return stdout_.text.find('\n') != std::string::npos || stdout_.closed; });
  const auto eol = stdout_.text.find('\n');
  if (eol != std::string::npos) return stdout_.text.substr(0, eol);
  // Wait and Stderr lock the output mutexes themselves, so holding this one any longer would
  // deadlock.
  lock.unlock();
  if (!done) {
    return errors::Errorf("the plugin printed no handshake line within {} ms", timeout.count());
  }
  // The output ended: the process is exiting; give it a moment so that the status is known.
  const auto status = Wait(2s);
  std::string why = Stderr();
  while (!why.empty() && why.back() == '\n') why.pop_back();
  return errors::Errorf("the plugin ended its output without a handshake line (exit status {}){}{}",
                        status ? std::to_string(*status) : std::string("unknown"), why.empty() ? "" : ": ", why);
}

std::optional<std::string> PluginProcess::StdoutLine(std::size_t index, std::chrono::milliseconds timeout) {
  std::size_t start = 0;
  std::size_t eol = std::string::npos;
  // Where line `index` begins and ends in the text read so far, if it is complete.
  auto find = [&] {
    // For the text "a\nbc\n" and index 1, the first pass finds eol 1 and moves start to 2; the
    // second finds eol 4, so the line is substr(2, 2), bc.
    start = 0;
    for (std::size_t i = 0;; ++i) {
      eol = stdout_.text.find('\n', start);
      if (eol == std::string::npos || i == index) return eol != std::string::npos;
      start = eol + 1;
    }
  };
  std::unique_lock lock(stdout_.mu);
  stdout_.changed.wait_for(lock, timeout, [&] { return find() || stdout_.closed; });
  // Searched again because the wait may have ended by timeout or by the end of the output.
  if (!find()) return std::nullopt;
  return stdout_.text.substr(start, eol - start);
}

bool PluginProcess::Reap(bool block) {
  // waitpid yields a child's status only once, so the first result is kept.
  if (status_) return true;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return false;
  // Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// One deadline covers the exit and both outputs. nullopt can therefore also mean that the process
// was reaped, with status_ set, while a descendant keeps a pipe open.
std::optional<int> PluginProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
  // "Gone" includes both pipes at their end, as the host counts it.
  for (Output* out : {&stdout_, &stderr_}) {
    std::unique_lock lock(out->mu);
    if (!out->changed.wait_until(lock, deadline, [&] { return out->closed; })) return std::nullopt;
  }
  return status_;
}

int PluginProcess::Kill() {
  // The whole group: the plugin and anything it started, also after the plugin itself exited.
  ::kill(-pid_, SIGKILL);
  // Once reaped, the pid may be given to another process, so it is signalled directly only while
  // no status is known. Reap(true) then blocks until the process is gone and fills status_ for the
  // return.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
  return *status_;
}

std::string PluginProcess::Stdout() {
  std::lock_guard lock(stdout_.mu);
  return stdout_.text;
}

std::string PluginProcess::Stderr() {
  std::lock_guard lock(stderr_.mu);
  return stderr_.text;
}

// Searches all the text so far, so a match split over two chunks counts. With keep_stderr off
// nothing is stored and a non-empty text is not found.
bool PluginProcess::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(stderr_.mu);
  stderr_.changed.wait_for(lock, timeout,
                           [&] { return stderr_.text.find(text) != std::string::npos || stderr_.closed; });
  return stderr_.text.find(text) != std::string::npos;
}

errors::Result<std::int64_t> PluginProcess::StatusField(std::string_view name) const {
  // After reaping, /proc has no entry for the process and its pid may be another's.
  if (status_) return errors::New("the plugin process has exited");
  const std::string path = "/proc/" + std::to_string(pid_) + "/status";
  std::ifstream in(path);
  if (!in) return errors::Errorf("cannot read {}", path);
  std::string line;
  while (std::getline(in, line)) {
    // The colon right after the name rules out longer names with the same beginning. stoll skips
    // the blanks and stops before the unit.
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      // "VmHWM:	  123456 kB", "Threads:	12"
      return static_cast<std::int64_t>(std::stoll(line.substr(name.size() + 1)));
    }
  }
  return errors::Errorf("{} has no {} line", path, name);
}

// The kernel reports units of 1024 bytes: 123456 kB becomes 126418944 bytes.
errors::Result<std::int64_t> PluginProcess::PeakRssBytes() const {
  auto kib = StatusField("VmHWM");
  if (!kib.ok()) return kib.error();
  return *kib * 1024;
}

errors::Result<std::int64_t> PluginProcess::RssBytes() const {
  auto kib = StatusField("VmRSS");
  if (!kib.ok()) return kib.error();
  return *kib * 1024;
}

errors::Result<PluginProcess::Footprint> PluginProcess::ReadFootprint() const {
  Footprint f;
  auto threads = StatusField("Threads");
  if (!threads.ok()) return threads.error();
  f.threads = *threads;
  auto rss = RssBytes();
  if (!rss.ok()) return rss.error();
  f.rss_bytes = *rss;
  const std::string proc = "/proc/" + std::to_string(pid_);
  std::error_code ec;
  // Threads and descriptors come and go while they are read: one gone meanwhile is skipped.
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++f.thread_names[name];
  }
  if (ec) return errors::Errorf("cannot list {}/task: {}", proc, ec.message());
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    // Kept apart from ec, so a descriptor that vanished is not taken for a failure to list the
    // directory.
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    if (link_ec) continue;
    ++f.descriptors;
    if (target.rfind("socket:", 0) == 0) ++f.sockets;
    if (target.rfind("pipe:", 0) == 0) ++f.pipes;
    if (target == "anon_inode:[eventfd]") ++f.event_descriptors;
  }
  if (ec) return errors::Errorf("cannot list {}/fd: {}", proc, ec.message());
  return f;
}

}  // namespace vontra::tools::host_simulator
