/*
 * Drives TokenServiceClient over real HTTP and HTTPS against local servers and checks the request
 * it posts, the token it takes from the answer and the text of its errors. A demo token server
 * plays the regular service, slow or with TLS where needed, while raw servers send fixed bytes for
 * answers that are malformed, cut short or too long. The expected errors begin with the step that
 * failed: building the request, calling the service, reading the body or parsing it.
 */
#include "meridaldb/plugin/token_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "meridaldb/models/query_limits.h"
#include "tests/meridaldb/plugin/gateway_test_support.h"
#include "tools/demo_gateway/token_server.h"

namespace vontra::meridaldb::plugin {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
namespace dg = tools::demo_gateway;

// Records a test failure and returns null if the server does not start; ASSERT cannot be used in a
// function that returns a value.
std::unique_ptr<dg::TokenServer> StartTokenServer(bool tls = false) {
  dg::TokenServer::Options opts;
  opts.user = "cassandra";
  opts.password = "s3cret";
  if (tls) opts.tls = testing::TlsEnvironment::Trusted();
  auto s = dg::TokenServer::Start(std::move(opts));
  EXPECT_TRUE(s.ok()) << s.error().Message();
  return s.ok() ? std::move(*s) : nullptr;
}

TEST(TokenServiceTest, PostsTheCredentialsAsJson) {
  auto server = StartTokenServer();
  TokenServiceClient client("http://" + server->endpoint() + "/v1/auth");
  auto token = client.FetchToken("cassandra", "s3cret");
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_THAT(*token, MatchesRegex("[0-9a-f-]{36}"));
  EXPECT_EQ(server->LastBody(), R"({"username":"cassandra","password":"s3cret"})");
  EXPECT_EQ(server->LastContentType(), "application/json");

  // Characters that need escaping reach the service intact.
  (void)client.FetchToken("us\"er", "p<&>\\\n\xC3\xA9");
  EXPECT_EQ(server->LastBody(), R"({"username":"us\"er","password":"p\u003c\u0026\u003e\\\n)"
                                "\xC3\xA9"
                                R"("})");
}

// The body alone decides the result. A refused login is therefore a success with an empty token,
// and a caller has to test for that; an error status with a token in its body still yields the
// token.
TEST(TokenServiceTest, IgnoresTheStatusCode) {
  auto server = StartTokenServer();
  TokenServiceClient client("http://" + server->endpoint() + "/v1/auth");
  auto token = client.FetchToken("cassandra", "wrong");
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(*token, "") << "a 401 without authToken gives an empty token";

  const struct {
    std::string body;
    std::string token;
  } bodies[] = {{"null", ""}, {R"({"AuthToken":"t1"})", "t1"}, {R"({"authToken":"t2","x":[1]})", "t2"}};
  // A body of null counts as an object without a token, both spellings of the member name are
  // accepted, and unknown members are skipped.
  for (const auto& b : bodies) {
    testing::RawHttpServer raw("HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(b.body.size()) +
                               "\r\nConnection: close\r\n\r\n" + b.body);
    auto got = TokenServiceClient("http://" + raw.endpoint() + "/v1/auth").FetchToken("u", "p");
    ASSERT_TRUE(got.ok()) << b.body << ": " << got.error().Message();
    EXPECT_EQ(*got, b.token);
  }
}

