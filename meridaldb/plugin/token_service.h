// TokenServiceClient: exchanges a user name and password for a gateway token at the gateway's
// token service (an HTTP POST of {"username":..,"password":..} answered with {"authToken":..}).
// Immutable after construction; any thread may fetch tokens at the same time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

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
  // password or the token.
  sdk::errors::Result<std::string> FetchToken(
      std::string_view user, std::string_view password,
      std::optional<std::chrono::system_clock::time_point> deadline = std::nullopt) const;

  const std::string& url() const { return url_; }

 private:
  std::string url_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace vontra::meridaldb::plugin
