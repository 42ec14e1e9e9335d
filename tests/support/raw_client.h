// RawClient: a TCP client on a bare socket to a loopback port, for what an HTTP client would
// never do: stall, trickle a request, send an endless body, hang up. It connects without waiting,
// so that a connection the server has not accepted yet costs the test nothing; Send waits for
// the connection as it goes. One thread uses it at a time, except that Send and Read may run on
// two threads at once.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vontra::test_support {

class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without waiting: past the server's bound a connection waits in the kernel's queue.
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    (void)::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False once the connection failed.
  bool Send(std::string_view data, std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!data.empty()) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 20) > 0) {
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN) return false;
        if (n > 0) data.remove_prefix(static_cast<size_t>(n));
      }
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    return true;
  }
  // After a head with "Transfer-Encoding: chunked": 64 KiB chunks with no end, until sending
  // fails, `stop` is set or `cap` bytes went out; the bytes sent.
  std::size_t SendEndlessChunkedBody(const std::atomic<bool>& stop, std::size_t cap) {
    static const std::string chunk = "10000\r\n" + std::string(1 << 16, '+') + "\r\n";
    std::size_t sent = 0;
    while (!stop && sent < cap && Send(chunk, std::chrono::seconds(1))) sent += chunk.size();
    return sent;
  }
  // What arrives until the server closes the connection or `timeout` passes; `closed` says which.
  std::string Read(std::chrono::milliseconds timeout, bool* closed = nullptr) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) {
        if (closed != nullptr) *closed = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    if (closed != nullptr) *closed = false;
    return out;
  }
  bool ClosedWithin(std::chrono::milliseconds timeout) {
    bool closed = false;
    Read(timeout, &closed);
    return closed;
  }

 private:
  int fd_;
};

}  // namespace vontra::test_support
