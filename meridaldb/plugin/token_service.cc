#include "meridaldb/plugin/token_service.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "meridaldb/models/json_members.h"
#include "meridaldb/models/query_limits.h"
#include "sdk/backend/tracing/client_span.h"
#include "sdk/errors/kinds.h"

namespace vontra::meridaldb::plugin {
namespace {

namespace errors = sdk::errors;

constexpr std::string_view kMarshalError = "error marshalling request: {}";
constexpr std::string_view kRequestError = "error creating request: {}";
constexpr std::string_view kCallError = "error calling auth service: {}";
constexpr std::string_view kReadError = "error reading response body: {}";
constexpr std::string_view kDecodeError = "error unmarshalling response body: {}";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Appends `text` as a JSON string. Text that is not UTF-8 cannot be encoded.
errors::Error AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '<':
          out.append("\\u003c");
          break;
        case '>':
          out.append("\\u003e");
          break;
        case '&':
          out.append("\\u0026");
          break;
        default:
          if (c < 0x20) {
            out.append(fmt::format("\\u{:04x}", c));
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++p;
      continue;
    }
    // A well-formed multi-byte sequence (no overlong forms, no surrogates, at most U+10FFFF).
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || end - p < len) return errors::New("the text is not valid UTF-8");
    std::uint32_t cp = c & (0xFF >> (len + 1));
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return errors::New("the text is not valid UTF-8");
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return errors::New("the text is not valid UTF-8");
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out.append(fmt::format("\\u{:04x}", cp));
    } else {
      out.append(reinterpret_cast<const char*>(p), len);
    }
    p += len;
  }
  out.push_back('"');
  return {};
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
  std::string body;
  bool headers_done = false;  // the blank line after the final response's headers has arrived
  bool too_long = false;      // the body passed kMaxTokenBodyBytes and the transfer was stopped
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > models::kMaxTokenBodyBytes) {
    t->too_long = true;
    return 0;  // libcurl ends the transfer at once
  }
  t->body.append(data, n);
  return n;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->headers_done = false;  // a new response (after 100 Continue, say)
  } else if (line == "\r\n" || line == "\n") {
    t->headers_done = true;
  }
  return size * count;
}

std::string CurlMessage(CURLcode code, const char* buffer) {
  if (buffer[0] != '\0') {
    std::string_view text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return std::string(text);
  }
  return curl_easy_strerror(code);
}

// The token request as its span shows it: the method and where it went, never the user info or
// the query of the URL.
sdk::backend::tracing::SpanAttributes RequestSpanAttributes(const std::string& text) {
  sdk::backend::tracing::SpanAttributes attrs = {{"http.request.method", std::string("POST")}};
  std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return attrs;
  auto part = [&](CURLUPart which, unsigned flags = 0) {
    char* got = nullptr;
    std::string out;
    if (curl_url_get(url.get(), which, &got, flags) == CURLUE_OK && got != nullptr) out = got;
    curl_free(got);
    return out;
  };
  const std::string scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST);
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT), path = part(CURLUPART_PATH);
  attrs.emplace_back("url.full", scheme + "://" + host + ":" + port + path);
  attrs.emplace_back("server.address", host);
  if (!port.empty()) attrs.emplace_back("server.port", static_cast<int64_t>(std::stol(port)));
  return attrs;
}

}  // namespace

TokenServiceClient::TokenServiceClient(std::string url, std::chrono::milliseconds time_limit)
    : url_(std::move(url)), time_limit_(time_limit) {
  GlobalInit();
}

errors::Result<std::string> TokenServiceClient::Request(std::string_view user, std::string_view password,
                                                        std::optional<std::chrono::system_clock::time_point> deadline,
                                                        const sdk::Metadata& trace_headers, long& status) const {
  std::string body = R"({"username":)";
  if (errors::Error err = AppendJsonString(body, user)) {
    return errors::Wrapf(err, fmt::runtime(kMarshalError), err);
  }
  body.append(R"(,"password":)");
  if (errors::Error err = AppendJsonString(body, password)) {
    return errors::Wrapf(err, fmt::runtime(kMarshalError), err);
  }
  body.push_back('}');

  std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!url || !curl) return errors::Errorf(fmt::runtime(kRequestError), "out of memory");
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, url_.c_str(), 0); uc != CURLUE_OK) {
    return errors::Errorf(fmt::runtime(kRequestError), curl_url_strerror(uc));
  }

  auto limit = time_limit_;
  if (deadline) {
    // Rounded up: a request cut by the deadline must end at it, never a moment before, or its
    // caller cannot tell the deadline's failure from any other.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::system_clock::now());
    limit = std::min(limit, left);
  }
  if (limit <= std::chrono::milliseconds::zero()) {
    return errors::Wrapf(errors::DeadlineExceeded(), fmt::runtime(kCallError), errors::DeadlineExceeded());
  }

  std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  for (const auto& [key, value] : trace_headers) {
    const std::string line = key + ": " + value;
    if (curl_slist* more = curl_slist_append(headers.get(), line.c_str())) {
      headers.release();
      headers.reset(more);
    }
  }
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // timeouts must not raise signals in a threaded process
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // The platform's trust roots: OpenSSL's SSL_CERT_FILE when it is set, else libcurl's bundle.
  if (const char* roots = std::getenv("SSL_CERT_FILE"); roots != nullptr && *roots != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, roots);
  }

  CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Scrub the request body: it holds the password.
  std::fill(body.begin(), body.end(), '\0');
  if (transfer.too_long) {
    return errors::Errorf(fmt::runtime(kReadError),
                          fmt::format("the answer is longer than {} bytes", models::kMaxTokenBodyBytes));
  }
  if (code != CURLE_OK) {
    const std::string message = CurlMessage(code, error_buffer);
    return errors::Errorf(fmt::runtime(transfer.headers_done ? kReadError : kCallError), message);
  }

  std::string token;
  const std::array members = {models::JsonMember::Text("authToken", &token)};
  if (errors::Error err = models::DecodeJsonObject(transfer.body, members)) {
    return errors::Wrapf(err, fmt::runtime(kDecodeError), err);
  }
  if (token.size() > models::kMaxTokenBytes) {
    return errors::Errorf(fmt::runtime(kDecodeError),
                          fmt::format("the token is longer than {} bytes", models::kMaxTokenBytes));
  }
  return token;
}

errors::Result<std::string> TokenServiceClient::FetchToken(
    std::string_view user, std::string_view password, std::optional<std::chrono::system_clock::time_point> deadline,
    const sdk::Context& call) const {
  namespace tracing = sdk::backend::tracing;
  auto traced = tracing::StartClientSpan(call, "POST", RequestSpanAttributes(url_));
  long status = 0;
  auto token = Request(user, password, deadline, traced.headers, status);
  if (status != 0) traced.span->SetAttribute("http.response.status_code", static_cast<int64_t>(status));
  if (!token.ok()) {
    (void)tracing::Error(*traced.span, token.error());
  } else if (status >= 400) {
    traced.span->SetStatusError("status " + std::to_string(status));
  }
  traced.span->End();
  return token;
}

}  // namespace vontra::meridaldb::plugin
