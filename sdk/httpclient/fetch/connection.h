// One client connection for one HTTP request: a TCP socket, with TLS over it for https, whose every
// wait ends at the request's deadline or when the request is cancelled. Owned and used by one
// thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/errors/result.h"
#include "sdk/httpclient/fetch/url.h"

namespace vontra::sdk::backend::httpclient::fetch {

// Answers an error (its message says why) once the request should stop; an empty error otherwise.
using CancelCheck = std::function<errors::Error()>;

struct Limits {
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point deadline;
  CancelCheck cancelled;  // may be empty
};

class Connection {
 public:
  // Connects to the URL's host and port, trying each address in turn, and for https completes the
  // TLS handshake, checking the server's certificate and name against `ca_file` (empty: the
  // platform's roots, SSL_CERT_FILE when it is set).
  static errors::Result<std::unique_ptr<Connection>> Dial(const Url& url, const std::string& ca_file,
                                                          const Limits& limits);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Writes all of `data`.
  errors::Error WriteAll(std::string_view data);
  // Reads what has come, up to `size` bytes; 0 at the end of the stream.
  errors::Result<std::size_t> Read(char* buffer, std::size_t size);

  // Bytes read so far, for the timeout's message.
  std::size_t bytes_read() const { return bytes_read_; }

 private:
  struct Tls;
  Connection(int fd, const Limits& limits);
  // Waits until the socket is ready for `events` (poll flags), the deadline passes or the request is
  // cancelled.
  errors::Error Wait(short events);
  errors::Error Handshake(const Url& url, const std::string& ca_file);

  int fd_;
  Limits limits_;
  std::unique_ptr<Tls> tls_;
  std::size_t bytes_read_ = 0;
};

// "Operation timed out after N milliseconds with M bytes received": it reports a timeout.
errors::Error TimedOut(const Limits& limits, std::size_t bytes_read);

}  // namespace vontra::sdk::backend::httpclient::fetch
