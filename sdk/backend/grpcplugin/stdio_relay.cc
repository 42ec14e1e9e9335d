#include "sdk/backend/grpcplugin/stdio_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

// About 256 KiB of output waits for the host before writers block.
constexpr std::size_t kMaxQueuedChunks = 256;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

errors::Result<std::unique_ptr<StdioRelay>> StdioRelay::Create() {
  std::unique_ptr<StdioRelay> relay(new StdioRelay());
  if (::pipe2(relay->out_pipe_, O_CLOEXEC) != 0) return errors::SystemCall("pipe", "", errors::Errno(errno));
  if (::pipe2(relay->err_pipe_, O_CLOEXEC) != 0) return errors::SystemCall("pipe", "", errors::Errno(errno));
  return relay;
}

StdioRelay::~StdioRelay() {
  Restore();
  CloseFd(out_pipe_[0]);
  CloseFd(out_pipe_[1]);
  CloseFd(err_pipe_[0]);
  CloseFd(err_pipe_[1]);
}

void StdioRelay::Redirect() {
  if (redirected_) return;
  redirected_ = true;
  std::fflush(stdout);
  std::fflush(stderr);
  saved_out_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // A descriptor that cannot be saved is left where it is, so it can be given back.
  if (saved_out_ >= 0) ::dup2(out_pipe_[1], STDOUT_FILENO);
  if (saved_err_ >= 0) ::dup2(err_pipe_[1], STDERR_FILENO);
  out_reader_ = std::thread([this] { ReadLoop(out_pipe_[0], StdioChannel::Stdout); });
  err_reader_ = std::thread([this] { ReadLoop(err_pipe_[0], StdioChannel::Stderr); });
}

void StdioRelay::Restore() {
  if (redirected_) {
    redirected_ = false;
    std::fflush(stdout);
    std::fflush(stderr);
    {
      std::lock_guard lock(mu_);
      draining_ = true;
    }
    changed_.notify_all();
    // Once no descriptor refers to the write ends, the readers see the end of their pipe.
    if (saved_out_ >= 0) ::dup2(saved_out_, STDOUT_FILENO);
    if (saved_err_ >= 0) ::dup2(saved_err_, STDERR_FILENO);
    CloseFd(saved_out_);
    CloseFd(saved_err_);
    CloseFd(out_pipe_[1]);
    CloseFd(err_pipe_[1]);
    out_reader_.join();
    err_reader_.join();
  }
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  changed_.notify_all();
}

void StdioRelay::ReadLoop(int fd, StdioChannel channel) {
  char buffer[kMaxChunk];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    Push({channel, std::string(buffer, static_cast<std::size_t>(n))});
  }
}

void StdioRelay::Push(StdioChunk chunk) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return queue_.size() < kMaxQueuedChunks || draining_; });
  // While draining nobody may be left to read: keep a bounded amount, drop the rest.
  if (queue_.size() >= kMaxQueuedChunks) return;
  queue_.push_back(std::move(chunk));
  lock.unlock();
  changed_.notify_all();
}

std::optional<StdioChunk> StdioRelay::Next(const std::function<bool()>& stop) {
  std::unique_lock lock(mu_);
  while (queue_.empty()) {
    if (ended_ || (stop && stop())) return std::nullopt;
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  StdioChunk chunk = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return chunk;
}

}  // namespace vontra::sdk::backend::grpcplugin
