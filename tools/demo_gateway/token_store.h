// TokenStore: the tokens that the demo token service has issued, which the demo gateway accepts.
// Safe for concurrent use from any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace vontra::tools::demo_gateway {

class TokenStore {
 public:
  // A new random token, remembered as valid.
  std::string Issue();
  // Whether the gateway accepts `token` for one more call; a token with a use limit spends a use.
  bool Valid(const std::string& token) const;
  std::size_t IssuedCount() const;
  // Each token issued from now on is accepted for `calls` calls, then expires (0: never).
  void SetCallsPerToken(int calls);

 private:
  mutable std::mutex mu_;
  mutable std::map<std::string, int> tokens_;  // token -> calls left, 0 for no limit
  int calls_per_token_ = 0;
};

}  // namespace vontra::tools::demo_gateway
