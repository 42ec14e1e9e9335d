// TokenServiceClient: exchanges a user name and password for a gateway token at the gateway's
// token service (an HTTP POST of {"username":..,"password":..} answered with {"authToken":..}).
// Immutable after construction; any thread may fetch tokens at the same time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/context/context.h"
#include "sdk/context/metadata.h"
#include "sdk/errors/result.h"

namespace vontra::meridaldb::plugin {

class TokenServiceClient {
 public:
  static constexpr std::chrono::milliseconds kTimeLimit{5000};

  // `url` is the full URL of the token endpoint; `time_limit` bounds each whole request.
  explicit TokenServiceClient(std::string url, std::chrono::milliseconds time_limit = kTimeLimit);

  // Requests a new token; the time limit is cut short by `deadline` when that comes earlier. The
  // answer's status code is not examined: a body without "authToken" gives an empty token. Errors
  // begin with the step that failed ("error calling auth service: ...") and never show the
  // password or the token. The request is traced as a child of the span in `call` and carries its
  // trace context.
  sdk::errors::Result<std::string> FetchToken(
      std::string_view user, std::string_view password,
      std::optional<std::chrono::system_clock::time_point> deadline = std::nullopt,
      const sdk::Context& call = sdk::Context()) const;

  const std::string& url() const { return url_; }

 private:
  // The request itself, sending `trace_headers` too and stopping when `call` is cancelled; `status`
  // gets the answer's status code.
  sdk::errors::Result<std::string> Request(std::string_view user, std::string_view password,
                                           std::optional<std::chrono::system_clock::time_point> deadline,
                                           const sdk::Metadata& trace_headers, const sdk::Context& call,
                                           long& status) const;

  std::string url_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace vontra::meridaldb::plugin
