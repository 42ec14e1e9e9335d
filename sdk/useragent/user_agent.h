// UserAgent: the host's user-agent text, parsed. An immutable value; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "sdk/errors/result.h"

namespace vontra::sdk::backend::useragent {

class UserAgent {
 public:
  UserAgent(std::string version, std::string arch, std::string os)
      : vontraVersion_(std::move(version)), arch_(std::move(arch)), os_(std::move(os)) {}

  const std::string& VontraVersion() const { return vontraVersion_; }
  const std::string& Arch() const { return arch_; }
  const std::string& OS() const { return os_; }
  bool IsUnknown() const { return unknown_; }
  // "Vontra/<version> (<os>; <arch>)"
  std::string String() const;

 private:
  std::string vontraVersion_;
  std::string arch_;
  std::string os_;
  bool unknown_ = false;
};

// Parses "Vontra/<version> (<os>; <arch>)"; "invalid user agent format" otherwise.
errors::Result<UserAgent> Parse(std::string_view text);

}  // namespace vontra::sdk::backend::useragent
