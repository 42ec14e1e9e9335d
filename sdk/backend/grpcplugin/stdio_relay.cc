#include "sdk/backend/grpcplugin/stdio_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

// What a queued chunk costs beside its bytes, so that many tiny chunks stay bounded too.
constexpr std::size_t kChunkOverhead = 64;
// The rest of a line that was let in may pass the bound by this much, so that lines arrive whole.
constexpr std::size_t kLineAllowance = 64 * 1024;
// How long the end of the relay keeps reading what is still in the pipes: a writer that keeps
// writing must not keep it.
constexpr auto kDrainTime = std::chrono::milliseconds(200);

constexpr int kRead = 0;
constexpr int kWrite = 1;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

enum class ReadResult { Data, Empty, End };

}  // namespace

StdioRelay::StdioRelay(log::LoggerPtr logger, int stdout_fd, int stderr_fd)
    : logger_(std::move(logger)), targets_{stdout_fd, stderr_fd} {}

errors::Result<std::unique_ptr<StdioRelay>> StdioRelay::Create(log::LoggerPtr logger, int stdout_fd, int stderr_fd) {
  std::unique_ptr<StdioRelay> relay(new StdioRelay(std::move(logger), stdout_fd, stderr_fd));
  for (auto& pipe : relay->pipes_) {
    if (::pipe2(pipe, O_CLOEXEC) != 0) return errors::SystemCall("pipe", "", errors::Errno(errno));
    // Only the reader's end: writers keep blocking writes, as on any pipe.
    ::fcntl(pipe[kRead], F_SETFL, ::fcntl(pipe[kRead], F_GETFL) | O_NONBLOCK);
  }
  relay->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (relay->wake_ < 0) return errors::SystemCall("eventfd", "", errors::Errno(errno));
  return relay;
}

StdioRelay::~StdioRelay() {
  Restore();
  for (auto& pipe : pipes_) {
    CloseFd(pipe[kRead]);
    CloseFd(pipe[kWrite]);
  }
  CloseFd(wake_);
}

void StdioRelay::Redirect() {
  if (redirected_) return;
  redirected_ = true;
  std::fflush(stdout);
  std::fflush(stderr);
  for (int i = 0; i < 2; ++i) {
    saved_[i] = ::fcntl(targets_[i], F_DUPFD_CLOEXEC, 3);
    // A descriptor that cannot be saved is left where it is, so it can be given back.
    if (saved_[i] >= 0) ::dup2(pipes_[i][kWrite], targets_[i]);
  }
  reader_ = std::thread([this] { ReadLoop(); });
}

void StdioRelay::Restore() {
  if (redirected_) {
    redirected_ = false;
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      if (saved_[i] >= 0) ::dup2(saved_[i], targets_[i]);
      CloseFd(saved_[i]);
      CloseFd(pipes_[i][kWrite]);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    reader_.join();
    for (auto& pipe : pipes_) CloseFd(pipe[kRead]);
  }
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    dropping_ = false;
    dropped = std::exchange(dropped_lines_, 0);
  }
  changed_.notify_all();
  ReportDropped(dropped);
}

void StdioRelay::ReadLoop() {
  char buffer[kMaxChunk];
  auto read_once = [&](int index) {
    const ssize_t n = ::read(pipes_[index][kRead], buffer, sizeof buffer);
    if (n > 0) {
      Accept(index == 0 ? StdioChannel::Stdout : StdioChannel::Stderr,
             std::string_view(buffer, static_cast<std::size_t>(n)));
      return ReadResult::Data;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadResult::Empty;
    return ReadResult::End;
  };

  pollfd fds[3] = {{pipes_[0][kRead], POLLIN, 0}, {pipes_[1][kRead], POLLIN, 0}, {wake_, POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      // A negative descriptor is one poll skips.
      if (fds[i].revents != 0 && read_once(i) == ReadResult::End) fds[i].fd = -1;
    }
  }
  // Told to finish: what the pipes hold already still goes to the host.
  const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
  for (bool more = true; more && std::chrono::steady_clock::now() < deadline;) {
    more = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0) continue;
      const ReadResult result = read_once(i);
      if (result == ReadResult::Data) more = true;
      if (result == ReadResult::End) fds[i].fd = -1;
    }
  }
}

void StdioRelay::Accept(StdioChannel channel, std::string_view data) {
  std::string kept;
  {
    std::lock_guard lock(mu_);
    LineState& line = lines_[channel == StdioChannel::Stdout ? 0 : 1];
    while (!data.empty()) {
      const std::size_t end = data.find('\n');
      const std::string_view piece = data.substr(0, end == std::string_view::npos ? data.size() : end + 1);
      data.remove_prefix(piece.size());
      const std::size_t need = queued_bytes_ + kChunkOverhead + kept.size() + piece.size();
      // A line is let in or dropped as a whole, from its start.
      const bool keep =
          line.at_start ? !dropping_ && need <= kMaxQueuedBytes : line.kept && need <= kMaxQueuedBytes + kLineAllowance;
      if (keep) {
        kept.append(piece);
      } else {
        if (line.at_start || line.kept) ++dropped_lines_;
        dropping_ = true;
      }
      line.kept = keep;
      line.at_start = piece.back() == '\n';
    }
    if (kept.empty()) return;
    // Joined to the chunk before it when they fit together, so that the host gets fewer messages.
    if (!queue_.empty() && queue_.back().channel == channel && queue_.back().data.size() + kept.size() <= kMaxChunk) {
      queue_.back().data.append(kept);
      queued_bytes_ += kept.size();
    } else {
      queued_bytes_ += kept.size() + kChunkOverhead;
      queue_.push_back({channel, std::move(kept)});
    }
  }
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
  queued_bytes_ -= chunk.data.size() + kChunkOverhead;
  // Lines are let in again once the host has read half the queue.
  std::uint64_t dropped = 0;
  if (dropping_ && queued_bytes_ <= kMaxQueuedBytes / 2) {
    dropping_ = false;
    dropped = std::exchange(dropped_lines_, 0);
  }
  lock.unlock();
  ReportDropped(dropped);
  return chunk;
}

void StdioRelay::ReportDropped(std::uint64_t lines) {
  if (lines == 0 || !logger_) return;
  logger_->Warn("Dropped lines of standard output and error that the host did not read", "lines", lines);
}

}  // namespace vontra::sdk::backend::grpcplugin
