// SecretRedactor: the secrets of one data source (its token or password, and the tokens fetched
// for it) and the one place that takes them out of texts that leave the plugin: query errors,
// health messages and the log lines made of them. A gateway or token service may well echo what it
// was sent. Any thread may add secrets and redact at the same time.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/errors/error.h"

namespace vontra::meridaldb::plugin {

// What a secret is replaced by.
inline constexpr std::string_view kRedactedMarker = "[redacted]";

class SecretRedactor {
 public:
  // The fetched tokens remembered: those of the calls of the last moments are enough, as an answer
  // can only echo the token of its own call.
  static constexpr std::size_t kRememberedTokens = 64;

  // Secrets shorter than this are left in texts: replacing every "t" or "ab" would make any text
  // unreadable, and so short a secret is no secret to hide.
  static constexpr std::size_t kMinSecretLength = 4;

  explicit SecretRedactor(std::vector<std::string> fixed = {});

  // Remembers a token fetched for one call; the oldest is forgotten past kRememberedTokens.
  void AddFetched(std::string token);

  // `text` with every secret in it replaced by the marker.
  std::string Redact(std::string_view text) const;
  // `err` itself when its message holds no secret, else a new error with the redacted message.
  sdk::errors::Error Redact(const sdk::errors::Error& err) const;

 private:
  const std::vector<std::string> fixed_;
  mutable std::mutex mu_;
  std::deque<std::string> fetched_;
};

}  // namespace vontra::meridaldb::plugin
