#include "sdk/backend/log/sink.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>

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

}  // namespace

FdSink::FdSink(int fd) : fd_(fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0)), pipe_(IsPipeOrSocket(fd_)) {}

FdSink::~FdSink() {
  if (fd_ >= 0) close(fd_);
}

void FdSink::Write(std::string_view line) {
  if (fd_ < 0) return;
  std::optional<SigpipeBlock> guard;
  if (pipe_) guard.emplace();
  // One write normally takes the whole line; only a partial write or a signal needs another.
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && guard) guard->TakeOffRaised();
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

class SerializedSink final : public Sink {
 public:
  explicit SerializedSink(int fd) : inner_(fd) {}
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    inner_.Write(line);
  }

 private:
  std::mutex mu_;
  FdSink inner_;
};

// Made during static initialisation, so that it holds standard error before main can redirect it.
[[maybe_unused]] const std::shared_ptr<Sink>& kFirstStderrMadeEarly = FirstStderr();

}  // namespace

const std::shared_ptr<Sink>& FirstStderr() {
  static const std::shared_ptr<Sink> sink = std::make_shared<SerializedSink>(STDERR_FILENO);
  return sink;
}

void DeliverHeldSigpipe() {
  sigset_t old;
  pthread_sigmask(SIG_UNBLOCK, &SigpipeSet(), &old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace vontra::sdk::backend::log
