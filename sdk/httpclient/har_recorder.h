// HARRecorder: records the outgoing HTTP exchanges of one call and renders them as an HTTP Archive
// (HAR 1.2). Bodies are kept up to a per-body and a total limit. The outgoing requests of one call
// may run on several threads, so recording is locked.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/httpclient/contextual_middleware.h"

namespace vontra::sdk::backend::httpclient {

inline constexpr size_t kHARBodyLimit = 64u << 20;    // per recorded body
inline constexpr size_t kHARTotalLimit = 256u << 20;  // all bodies together

class HARRecorder {
 public:
  HARRecorder(size_t body_limit = kHARBodyLimit, size_t total_limit = kHARTotalLimit)
      : body_limit_(body_limit), total_limit_(total_limit) {}

  void Record(const Request& req, const errors::Result<Response>& resp, std::chrono::system_clock::time_point started,
              std::chrono::nanoseconds took);
  bool Empty() const;
  // The archive as JSON text.
  errors::Result<std::string> Render() const;

 private:
  struct Entry {
    Request request;
    std::optional<Response> response;
    std::string error;
    std::chrono::system_clock::time_point started;
    std::chrono::nanoseconds took;
  };
  std::string Keep(const std::string& body);

  const size_t body_limit_;
  const size_t total_limit_;
  mutable std::mutex mu_;
  size_t kept_ = 0;
  std::vector<Entry> entries_;
};

// The interceptor "sdk-har-capture": records every exchange of the call in `recorder`.
std::shared_ptr<const Middleware> NewHARCaptureMiddleware(std::shared_ptr<HARRecorder> recorder);

// The recorder of the call's query interactions, when capture is on.
Context WithHARRecorder(const Context& ctx, std::shared_ptr<HARRecorder> recorder);
std::shared_ptr<HARRecorder> HARRecorderFromContext(const Context& ctx);

}  // namespace vontra::sdk::backend::httpclient
