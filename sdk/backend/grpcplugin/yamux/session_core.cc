/*
 * Sends frames on the shared socket and keeps the table of live streams, each under its own mutex,
 * so a writer blocked on a full socket does not hold up lookups. Once shut_down_ is set, by
 * Shutdown or by a failed send, it stays set and later writes fail.
 */
#include "sdk/backend/grpcplugin/yamux/session_core.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "sdk/backend/grpcplugin/yamux/stream.h"
#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend::grpcplugin::yamux {

namespace {

// A peer that takes nothing for this long is gone; its session ends instead of blocking writers.
constexpr timeval kWriteTimeout{.tv_sec = 10, .tv_usec = 0};

}  // namespace

SessionCore::SessionCore(int fd) : fd_(fd) {
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &kWriteTimeout, sizeof kWriteTimeout);
}

// Streams hold the core too, so the descriptor stays open until the session and the last stream
// have let go of it.
SessionCore::~SessionCore() { ::close(fd_); }

errors::Error SessionCore::Write(const Header& header, std::string_view payload) {
  const auto head = EncodeHeader(header);
  std::lock_guard lock(write_mu_);
  if (shut_down_) return errors::New("the session is closed");
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(payload.data()), payload.size()}};
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = payload.empty() ? 1 : 2;
  while (msg.msg_iovlen > 0) {
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      // Part of the frame may be out already, and the peer would misread whatever followed it, so
      // the connection is given up.
      shut_down_ = true;
      ::shutdown(fd_, SHUT_RDWR);
      return errors::SystemCall("sendmsg", "", errors::Errno(code));
    }
    auto left = static_cast<std::size_t>(n);
    // After a short send, finished parts are skipped and the next one is resumed inside: with a
    // 12-byte header and 100 payload bytes, 50 sent leaves left at 38 and 62 bytes to go.
    while (msg.msg_iovlen > 0 && left >= msg.msg_iov->iov_len) {
      left -= msg.msg_iov->iov_len;
      ++msg.msg_iov;
      --msg.msg_iovlen;
    }
    if (msg.msg_iovlen > 0) {
      msg.msg_iov->iov_base = static_cast<char*>(msg.msg_iov->iov_base) + left;
      msg.msg_iov->iov_len -= left;
    }
  }
  return {};
}

void SessionCore::Shutdown() {
  // Without the write lock: shutting the socket down is what wakes a writer stuck on a full one.
  shut_down_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

std::shared_ptr<Stream> SessionCore::Find(std::uint32_t id) {
  std::lock_guard lock(streams_mu_);
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

void SessionCore::Add(std::shared_ptr<Stream> stream) {
  std::lock_guard lock(streams_mu_);
  // An ID already in the table would keep its old stream; the session calls Find first.
  streams_.emplace(stream->id(), std::move(stream));
}

void SessionCore::Forget(std::uint32_t id) {
  // Declared before the lock because locals are destroyed in reverse order.
  std::shared_ptr<Stream> gone;  // released outside the lock
  std::lock_guard lock(streams_mu_);
  if (auto it = streams_.find(id); it != streams_.end()) {
    gone = std::move(it->second);
    streams_.erase(it);
  }
}

std::size_t SessionCore::Count() {
  std::lock_guard lock(streams_mu_);
  return streams_.size();
}

std::map<std::uint32_t, std::shared_ptr<Stream>> SessionCore::TakeAll() {
  std::lock_guard lock(streams_mu_);
  return std::exchange(streams_, {});
}

}  // namespace vontra::sdk::backend::grpcplugin::yamux
