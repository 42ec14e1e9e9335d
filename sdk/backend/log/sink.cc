#include "sdk/backend/log/sink.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

namespace vontra::sdk::backend::log {
namespace {

bool IsPipeOrSocket(int fd) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Keeps SIGPIPE from this thread for its lifetime: a host that stopped reading our standard error
// must not kill the process through a log line. A SIGPIPE raised meanwhile is taken off again.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (broke_ && !was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Broke() { broke_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
  bool broke_ = false;
};

}  // namespace

FdSink::FdSink(int fd) : fd_(fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0)), pipe_(IsPipeOrSocket(fd_)) {}

FdSink::~FdSink() {
  if (fd_ >= 0) close(fd_);
}

void FdSink::Write(std::string_view line) {
  if (fd_ < 0) return;
  std::optional<SigpipeGuard> guard;
  if (pipe_) guard.emplace();
  // One write normally takes the whole line; only a partial write or a signal needs another.
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && guard) guard->Broke();
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vontra::sdk::backend::log
