// The bounds of the profiling server: how many connections it serves at once, and how long and
// how much one connection and one request may take. Plain values, copied freely.
#pragma once

#include <chrono>
#include <cstddef>

namespace vontra::sdk::profiling {

// The largest request body (the symbol request's addresses), however it is framed.
inline constexpr std::size_t kMaxRequestBodyBytes = 1 << 20;
// The request line and headers.
inline constexpr std::size_t kMaxRequestHeadBytes = 64 << 10;

struct ConnectionLimits {
  std::chrono::milliseconds idle_timeout{5000};          // for the first byte of a request
  std::chrono::milliseconds request_read_timeout{5000};  // for the whole head and body
  std::chrono::milliseconds response_write_timeout{10000};
  std::size_t max_request_bytes = kMaxRequestHeadBytes + kMaxRequestBodyBytes;  // head, framing, body
};

struct ServerLimits {
  // Connections served at once, each by a worker of its own; more wait to be accepted.
  std::size_t max_connections = 16;
  ConnectionLimits connection;
};

}  // namespace vontra::sdk::profiling
