/*
 * Issues random tokens in UUID form and counts down their uses. Issue stores the present limit
 * with each new token, and Valid takes one use off a limited token per accepted call.
 */
#include "tools/demo_gateway/token_store.h"

#include <openssl/rand.h>

#include "tools/demo_gateway/cql_value.h"

namespace vontra::tools::demo_gateway {

std::string TokenStore::Issue() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string token = FormatUuid(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
  std::lock_guard lock(mu_);
  tokens_.emplace(token, calls_per_token_);
  return token;
}

bool TokenStore::Valid(const std::string& token) const {
  std::lock_guard lock(mu_);
  const auto it = tokens_.find(token);
  if (it == tokens_.end() || it->second < 0) return false;
  // A limit of 2 runs 2, 1, -1: a spent token can't rest at 0, which means no limit.
  if (it->second > 0 && --it->second == 0) it->second = -1;  // that was its last call
  return true;
}

void TokenStore::SetCallsPerToken(int calls) {
  std::lock_guard lock(mu_);
  calls_per_token_ = calls;
}

// Spent tokens stay in the map and are counted too.
std::size_t TokenStore::IssuedCount() const {
  std::lock_guard lock(mu_);
  return tokens_.size();
}

}  // namespace vontra::tools::demo_gateway
