/*
 * Splits a URL into the parts a request needs and puts them back together for the Host header and
 * the request line. ParseUrl narrows views of the input step by step, and the order of the cuts
 * matters: fragment, then path and query, then user information, then host and port.
 */
#include "sdk/httpclient/fetch/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vontra::sdk::backend::httpclient::fetch {
namespace {

std::uint16_t DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

}  // namespace

// "[::1]" becomes "::1". The result is a view into `host`, so it must not outlive the Url or a
// change to that field.
std::string_view Url::bare_host() const {
  std::string_view h = host;
  if (h.size() >= 2 && h.front() == '[') h = h.substr(1, h.size() - 2);
  return h;
}

std::string Url::authority() const { return port == DefaultPort(scheme) ? host : fmt::format("{}:{}", host, port); }

std::string Url::target() const { return query.empty() ? path : path + "?" + query; }

errors::Result<Url> ParseUrl(std::string_view text) {
  // Host, path and query end up in the request's head, where a line break would start a new header
  // line.
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
    return errors::New("URL holds a space or a control character");
  }
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos) return errors::New("URL has no scheme");
  Url url;
  url.scheme = std::string(text.substr(0, colon));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (url.scheme != "http" && url.scheme != "https") {
    return errors::Errorf("unsupported URL scheme \"{}\"", url.scheme);
  }
  std::string_view rest = text.substr(colon + 3);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // This runs after the path is cut off, so an "@" in the path or query is not taken for user
  // information.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

  std::string_view port_text;
  // An IPv6 address holds colons itself, so the port can only be looked for after the bracket.
  // Only the characters inside are checked, not the shape of the address.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return errors::New("bad IPv6 address in URL");
    std::string_view inside = authority.substr(1, close - 1);
    if (inside.empty() || inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return errors::New("bad IPv6 address in URL");
    }
    url.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return errors::New("bad IPv6 address in URL");
      port_text = after.substr(1);
    }
  } else {
    const size_t c = authority.rfind(':');
    url.host = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) port_text = authority.substr(c + 1);
  }
  if (url.host.empty()) return errors::New("URL has no host");
  url.port = DefaultPort(url.scheme);
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The range is checked while the value is still wide; 65536 would become 0 once narrowed to 16
    // bits.
    if (ec != std::errc() || p != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return errors::Errorf("bad port in URL: \"{}\"", port_text);
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  const size_t q = tail.find('?');
  // "/p?x=1" gives path "/p" and query "x=1". A tail of "?x=1" has its mark at 0, so the path
  // becomes "/".
  url.path = q == 0 || tail.empty() ? "/" : std::string(tail.substr(0, q));
  if (q != std::string_view::npos) url.query.assign(tail.data() + q + 1, tail.size() - q - 1);
  return url;
}

std::string PercentEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Bytes are taken as unsigned so that those above 0x7F print as two hex digits: "é" in UTF-8
  // becomes "%C3%A9".
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.append(fmt::format("%{:02X}", c));
    }
  }
  return out;
}

}  // namespace vontra::sdk::backend::httpclient::fetch
