// One outgoing HTTP/1.1 request (a token request, a sampling-strategy poll): it connects, sends the
// request, reads the whole answer within a bound, and closes. The whole exchange ends at one
// deadline, and a cancelled caller stops it within a few tens of milliseconds. No connection is
// reused. Any thread may call Fetch; calls share nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/errors/result.h"
#include "sdk/httpclient/fetch/connection.h"
#include "sdk/httpclient/fetch/url.h"

namespace vontra::sdk::backend::httpclient::fetch {

// The most bytes of a status line and headers that an answer may have.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

struct Request {
  std::string_view method = "GET";
  Url url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;  // sent with a Content-Length when the method is not GET
  std::chrono::steady_clock::time_point deadline;
  CancelCheck cancelled;           // may be empty
  std::size_t max_body_bytes = 0;  // an answer with a longer body fails
  std::string ca_file;             // empty: the platform's roots
};

struct Response {
  int status = 0;
  std::string body;
};

// Why a request failed, beside its message: whether the answer's headers had come (the failure is
// in reading the body), its status code then, and whether the body passed the bound.
class FetchError final : public errors::ErrorNode {
 public:
  FetchError(errors::Error cause, bool headers_done, int status, bool too_long)
      : ErrorNode(cause.Message()),
        cause_(std::move(cause)),
        headers_done_(headers_done),
        status_(status),
        too_long_(too_long) {}
  const errors::Error* Unwrap() const override { return &cause_; }
  bool headers_done() const { return headers_done_; }
  int status() const { return status_; }
  bool too_long() const { return too_long_; }

 private:
  errors::Error cause_;
  bool headers_done_;
  int status_;
  bool too_long_;
};

// Sends `request` and reads the final answer (informational 1xx answers are skipped). Every failure
// is a FetchError; its message reads like "Failed to connect to 127.0.0.1 port 9 after 0 ms: ...",
// "Operation timed out after 300 milliseconds with 0 bytes received" or "transfer closed with 83
// bytes remaining to read".
errors::Result<Response> Fetch(const Request& request);

}  // namespace vontra::sdk::backend::httpclient::fetch
