/*
 * Checks how a gateway call gets its token header, either from a fixed string or by asking an auth
 * service over HTTP, and what is logged when asking fails. The credential objects are called
 * directly, so no gateway runs here; a local token server counts requests, which tells a fresh
 * fetch from a reused token. Log tests swap the shared log output for a memory sink and put the
 * earlier one back when the test ends.
 */
#include "meridaldb/plugin/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meridaldb/plugin/gateway_logger.h"
#include "tests/meridaldb/plugin/gateway_test_support.h"
#include "tools/demo_gateway/token_server.h"

namespace vontra::meridaldb::plugin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::Pair;
namespace dg = tools::demo_gateway;
namespace log = sdk::backend::log;

// Captures the gateway client's own log for one test.
class LogCapture {
 public:
  // Members are built in declaration order, so sink_ must stay declared before previous_: the call
  // that fills previous_ already hands sink_ over.
  LogCapture() : sink_(std::make_shared<log::MemorySink>()), previous_(SetGatewayLogOutput(sink_)) {}
  ~LogCapture() { SetGatewayLogOutput(previous_); }
  const std::vector<std::string>& Lines() const { return sink_->Lines(); }

 private:
  std::shared_ptr<log::MemorySink> sink_;
  std::shared_ptr<log::Sink> previous_;
};

TEST(StaticTokenCredentialsTest, SendsTheTokenEvenWhenEmpty) {
  // An empty token is no error: it still gives one header pair, with an empty value.
  for (const char* token : {"tok-1", ""}) {
    StaticTokenCredentials creds(token);
    auto md = creds.GetRequestMetadata();
    ASSERT_TRUE(md.ok());
    EXPECT_THAT(*md, ElementsAre(Pair("x-cassandra-token", token)));
    EXPECT_TRUE(creds.RequireTransportSecurity());
  }
  EXPECT_THAT(StaticTokenCredentials("tok-1").DebugString(), Not(HasSubstr("tok-1")));
}

TEST(PasswordTokenCredentialsTest, FetchesANewTokenForEveryCall) {
  dg::TokenServer::Options opts;
  opts.user = "cassandra";
  opts.password = "s3cret";
  auto server = dg::TokenServer::Start(std::move(opts));
  ASSERT_TRUE(server.ok());
  // The last argument decides what RequireTransportSecurity returns; false goes with the plain
  // http address.
  PasswordTokenCredentials creds("http://" + (*server)->endpoint() + "/v1/auth", "cassandra", "s3cret", false);
  EXPECT_FALSE(creds.RequireTransportSecurity());
  EXPECT_TRUE(PasswordTokenCredentials("https://x/v1/auth", "u", "p", true).RequireTransportSecurity());
  auto first = creds.GetRequestMetadata();
  auto second = creds.GetRequestMetadata();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->size(), 1u);
  EXPECT_NE(first->at("x-cassandra-token"), second->at("x-cassandra-token"));
  EXPECT_EQ((*server)->RequestCount(), 2);
  EXPECT_THAT(creds.DebugString(), Not(HasSubstr("s3cret")));

  // A copy bound to a call that is already over does not ask at all.
  auto late = creds.ForCall(std::chrono::system_clock::now() - std::chrono::seconds(1))->GetRequestMetadata();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Message(), "failed to get auth token: error calling auth service: context deadline exceeded");
  // The count stays at 2, so the passed deadline was noticed before a request went out.
  EXPECT_EQ((*server)->RequestCount(), 2);
}

TEST(PasswordTokenCredentialsTest, AFailedFetchFailsTheCallAndIsLogged) {
  LogCapture capture;
  const std::string endpoint = "127.0.0.1:" + std::to_string(testing::UnusedPort());
  PasswordTokenCredentials creds("http://" + endpoint + "/v1/auth", "cassandra", "s3cret", false);
  auto md = creds.GetRequestMetadata();
  ASSERT_FALSE(md.ok());
  EXPECT_THAT(md.error().Message(), ::testing::StartsWith("failed to get auth token: error calling auth service: "));

  ASSERT_EQ(capture.Lines().size(), 1u);
  const std::string& line = capture.Lines()[0];
  ASSERT_THAT(line, ::testing::EndsWith("\n"));
  // MatchesRegex must match the whole text, so the newline is cut off first. The [^"]* part also
  // fails if the error text holds a quote.
  EXPECT_THAT(line.substr(0, line.size() - 1),
              MatchesRegex(R"(time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z )"
                           R"(level=ERROR msg="Failed to get auth token" error="error calling auth service: [^"]*")"));
  EXPECT_THAT(line, Not(HasSubstr("s3cret")));
}

TEST(GatewayLogTest, QuotesValuesThatAreNotPlainWords) {
  LogCapture capture;
  GatewayLog(log::Level::Warn, "unable to close response body: broken \"pipe\"\n");
  // The equals sign alone forces quotes around x=1, while plain stays bare.
  GatewayLog(log::Level::Error, "plain", sdk::errors::New("x=1"));
  ASSERT_EQ(capture.Lines().size(), 2u);
  // Inside the raw string \n is a backslash and an n, the escaped newline of the message; the
  // separate "\n" is the real line end.
  EXPECT_THAT(capture.Lines()[0],
              ::testing::EndsWith(R"( level=WARN msg="unable to close response body: broken \"pipe\"\n")"
                                  "\n"));
  EXPECT_THAT(capture.Lines()[1], ::testing::EndsWith(" level=ERROR msg=plain error=\"x=1\"\n"));
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
