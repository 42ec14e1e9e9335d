#include "sdk/log/sink.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vontra::sdk::backend::log {
namespace {

bool IsPipeOrSocket(int fd) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

const sigset_t& SigpipeSet() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    return s;
  }();
  return set;
}

// A host that stopped reading our standard error must not kill the process through a log line, so
// a thread writing into a pipe or socket has SIGPIPE blocked: from its first such line on, for the
// rest of its life (a change of mask per line would cost three system calls), and a SIGPIPE that
// the write raises is taken off again. A thread that had blocked SIGPIPE itself keeps a SIGPIPE it
// already had pending.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    thread_local const bool blocked_before = BlockForThisThread();
    if (blocked_before) {
      sigset_t pending;
      sigpending(&pending);
      was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
  }
  // After a write that failed with EPIPE.
  void TakeOffRaised() const {
    if (was_pending_) return;
    const timespec zero{0, 0};
    while (sigtimedwait(&SigpipeSet(), nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  // Whether the thread had SIGPIPE blocked already.
  static bool BlockForThisThread() {
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &SigpipeSet(), &old);
    return sigismember(&old, SIGPIPE) == 1;
  }

  bool was_pending_ = false;
};

// A description of its own for the pipe behind `fd`, non-blocking, so that a write can try first
// and wait only when the pipe is full; -1 when that is not to be had (a socket, no /proc).
int NonBlockingPipe(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

FdSink::FdSink(int fd, std::chrono::milliseconds max_wait)
    : fd_(fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0)), pipe_(IsPipeOrSocket(fd_)), max_wait_(max_wait) {
  if (const int own = NonBlockingPipe(fd_); own >= 0) {
    close(fd_);
    fd_ = own;
    nonblocking_ = true;
  }
}

FdSink::~FdSink() {
  if (fd_ >= 0) close(fd_);
}

void FdSink::Write(std::string_view line) {
  if (fd_ < 0) return;
  if (!pipe_) {
    // A file or terminal: one write normally takes the whole line; only a partial write or a
    // signal needs another.
    while (!line.empty()) {
      const ssize_t n = ::write(fd_, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      line.remove_prefix(static_cast<std::size_t>(n));
    }
    return;
  }
  SigpipeBlock guard;
  const auto deadline = std::chrono::steady_clock::now() + (stalled_ ? std::chrono::milliseconds(0) : max_wait_);
  Outcome outcome = Outcome::Written;
  if (cut_line_) {
    outcome = WriteBefore("\n", deadline);
    if (outcome == Outcome::Written) cut_line_ = false;
  }
  if (outcome == Outcome::Written) outcome = WriteBefore(line, deadline);
  if (outcome == Outcome::Failed) {
    if (errno == EPIPE) guard.TakeOffRaised();
    return;
  }
  stalled_ = outcome == Outcome::NoRoom;
  if (stalled_) ++dropped_;
}

FdSink::Outcome FdSink::WriteBefore(std::string_view text, std::chrono::steady_clock::time_point deadline) {
  bool started = false;
  // A blocking descriptor is written only once it is ready: room for PIPE_BUF bytes, written at
  // once, is what a ready pipe or socket promises, so no write below waits for the reader.
  bool wait = !nonblocking_;
  while (!text.empty()) {
    if (wait) {
      pollfd ready{fd_, POLLOUT, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int r = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        cut_line_ = cut_line_ || started;
        return Outcome::NoRoom;
      }
    }
    const ssize_t n = ::write(fd_, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (n < 0) {
      if (errno == EINTR) continue;
      wait = errno == EAGAIN;
      if (wait) continue;
      return Outcome::Failed;
    }
    wait = !nonblocking_;
    started = true;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return Outcome::Written;
}

std::uint64_t FdSink::TakeDropped() { return stalled_ ? 0 : std::exchange(dropped_, 0); }

void DeliverHeldSigpipe() {
  sigset_t old;
  pthread_sigmask(SIG_UNBLOCK, &SigpipeSet(), &old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

namespace {

class SerializedSink final : public Sink {
 public:
  explicit SerializedSink(int fd) : inner_(fd) {}
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    inner_.Write(line);
  }
  std::uint64_t TakeDropped() override {
    std::lock_guard lock(mu_);
    return inner_.TakeDropped();
  }

 private:
  std::mutex mu_;
  FdSink inner_;
};

// Made during static initialisation, so that it holds standard error before main can redirect it.
[[maybe_unused]] const std::shared_ptr<Sink>& kFirstStderrMadeEarly = FirstStderr();

}  // namespace

const std::shared_ptr<Sink>& FirstStderr() {
  // Never destroyed, like the default logger that writes through it.
  static const auto* sink = new std::shared_ptr<Sink>(std::make_shared<SerializedSink>(STDERR_FILENO));
  return *sink;
}

}  // namespace vontra::sdk::backend::log
