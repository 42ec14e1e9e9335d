/*
 * Reads and edits HTTP headers kept in two shapes: a text map with one value per key, where header
 * names may carry a prefix, and a multi-map with a list of values per name. Setters store the
 * key's spelling as given; readers and deleters compare canonical names, so letter case does not
 * matter for valid header names. The single-value getters build the canonical map first and search
 * that.
 */
#include "sdk/backend/records/http_headers.h"

#include <algorithm>

namespace vontra::sdk::backend {
namespace {

// The characters of an HTTP token (RFC 9110 section 5.6.2).
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// The headers that a host sends without the prefix.
bool IsWellKnownHeader(std::string_view canonical) {
  return canonical == "Authorization" || canonical == "X-Id-Token" || canonical == "Cookie";
}

}  // namespace

// A key with a character outside the token set, such as a space, is returned unchanged. Otherwise
// "x-ID-token" becomes "X-Id-Token": the first letter and letters after a hyphen go up, the rest
// down.
std::string CanonicalHeaderKey(std::string_view key) {
  if (!std::all_of(key.begin(), key.end(), IsTokenChar)) return std::string(key);
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

void SetTextMapHTTPHeader(TextHeaders& headers, std::string_view key, std::string value) {
  headers.insert_or_assign(std::string(kHTTPHeaderPrefix) + std::string(key), std::move(value));
}

HTTPHeaders GetTextMapHTTPHeaders(const TextHeaders& headers) {
  HTTPHeaders out;
  for (const auto& [key, value] : headers) {
    std::string canonical = CanonicalHeaderKey(key);
    // Keys that are neither well known nor prefixed are left out. When two keys reach the same
    // canonical name, the one visited later wins.
    if (IsWellKnownHeader(canonical)) out.insert_or_assign(std::move(canonical), std::vector{value});
    if (std::string_view(key).starts_with(kHTTPHeaderPrefix)) {
      out.insert_or_assign(CanonicalHeaderKey(std::string_view(key).substr(kHTTPHeaderPrefix.size())),
                           std::vector{value});
    }
  }
  return out;
}

std::string GetTextMapHTTPHeader(const TextHeaders& headers, std::string_view key) {
  return FirstHeaderValue(GetTextMapHTTPHeaders(headers), key);
}

void DeleteTextMapHTTPHeader(TextHeaders& headers, std::string_view key) {
  const std::string plain = CanonicalHeaderKey(key);
  // The entry may be stored with or without the prefix, so both canonical forms are compared.
  const std::string prefixed = CanonicalHeaderKey(std::string(kHTTPHeaderPrefix) + std::string(key));
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    const std::string canonical = CanonicalHeaderKey(it->first);
    if (canonical == plain || canonical == prefixed) {
      headers.erase(it);
      // erase invalidates the iterator, so the loop must not go on to advance it.
      return;
    }
  }
}

void SetMultiMapHTTPHeader(HTTPHeaders& headers, std::string_view key, std::string value) {
  headers.insert_or_assign(std::string(key), std::vector{std::move(value)});
}

HTTPHeaders GetMultiMapHTTPHeaders(const HTTPHeaders& headers) {
  HTTPHeaders out;
  for (const auto& [key, values] : headers) {
    // Names differing only in case share one list: "x-a" with 1 and "X-A" with 2 give "X-A" with
    // both values, in iteration order.
    auto& merged = out[CanonicalHeaderKey(key)];
    merged.insert(merged.end(), values.begin(), values.end());
  }
  return out;
}

std::string GetMultiMapHTTPHeader(const HTTPHeaders& headers, std::string_view key) {
  return FirstHeaderValue(GetMultiMapHTTPHeaders(headers), key);
}

std::string FirstHeaderValue(const HTTPHeaders& canonical, std::string_view key) {
  // The map's keys must already be canonical, as only the searched key is converted here. A
  // missing name and an empty list both give an empty string.
  auto it = canonical.find(CanonicalHeaderKey(key));
  if (it == canonical.end() || it->second.empty()) return "";
  return it->second.front();
}

void DeleteMultiMapHTTPHeader(HTTPHeaders& headers, std::string_view key) {
  const std::string canonical = CanonicalHeaderKey(key);
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (CanonicalHeaderKey(it->first) == canonical) {
      headers.erase(it);
      return;
    }
  }
}

}  // namespace vontra::sdk::backend
