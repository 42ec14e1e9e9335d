#include "sdk/backend/grpcplugin/interrupt_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace vontra::sdk::backend::grpcplugin {
namespace {

std::atomic<int> g_signal_pipe{-1};
constexpr char kInterrupt = 1;
constexpr char kStop = 0;

void OnInterrupt(int) {
  const int saved = errno;
  const int fd = g_signal_pipe.load();
  if (fd >= 0) {
    const char byte = kInterrupt;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

void SetDisposition(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

InterruptWatcher::InterruptWatcher(log::LoggerPtr logger) : logger_(std::move(logger)) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) {
    // Without the pipe interrupts still must not end the process; they just go unlogged.
    SetDisposition(SIG_IGN);
    return;
  }
  // A burst of signals must never block the handler.
  ::fcntl(pipe_[1], F_SETFL, ::fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
  g_signal_pipe.store(pipe_[1]);
  thread_ = std::thread([this] { Run(); });
  SetDisposition(OnInterrupt);
}

InterruptWatcher::~InterruptWatcher() {
  SetDisposition(SIG_IGN);
  g_signal_pipe.store(-1);
  if (thread_.joinable()) {
    const char byte = kStop;
    while (::write(pipe_[1], &byte, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
    }
    thread_.join();
  }
  // The write end stays open: a handler that started before the disposition changed may still
  // write to it, and must not hit a descriptor number that was reused meanwhile.
  if (pipe_[0] >= 0) ::close(pipe_[0]);
}

void InterruptWatcher::Run() {
  std::int64_t count = 0;
  char buffer[64];
  while (true) {
    const ssize_t n = ::read(pipe_[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == kStop) return;
      ++count;
      logger_->Log(log::Level::Trace, "plugin received interrupt signal, ignoring", {"count", count});
    }
  }
}

}  // namespace vontra::sdk::backend::grpcplugin
