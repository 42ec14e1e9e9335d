// HttpConnection: one accepted connection of the profiling server as the HTTP library reads and
// writes it, with the bounds that keep a client from holding the server: a wait for the next
// request that ends after an idle time, a deadline for reading each request's head and body, a
// deadline for writing its answer, and a cap on the bytes one request may send, however its body
// is framed. Owned and used by the one worker thread that serves the connection; ClientGone and
// the socket's shut-down may come from other threads.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <optional>

#include "sdk/profiling/server_limits.h"

namespace vontra::sdk::profiling {

class HttpConnection final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  HttpConnection(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {}
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Waits for the first byte of the next request; false when the idle time passes first or the
  // connection ends.
  bool WaitForRequest();
  // Starts the deadlines and the byte budget of the next request.
  void BeginRequest();
  // True once the request tried to read past its byte budget.
  bool OverBudget() const { return over_budget_; }
  // True once a read or a write ran out of its time.
  bool TimedOut() const { return timed_out_; }
  // True when the client closed or reset the connection; any thread.
  bool ClientGone() const;
  // The connection ends after the answer to this request.
  void CloseAfterAnswer() { close_after_answer_ = true; }
  bool Closing() const { return close_after_answer_ || over_budget_ || timed_out_; }
  // Closes the socket. After a request that went past its budget the client may still be
  // sending: what it sends is read and dropped briefly first, so that it can read the refusal.
  void Close();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  // Waits until the socket has `events` or `deadline` passes; false on time-out or failure.
  bool Await(short events, Clock::time_point deadline);

  int fd_;
  ConnectionLimits limits_;
  char buffer_[4096];
  std::size_t buffered_ = 0;  // bytes of buffer_ not yet read, from buffer_at_
  std::size_t buffer_at_ = 0;
  std::size_t budget_ = 0;
  Clock::time_point read_deadline_{};
  std::optional<Clock::time_point> write_deadline_;
  bool over_budget_ = false;
  bool timed_out_ = false;
  bool close_after_answer_ = false;
};

}  // namespace vontra::sdk::profiling
