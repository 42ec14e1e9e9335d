// The parts of an absolute http or https URL that one outgoing request needs. A plain value; any
// thread may use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/errors/result.h"

namespace vontra::sdk::backend::httpclient::fetch {

struct Url {
  std::string scheme;      // "http" or "https", in lower case
  std::string host;        // a name, an IPv4 address, or an IPv6 address in brackets ("[::1]")
  std::uint16_t port = 0;  // the given port, else the scheme's default
  std::string path;        // "/" when the URL has none
  std::string query;       // without the "?"; empty when there is none

  // The host without IPv6 brackets, as the resolver wants it.
  std::string_view bare_host() const;
  // "host" or "host:port" when the port is not the scheme's default, for the Host header.
  std::string authority() const;
  // The path and the query, as the request line carries them.
  std::string target() const;
};

// Parses `text`. User information is accepted and dropped; a fragment is dropped. Fails on another
// scheme, an empty host, a malformed IPv6 address or port, and on spaces or control characters.
errors::Result<Url> ParseUrl(std::string_view text);

// `text` with every byte but the unreserved ones (letters, digits, "-._~") percent-encoded.
std::string PercentEncode(std::string_view text);

}  // namespace vontra::sdk::backend::httpclient::fetch
