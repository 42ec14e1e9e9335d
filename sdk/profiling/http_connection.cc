/*
 * Reads and writes one socket under deadlines, polling before each transfer so that a slow client
 * cannot block the thread without limit. For each request, WaitForRequest comes first, then
 * BeginRequest sets the byte budget and the read deadline, while the first write starts the
 * answer's deadline. Reads go through a small buffer that can already hold bytes of the following
 * request. Running out of budget or time leaves a flag set that ends the connection.
 */
#include "sdk/profiling/http_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vontra::sdk::profiling {
namespace {

// How long, and how much, a refused request is read on so that its client sees the refusal.
constexpr auto kLinger = std::chrono::milliseconds(250);
// Checked before each read of up to 4096 bytes, so the drained total can pass it by at most 4095.
constexpr std::size_t kMaxLingerBytes = 1 << 20;

int PollTimeout(HttpConnection::Clock::time_point deadline) {
  // The cast drops the fraction: with 2500.7 ms left the result is 2500 + 1 = 2501. Waits over a
  // minute are cut to 60,000 ms, and WaitFor polls again until the real deadline.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HttpConnection::Clock::now());
  // Rounded up, so that a wait never ends before its deadline and spins.
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000));
}

bool WaitFor(int fd, short events, HttpConnection::Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, PollTimeout(deadline));
    // A hang-up or error counts as ready, so that the recv or send that follows reports it.
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || HttpConnection::Clock::now() >= deadline) return false;
  }
}

// When the socket call fails, `ip` and `port` keep the caller's values.
void Address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

}  // namespace

bool HttpConnection::WaitForRequest() {
  // Bytes already taken from the socket are invisible to poll, so a request sent right behind the
  // last one would seem not to have come.
  if (buffered_ > 0) return true;
  return WaitFor(fd_, POLLIN, Clock::now() + limits_.idle_timeout);
}

void HttpConnection::BeginRequest() {
  budget_ = limits_.max_request_bytes;
  read_deadline_ = Clock::now() + limits_.request_read_timeout;
  write_deadline_.reset();
}

bool HttpConnection::ClientGone() const {
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  // A client that has only shut down its sending side counts as gone too.
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  char byte;
  // Peeking leaves waiting data for read; 0 means the stream has ended.
  return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void HttpConnection::Close() {
  // Closing with unread input can make TCP reset the connection, and the client may then lose the
  // answer. Sending is ended first, and input is dropped until the client stops, the time is up or
  // the cap is reached.
  if (over_budget_) {
    ::shutdown(fd_, SHUT_WR);
    const auto until = Clock::now() + kLinger;
    std::size_t drained = 0;
    char sink[4096];
    while (drained < kMaxLingerBytes && WaitFor(fd_, POLLIN, until)) {
      const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
}

bool HttpConnection::is_readable() const { return buffered_ > 0 || WaitFor(fd_, POLLIN, read_deadline_); }

bool HttpConnection::is_writable() const {
  return WaitFor(fd_, POLLOUT, write_deadline_.value_or(Clock::now() + limits_.response_write_timeout));
}

ssize_t HttpConnection::read(char* ptr, size_t size) {
  // With a budget of 10,000 and full 4096-byte reads, the calls return 4096, 4096 and 1808; only a
  // fourth sets the flag, so a request of exactly the budget passes if nothing reads on.
  if (budget_ == 0) {
    over_budget_ = true;
    return -1;
  }
  if (buffered_ == 0) {
    // The deadline belongs to the whole request, so sending a byte now and then does not extend
    // it.
    if (!WaitFor(fd_, POLLIN, read_deadline_)) {
      timed_out_ = Clock::now() >= read_deadline_;
      return -1;
    }
    ssize_t n;
    do {
      n = ::recv(fd_, buffer_, sizeof buffer_, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    buffered_ = static_cast<std::size_t>(n);
    buffer_at_ = 0;
  }
  const std::size_t n = std::min({size, buffered_, budget_});
  std::memcpy(ptr, buffer_ + buffer_at_, n);
  buffer_at_ += n;
  buffered_ -= n;
  budget_ -= n;
  return static_cast<ssize_t>(n);
}

ssize_t HttpConnection::write(const char* ptr, size_t size) {
  if (!write_deadline_) write_deadline_ = Clock::now() + limits_.response_write_timeout;
  if (!WaitFor(fd_, POLLOUT, *write_deadline_)) {
    timed_out_ = true;
    return -1;
  }
  ssize_t n;
  do {
    // Without MSG_DONTWAIT a large send could block past the deadline; MSG_NOSIGNAL turns a closed
    // peer into an error instead of SIGPIPE. Fewer bytes than `size` may be taken.
    n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;  // the caller writes again
  return n;
}

void HttpConnection::get_remote_ip_and_port(std::string& ip, int& port) const { Address(fd_, true, ip, port); }

void HttpConnection::get_local_ip_and_port(std::string& ip, int& port) const { Address(fd_, false, ip, port); }

}  // namespace vontra::sdk::profiling
