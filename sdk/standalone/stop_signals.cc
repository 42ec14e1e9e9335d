#include "sdk/standalone/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "sdk/errors/kinds.h"

namespace vontra::sdk::standalone {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

std::atomic<int> g_stop_pipe{-1};
struct sigaction g_previous[2];

void OnStop(int signal) {
  const int saved = errno;
  const int fd = g_stop_pipe.load();
  if (fd >= 0) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

errors::Result<std::unique_ptr<StopSignals>> StopSignals::Catch() {
  std::unique_ptr<StopSignals> caught(new StopSignals());
  if (::pipe2(caught->pipe_, O_CLOEXEC) != 0) return errors::SystemCall("pipe", "", errors::Errno(errno));
  // A burst of signals must never block the handler.
  ::fcntl(caught->pipe_[1], F_SETFL, ::fcntl(caught->pipe_[1], F_GETFL) | O_NONBLOCK);
  g_stop_pipe.store(caught->pipe_[1]);
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
  return caught;
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  g_stop_pipe.store(-1);
  // The write end stays open: a handler that started before the dispositions changed back may
  // still write to it, and must not hit a descriptor number that was reused meanwhile.
  if (pipe_[0] >= 0) ::close(pipe_[0]);
}

int StopSignals::Wait() {
  while (true) {
    char byte = 0;
    const ssize_t n = ::read(pipe_[0], &byte, 1);
    if (n == 1) return static_cast<unsigned char>(byte);
    if (n < 0 && errno != EINTR) return SIGTERM;  // the pipe broke: nothing can tell us any more
  }
}

}  // namespace vontra::sdk::standalone
