#include "sdk/backend/grpcplugin/signal_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace vontra::sdk::backend::grpcplugin {
namespace {

std::atomic<int> g_signal_pipe{-1};
constexpr char kStop = 0;
constexpr char kInterrupt = 1;
constexpr char kTerminate = 2;

void OnSignal(int signal) {
  const int saved = errno;
  const int fd = g_signal_pipe.load();
  if (fd >= 0) {
    const char byte = signal == SIGTERM ? kTerminate : kInterrupt;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// `flags` beyond SA_RESTART: SA_RESETHAND makes the handler good for one signal only.
void SetDisposition(int signal, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | flags;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

SignalWatcher::SignalWatcher(log::LoggerPtr logger, std::function<void()> on_terminate)
    : logger_(std::move(logger)), on_terminate_(std::move(on_terminate)) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) {
    // Without the pipe interrupts still must not end the process; they just go unlogged, and a
    // termination request keeps its default action.
    SetDisposition(SIGINT, SIG_IGN);
    return;
  }
  // A burst of signals must never block the handler.
  ::fcntl(pipe_[1], F_SETFL, ::fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
  g_signal_pipe.store(pipe_[1]);
  thread_ = std::thread([this] { Run(); });
  SetDisposition(SIGINT, OnSignal);
  SetDisposition(SIGTERM, OnSignal, SA_RESETHAND);
}

SignalWatcher::~SignalWatcher() {
  SetDisposition(SIGINT, SIG_IGN);
  SetDisposition(SIGTERM, SIG_DFL);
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

void SignalWatcher::Run() {
  std::int64_t interrupts = 0;
  char buffer[64];
  while (true) {
    const ssize_t n = ::read(pipe_[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == kStop) return;
      if (buffer[i] == kTerminate) {
        logger_->Debug("plugin received terminate signal, stopping");
        if (on_terminate_) on_terminate_();
        continue;
      }
      ++interrupts;
      logger_->Log(log::Level::Trace, "plugin received interrupt signal, ignoring", {"count", interrupts});
    }
  }
}

}  // namespace vontra::sdk::backend::grpcplugin
