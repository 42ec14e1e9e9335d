/*
 * Makes random version 4 UUIDs as tokens and keeps their text in a set under one mutex, where
 * later lookups find them.
 */
#include "tools/demo_gateway/token_store.h"

#include <openssl/rand.h>

#include "tools/demo_gateway/cql_value.h"

namespace vontra::tools::demo_gateway {

std::string TokenStore::Issue() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10, the UUID variant: 0xFF turns into 0xBF, 0x00 into 0x80.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string token = FormatUuid(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
  std::lock_guard lock(mu_);
  tokens_.insert(token);
  return token;
}

bool TokenStore::Valid(const std::string& token) const {
  std::lock_guard lock(mu_);
  return tokens_.count(token) > 0;
}

std::size_t TokenStore::IssuedCount() const {
  std::lock_guard lock(mu_);
  return tokens_.size();
}

}  // namespace vontra::tools::demo_gateway
