// TokenStore: the tokens that the demo token service has issued, which the demo gateway accepts.
// Safe for concurrent use from any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace vontra::tools::demo_gateway {

class TokenStore {
 public:
  // A new random token, remembered as valid.
  std::string Issue();
  bool Valid(const std::string& token) const;
  std::size_t IssuedCount() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> tokens_;
};

}  // namespace vontra::tools::demo_gateway
