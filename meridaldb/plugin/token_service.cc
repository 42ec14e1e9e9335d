/*
 * Trades a user name and password for a gateway token with one JSON POST. FetchToken opens the
 * trace span first, since the request must carry that span's headers, then lets Request do the
 * exchange and ends the span on success and failure alike. Request hands back the HTTP status
 * through an out parameter, so the span can show it even when the answer yields no token.
 */
#include "meridaldb/plugin/token_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "meridaldb/models/json_members.h"
#include "meridaldb/models/query_limits.h"
#include "sdk/errors/kinds.h"
#include "sdk/httpclient/fetch/fetch.h"
#include "sdk/json/escape.h"
#include "sdk/json/utf8.h"
#include "sdk/tracing/client_span.h"

namespace vontra::meridaldb::plugin {
namespace {

namespace errors = sdk::errors;
namespace fetch = sdk::backend::httpclient::fetch;

// These go through fmt::runtime, so a placeholder is checked only when an error is made: each gets
// one argument and must keep its single {}.
constexpr std::string_view kMarshalError = "error marshalling request: {}";
constexpr std::string_view kRequestError = "error creating request: {}";
constexpr std::string_view kCallError = "error calling auth service: {}";
constexpr std::string_view kReadError = "error reading response body: {}";
constexpr std::string_view kDecodeError = "error unmarshalling response body: {}";

// Appends `text` as an HTML-safe JSON string. Text that is not UTF-8 cannot be encoded.
errors::Error AppendJsonString(std::string& out, std::string_view text) {
  // Checked before anything is appended, so `out` is unchanged on failure. The error quotes
  // nothing of the text, which may be the password.
  if (sdk::json::ValidUTF8Prefix(text) != text.size()) return errors::New("the text is not valid UTF-8");
  sdk::json::AppendQuoted(out, text, sdk::json::kHTMLSafeEscape);
  return {};
}

// The token request as its span shows it: the method and where it went, never the user info or
// the query of the URL.
sdk::backend::tracing::SpanAttributes RequestSpanAttributes(const std::string& text) {
  sdk::backend::tracing::SpanAttributes attrs = {{"http.request.method", std::string("POST")}};
  auto url = fetch::ParseUrl(text);
  if (!url.ok()) return attrs;
  attrs.emplace_back("url.full", fmt::format("{}://{}:{}{}", url->scheme, url->host, url->port, url->path));
  attrs.emplace_back("server.address", url->host);
  attrs.emplace_back("server.port", static_cast<int64_t>(url->port));
  return attrs;
}

}  // namespace

TokenServiceClient::TokenServiceClient(std::string url, std::chrono::milliseconds time_limit)
    : url_(std::move(url)), time_limit_(time_limit) {}

// `status` is written only once Fetch has returned; the earlier exits leave the caller's value,
// which is 0 in FetchToken and stands for no answer.
errors::Result<std::string> TokenServiceClient::Request(std::string_view user, std::string_view password,
                                                        std::optional<std::chrono::system_clock::time_point> deadline,
                                                        const sdk::Metadata& trace_headers, const sdk::Context& call,
                                                        long& status) const {
  std::string body = R"({"username":)";
  if (errors::Error err = AppendJsonString(body, user)) {
    return errors::Wrapf(err, fmt::runtime(kMarshalError), err);
  }
  body.append(R"(,"password":)");
  if (errors::Error err = AppendJsonString(body, password)) {
    return errors::Wrapf(err, fmt::runtime(kMarshalError), err);
  }
  body.push_back('}');

  auto url = fetch::ParseUrl(url_);
  if (!url.ok()) return errors::Errorf(fmt::runtime(kRequestError), url.error());

  auto limit = time_limit_;
  if (deadline) {
    // Rounded up: a request cut by the deadline must end at it, never a moment before, or its
    // caller cannot tell the deadline's failure from any other.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::system_clock::now());
    // With the default of 5000 ms, a deadline 1200.3 ms away gives 1201 ms, and one 7000 ms away
    // leaves 5000 ms.
    limit = std::min(limit, left);
  }
  // A deadline that has passed gives zero or less and ends here without a call. DeadlineExceeded
  // is wrapped so that errors::Is finds it.
  if (limit <= std::chrono::milliseconds::zero()) {
    return errors::Wrapf(errors::DeadlineExceeded(), fmt::runtime(kCallError), errors::DeadlineExceeded());
  }

  fetch::Request request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers.emplace_back("Content-Type", "application/json");
  for (const auto& [key, value] : trace_headers) request.headers.emplace_back(key, value);
  request.body = body;
  // The wall-clock deadline became a duration above; counted on the steady clock, it does not move
  // if the system time is changed meanwhile.
  request.deadline = std::chrono::steady_clock::now() + limit;
  request.cancelled = [&call] { return call.Err(); };
  request.max_body_bytes = models::kMaxTokenBodyBytes;
  // The platform's trust roots, or OpenSSL's SSL_CERT_FILE when it is set.
  if (const char* roots = std::getenv("SSL_CERT_FILE"); roots != nullptr && *roots != '\0') request.ca_file = roots;

  auto answer = fetch::Fetch(request);
  // Scrub the request body: it holds the password.
  std::fill(body.begin(), body.end(), '\0');
  if (!answer.ok()) {
    const auto* failure = errors::As<fetch::FetchError>(answer.error());
    status = failure != nullptr ? failure->status() : 0;
    if (failure != nullptr && failure->too_long()) {
      return errors::Errorf(fmt::runtime(kReadError),
                            fmt::format("the answer is longer than {} bytes", models::kMaxTokenBodyBytes));
    }
    const bool reading = failure != nullptr && failure->headers_done();
    // Once the headers are in, a failure belongs to reading the body. Only the message text is
    // passed on, so errors::As finds no FetchError in the result.
    return errors::Errorf(fmt::runtime(reading ? kReadError : kCallError), answer.error().Message());
  }
  // Set before decoding, so that an answer whose body cannot be decoded still shows its status on
  // the span.
  status = answer->status;

  std::string token;
  const std::array members = {models::JsonMember::Text("authToken", &token)};
  if (errors::Error err = models::DecodeJsonObject(answer->body, members)) {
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
  auto token = Request(user, password, deadline, traced.headers, call, status);
  if (status != 0) traced.span->SetAttribute("http.response.status_code", static_cast<int64_t>(status));
  // A failed exchange takes precedence over the status. A 401 with a decodable body only marks the
  // span: its token, perhaps empty, is still returned as a success.
  if (!token.ok()) {
    (void)tracing::Error(*traced.span, token.error());
  } else if (status >= 400) {
    traced.span->SetStatusError("status " + std::to_string(status));
  }
  traced.span->End();
  return token;
}

}  // namespace vontra::meridaldb::plugin