TEST(TokenServiceTest, NamesTheStepThatFailed) {
  auto slow = StartTokenServer();
  // Far beyond the 300 ms limit of the timeout case, and equal to the bound on each case's
  // duration below, so waiting for the slow answer would fail the test.
  slow->SetDelay(std::chrono::milliseconds(2000));
  // The body contains "xyz" so that the loop can check that a parse error does not quote the
  // answer, which might hold a token.
  testing::RawHttpServer not_json("HTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\n<html>authToken=xyz</html>\n");
  testing::RawHttpServer wrong_kind("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"authToken\":42}");
  // Announces 100 bytes but sends 17, so the error must come from reading the body, before any
  // parsing.
  testing::RawHttpServer truncated("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"authToken\":\"tok");
  const std::string refused = "127.0.0.1:" + std::to_string(testing::UnusedPort());
  // A body past the cap (announced as longer still), and a token too long for call metadata. The
  // client hangs up on the first, so the server's write may meet a closed socket.
  signal(SIGPIPE, SIG_IGN);
  testing::RawHttpServer huge("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n{\"authToken\":\"" +
                              std::string(2 * models::kMaxTokenBodyBytes, 'a'));
  const std::string long_token = std::string(models::kMaxTokenBytes + 1, 'b');
  // The 16 extra bytes are the 14 of {"authToken":" and the 2 of the closing "}. The token is one
  // byte over the limit, 8193 bytes.
  testing::RawHttpServer too_long("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(long_token.size() + 16) +
                                  "\r\n\r\n{\"authToken\":\"" + long_token + "\"}");

  const struct {
    std::string name;
    std::string url;
    std::string password;
    std::chrono::milliseconds limit;
    // Only the start is compared, since the rest may hold timings, ports or a library's own
    // wording.
    std::string prefix;
  } cases[] = {
      {"timeout", "http://" + slow->endpoint() + "/v1/auth", "hunter2pw", std::chrono::milliseconds(300),
       "error calling auth service: Operation timed out after "},
      {"refused", "http://" + refused + "/v1/auth", "hunter2pw", TokenServiceClient::kTimeLimit,
       "error calling auth service: Failed to connect to 127.0.0.1 port "},
      {"bad url", "http://[::1/v1/auth", "hunter2pw", TokenServiceClient::kTimeLimit, "error creating request: "},
      {"not json", "http://" + not_json.endpoint() + "/v1/auth", "hunter2pw", TokenServiceClient::kTimeLimit,
       "error unmarshalling response body: invalid JSON: "},
      {"token not text", "http://" + wrong_kind.endpoint() + "/v1/auth", "hunter2pw", TokenServiceClient::kTimeLimit,
       R"(error unmarshalling response body: member "authToken" must be a string, got the number 42)"},
      {"short body", "http://" + truncated.endpoint() + "/v1/auth", "hunter2pw", TokenServiceClient::kTimeLimit,
       "error reading response body: "},
      {"body too long", "http://" + huge.endpoint() + "/v1/auth", "hunter2pw", TokenServiceClient::kTimeLimit,
       "error reading response body: the answer is longer than 1048576 bytes"},
      {"token too long", "http://" + too_long.endpoint() + "/v1/auth", "hunter2pw", TokenServiceClient::kTimeLimit,
       "error unmarshalling response body: the token is longer than 8192 bytes"},
      {"password not UTF-8", "http://" + refused + "/v1/auth", "pass\xFFword", TokenServiceClient::kTimeLimit,
       "error marshalling request: the text is not valid UTF-8"},
  };
  // The case whose password is not UTF-8 points at the unused port, so its marshalling error also
  // shows that the request is built before a connection is tried.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto token = TokenServiceClient(c.url, c.limit).FetchToken("cassandra", c.password);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    ASSERT_FALSE(token.ok());
    EXPECT_THAT(token.error().Message(), StartsWith(c.prefix));
    // Error texts can end up in logs and on screens, so they must not carry the password.
    EXPECT_THAT(token.error().Message(), Not(HasSubstr(c.password)));
    EXPECT_THAT(token.error().Message(), Not(HasSubstr("xyz")));
  }
}

TEST(TokenServiceTest, DeadlineCutsTheTimeLimitShort) {
  auto slow = StartTokenServer();
  slow->SetDelay(std::chrono::milliseconds(3000));
  TokenServiceClient client("http://" + slow->endpoint() + "/v1/auth");
  const auto start = std::chrono::steady_clock::now();
  // The deadline is an absolute system_clock time, 300 ms ahead, while the server answers after 3
  // s. The elapsed time is taken from steady_clock, which clock adjustments do not move.
  auto token =
      client.FetchToken("cassandra", "s3cret", std::chrono::system_clock::now() + std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(token.ok());
  EXPECT_THAT(token.error().Message(), StartsWith("error calling auth service: "));

  // A deadline already in the past gives a fixed message, so here the whole text can be compared.
  auto late = client.FetchToken("cassandra", "s3cret", std::chrono::system_clock::now() - std::chrono::seconds(1));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Message(), "error calling auth service: context deadline exceeded");
}

TEST(TokenServiceTest, HttpsChecksTheServerCertificate) {
  auto server = StartTokenServer(/*tls=*/true);
  auto token = TokenServiceClient("https://" + server->endpoint() + "/v1/auth").FetchToken("cassandra", "s3cret");
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_FALSE(token->empty());

  dg::TokenServer::Options opts;
  opts.tls = testing::TlsEnvironment::Untrusted();
  auto stranger = dg::TokenServer::Start(std::move(opts));
  ASSERT_TRUE(stranger.ok());
  auto refused = TokenServiceClient("https://" + (*stranger)->endpoint() + "/v1/auth").FetchToken("u", "p");
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().Message(), StartsWith("error calling auth service: "));
  // The certificate is refused during the TLS handshake, before the request with the credentials
  // is sent, so the server counts none.
  EXPECT_EQ((*stranger)->RequestCount(), 0);
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
