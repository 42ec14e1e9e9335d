// Forwarded HTTP headers of requests: the canonical header form and the operations behind the
// SetHTTPHeader / GetHTTPHeaders / GetHTTPHeader / DeleteHTTPHeader members of the request records.
// Pure functions over the maps they are given; the caller owns any synchronisation.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vontra::sdk::backend {

// Header text map of the text-map requests: HTTP headers under "http_"-prefixed keys, plus the
// three well-known headers that may stand without the prefix.
using TextHeaders = std::map<std::string, std::string>;
// An HTTP header multimap: every name with its values in order.
using HTTPHeaders = std::map<std::string, std::vector<std::string>>;

// The prefix that marks a text-map key as a forwarded HTTP header.
inline constexpr std::string_view kHTTPHeaderPrefix = "http_";

// The first letter and every letter after a hyphen in upper case, the others in lower case. A key
// holding a space or a character outside the HTTP token set comes back unchanged.
std::string CanonicalHeaderKey(std::string_view key);

// Operations on a text map.
void SetTextMapHTTPHeader(TextHeaders& headers, std::string_view key, std::string value);
HTTPHeaders GetTextMapHTTPHeaders(const TextHeaders& headers);
std::string GetTextMapHTTPHeader(const TextHeaders& headers, std::string_view key);
void DeleteTextMapHTTPHeader(TextHeaders& headers, std::string_view key);

// Operations on a multimap that keeps the keys as they were set.
void SetMultiMapHTTPHeader(HTTPHeaders& headers, std::string_view key, std::string value);
HTTPHeaders GetMultiMapHTTPHeaders(const HTTPHeaders& headers);
std::string GetMultiMapHTTPHeader(const HTTPHeaders& headers, std::string_view key);
void DeleteMultiMapHTTPHeader(HTTPHeaders& headers, std::string_view key);

// The first value of `key`, in canonical form, in a multimap whose keys are canonical already (the
// result of GetHTTPHeaders); empty when absent.
std::string FirstHeaderValue(const HTTPHeaders& canonical, std::string_view key);

}  // namespace vontra::sdk::backend
