/*
 * Formats a user agent as text and parses that same form back, accepting a version suffix without
 * spaces, as in "1.2.3-beta".
 */
#include "sdk/useragent/user_agent.h"

#include <re2/re2.h>

namespace vontra::sdk::backend::useragent {

std::string UserAgent::String() const { return "Vontra/" + vontraVersion_ + " (" + os_ + "; " + arch_ + ")"; }

errors::Result<UserAgent> Parse(std::string_view text) {
  static const RE2 kPattern(R"(^Vontra/([0-9]+\.[0-9]+\.[0-9]+(?:[^\s]+)?) \(([a-zA-Z0-9]+); ([a-zA-Z0-9]+)\)$)");
  std::string version, os, arch;
  if (!RE2::FullMatch(text, kPattern, &version, &os, &arch)) return errors::New("invalid user agent format");
  // The constructor takes arch before os, the reverse of their order in the text.
  return UserAgent(std::move(version), std::move(arch), std::move(os));
}

}  // namespace vontra::sdk::backend::useragent
