/*
 * Runs the HTTP fetcher against a local server that gives a canned raw answer, so the tests
 * control framing, broken input and silence byte by byte. UrlOf and Get turn a server into a
 * Request with a deadline and a body limit, and Fetch returns either the answer or an error whose
 * text and FetchError details are checked. The timing tests bound the elapsed time as well as the
 * error, since a late failure would also be wrong.
 */
#include "sdk/httpclient/fetch/fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sdk/errors/kinds.h"
#include "tests/support/raw_http_server.h"

namespace vontra::sdk::backend::httpclient::fetch {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test_support::RawHttpServer;

// The path is appended as it is, so it has to begin with its own slash.
std::string UrlOf(const RawHttpServer& server, std::string_view path = "/p") {
  return "http://" + server.endpoint() + std::string(path);
}

// The deadline is a point in time fixed here, not when Fetch starts, so any work between the two
// calls uses up the limit. A URL that does not parse marks the test as failed but still returns a
// request, with its url left at the default.
Request Get(const std::string& url, std::chrono::milliseconds limit = 2000ms, size_t max_body = 1000) {
  Request r;
  auto parsed = ParseUrl(url);
  EXPECT_TRUE(parsed.ok()) << parsed.error().Message();
  if (parsed.ok()) r.url = *parsed;
  r.deadline = std::chrono::steady_clock::now() + limit;
  r.max_body_bytes = max_body;
  return r;
}

// The scheme matches in any case, user info and fragment are dropped, and a missing path becomes
// "/". The authority names the port only when it differs from the scheme's default: 8443 stays,
// 443 for https does not. IPv6 hosts keep their brackets.
TEST(ParseUrl, TakesTheParts) {
  const struct {
    std::string text, host;
    int port;
    std::string path, query, authority;
  } cases[] = {
      {"http://example.com", "example.com", 80, "/", "", "example.com"},
      {"HTTPS://u:pw@example.com:8443/v1/auth?x=1#top", "example.com", 8443, "/v1/auth", "x=1", "example.com:8443"},
      {"https://[::1]/a", "[::1]", 443, "/a", "", "[::1]"},
      {"http://[fe80::1]:81?q", "[fe80::1]", 81, "/", "q", "[fe80::1]:81"},
  };
  for (const auto& c : cases) {
    auto url = ParseUrl(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().Message();
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->query, c.query) << c.text;
    EXPECT_EQ(url->authority(), c.authority) << c.text;
  }
  // The rejected forms include an unclosed bracket, a missing or foreign scheme, an empty host, a
  // raw space in the path, and ports outside 1 to 65535 or with trailing letters.
  for (std::string_view bad : {"http://[::1/v1/auth", "ftp://example.com/", "example.com/x", "http:///x", "http://h:0/",
                               "http://h:65536/", "http://h:8x/", "http://h/a b", "http://[zz]/"}) {
    EXPECT_FALSE(ParseUrl(bad).ok()) << bad;
  }
  // Encoding works on bytes, so the two UTF-8 bytes of "ä" become %C3%A4, and "/" is escaped too.
  EXPECT_EQ(PercentEncode("my svc/ä&x=1"), "my%20svc%2F%C3%A4%26x%3D1");
}

// The same body has to come out whether its end is given by a length, by chunks or by the
// connection closing. In the chunked case 3 and 2 bytes join to "hello", while the chunk extension
// and the trailer stay out of the body. An interim 100 answer is skipped in favour of the one
// after it.
TEST(Fetch, SendsTheRequestAndReadsEveryFraming) {
  const struct {
    std::string name, answer;
    int status;
    std::string body;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
      {"chunked",
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\nhel\r\n2\r\nlo\r\n0\r\nX-T: 1\r\n\r\n",
       201, "hello"},
      {"until close", "HTTP/1.0 500 Oops\r\n\r\nhello", 500, "hello"},
      {"after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok", 200, "ok"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server(c.answer);
    Request r = Get(UrlOf(server, "/v1/x?a=1"));
    r.method = "POST";
    r.body = R"({"k":1})";
    r.headers = {{"Content-Type", "application/json"}};
    auto answer = Fetch(r);
    ASSERT_TRUE(answer.ok()) << answer.error().Message();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    const std::string request = server.LastRequest();
    EXPECT_THAT(request, StartsWith("POST /v1/x?a=1 HTTP/1.1\r\n"));
    EXPECT_THAT(request, HasSubstr("\r\nHost: 127.0.0.1:"));
    EXPECT_THAT(request, HasSubstr("\r\nContent-Type: application/json\r\n"));
    // The test sets no Content-Length itself: Fetch adds it from the body, here 7 bytes, as the
    // last header before the blank line.
    EXPECT_THAT(request, HasSubstr("\r\nContent-Length: 7\r\n\r\n{\"k\":1}"));
  }
}

// The limit of 1000 bytes is the default of Get and holds for each framing: the chunk size 7d0 is
// 2000. A body cut short reports what is missing, 10 announced less 3 received being 7.
TEST(Fetch, FailuresSayWhereTheyHappened) {
  const std::string big(2000, 'a');
  const struct {
    std::string name, answer;
    std::string message;
    bool headers_done, too_long;
  } cases[] = {
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       "transfer closed with 7 bytes remaining to read", true, false},
      {"announced too long", "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + big,
       "the answer is longer than 1000 bytes", true, true},
      {"chunks too long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + big + "\r\n0\r\n\r\n",
       "the answer is longer than 1000 bytes", true, true},
      {"unframed too long", "HTTP/1.1 200 OK\r\n\r\n" + big + big, "the answer is longer than 1000 bytes", true, true},
      {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "invalid chunk framing", true,
       false},
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n", "the answer is not HTTP/1.x", false, false},
      {"endless headers", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'h'), "the answer's headers pass 65536 bytes",
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server(c.answer);
    auto answer = Fetch(Get(UrlOf(server)));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().Message(), c.message);
    const auto* failure = errors::As<FetchError>(answer.error());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->headers_done(), c.headers_done);
    // The status is known only once the headers are complete; before that it reads 0.
    EXPECT_EQ(failure->status(), c.headers_done ? 200 : 0);
    EXPECT_EQ(failure->too_long(), c.too_long);
  }

  // Nothing listens on port 1.
  auto refused = Fetch(Get("http://127.0.0.1:1/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().Message(), StartsWith("Failed to connect to 127.0.0.1 port 1 after "));
}

TEST(Fetch, ResolvesNamesWithinTheDeadline) {
  // localhost may name ::1 first, where nothing listens: the next address serves.
  RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  // The endpoint is host:port, so the text after the colon is the port, which is joined to the
  // name instead of the address.
  auto answer = Fetch(Get("http://localhost:" + server.endpoint().substr(server.endpoint().find(':') + 1) + "/"));
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(answer->body, "ok");

  // Whether the resolver answers at once or waits for a name server, the deadline holds.
  const auto start = std::chrono::steady_clock::now();
  // The .invalid domain is reserved and never resolves, so only the kind of failure can vary.
  auto unknown = Fetch(Get("http://no-such-host.invalid/", 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  ASSERT_FALSE(unknown.ok());
  EXPECT_THAT(unknown.error().Message(), ::testing::AnyOf(StartsWith("Could not resolve host: no-such-host.invalid"),
                                                          StartsWith("Operation timed out after ")));
}

TEST(Fetch, TheDeadlineAndCancellationEndAWait) {
  RawHttpServer silent("");
  auto start = std::chrono::steady_clock::now();
  auto late = Fetch(Get(UrlOf(silent), 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  ASSERT_FALSE(late.ok());
  EXPECT_THAT(late.error().Message(), StartsWith("Operation timed out after "));
  EXPECT_THAT(late.error().Message(), HasSubstr(" milliseconds with 0 bytes received"));
  EXPECT_EQ(late.error().node()->Timeout(), std::nullopt) << "the FetchError itself does not decide";

  std::atomic<bool> stop{false};
  // Ten seconds lies far beyond the 1500ms checked below, so the deadline cannot be what ends this
  // wait.
  Request r = Get(UrlOf(silent), 10s);
  // An empty error means carry on. The flag is atomic because the other thread sets it while Fetch
  // is asking.
  r.cancelled = [&stop] { return stop ? errors::Canceled() : errors::Error(); };
  std::thread canceller([&stop] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  start = std::chrono::steady_clock::now();
  auto cancelled = Fetch(r);
  // Joined before the assertions, because a fatal one returns from the test and destroying a
  // joinable thread terminates the process.
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(errors::Is(cancelled.error(), errors::Canceled()));
}

}  // namespace
}  // namespace vontra::sdk::backend::httpclient::fetch
