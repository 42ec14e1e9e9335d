/*
 * Checks how FetchAllPages and FrameBuilder turn a paged gateway result into one frame. Run()
 * gives the same limits to the builder, the client and the paging loop, and a test then compares
 * the frame, its notices and the number of gateway calls. A result cut by a row, byte or time
 * limit is a success with a notice, while a failed page, a cancellation or a frame over its budget
 * is an error without a frame. The second fixture repeats this with tokens from a token server, to
 * follow when a query fetches a token and when it renews one.
 */
#include "meridaldb/plugin/paging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "meridaldb/plugin/connect.h"
#include "sdk/data/frame_meta.h"
#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"
#include "tests/meridaldb/plugin/gateway_test_support.h"
#include "tools/demo_gateway/gateway_server.h"
#include "tools/demo_gateway/token_server.h"

namespace vontra::meridaldb::plugin {
namespace {

namespace dg = tools::demo_gateway;
namespace data = sdk::data;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Registered while globals are initialised, so that the environment is set up before the first
// test and before gRPC reads its trust roots.
const auto* const kTls = ::testing::AddGlobalTestEnvironment(new testing::TlsEnvironment);

// Not a multiple of the usual page size of 100: the result takes ten full pages and one of 50
// rows, eleven calls in all.
constexpr int kRows = 1050;
constexpr char kSelect[] = "select id, name from paged.items";

// A table of kRows rows (id 0.., name "item-<id>") in insertion order.
std::shared_ptr<dg::CqlEngine> PagedEngine() {
  // Built on first use and shared by the gateways of all the tests here, which only read from it.
  static std::shared_ptr<dg::CqlEngine> engine = [] {
    auto e = std::make_shared<dg::CqlEngine>();
    for (const char* cql :
         {"CREATE KEYSPACE paged WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1}",
          "CREATE TABLE paged.items (id int PRIMARY KEY, name text)"}) {
      if (auto r = e->Execute(cql); !r.ok()) ADD_FAILURE() << r.error().Message();
    }
    std::vector<dg::Table::Row> rows;
    for (int i = 0; i < kRows; ++i) {
      dg::Table::Row row(2);
      row[0].set_int_(i);
      row[1].set_string("item-" + std::to_string(i));
      rows.push_back(std::move(row));
    }
    if (auto err = e->BulkInsert("paged", "items", std::move(rows))) ADD_FAILURE() << err.Message();
    return e;
  }();
  return engine;
}

// Each test gets its own gateway, so recorded calls, delays and injected failures do not carry
// over from one test to the next. Only the engine with its rows is shared.
class PagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dg::GatewayServer::Options opts;
    opts.tls = testing::TlsEnvironment::Trusted();
    opts.token = "t";
    auto s = dg::GatewayServer::Start(PagedEngine(), std::move(opts));
    ASSERT_TRUE(s.ok()) << s.error().Message();
    gateway_ = std::move(*s);
    models::Settings settings;
    settings.URI = gateway_->target();
    settings.Token = "t";
    auto conn = Dial(settings);
    ASSERT_TRUE(conn.ok());
    conn_ = *conn;
    limits_.page_size = 100;
  }

  // frame is null whenever error is set, so tests check error before they look at the frame.
  struct Outcome {
    sdk::errors::Error error;
    std::shared_ptr<data::Frame> frame;
  };

  // Uses a new builder each time, so a test may change limits_ and call Run() again without rows
  // from the run before.
  Outcome Run(const sdk::Context& ctx = sdk::Context()) {
    FrameBuilder builder(limits_);
    GatewayClient client(conn_, limits_.time_limit);
    Outcome out;
    out.error = FetchAllPages(ctx, client, kSelect, limits_, builder);
    if (out.error) return out;
    auto frame = builder.Finish(kSelect, models::FormatValue(), kSelect);
    EXPECT_TRUE(frame.ok());
    if (frame.ok()) out.frame = *frame;
    return out;
  }

  // A frame without metadata gives an empty list, the same as one whose metadata holds no notices.
  static std::vector<std::string> Notices(const data::Frame& f) {
    std::vector<std::string> texts;
    if (f.Meta) {
      for (const auto& n : f.Meta->Notices) texts.push_back(n.Text);
    }
    return texts;
  }

  // The frame holds ids 0..n-1 in order.
  static void ExpectFirstRows(const data::Frame& f, size_t n) {
    // Checked first, so that the loop does not read past the frame. A failed ASSERT leaves this
    // helper, not the test that called it.
    ASSERT_EQ(f.Rows(), n);
    for (size_t r = 0; r < n; ++r) {
      ASSERT_EQ(f.At(0, r), data::Value(static_cast<int64_t>(r))) << r;
      ASSERT_EQ(f.At(1, r), data::Value("item-" + std::to_string(r))) << r;
    }
  }

  std::unique_ptr<dg::GatewayServer> gateway_;
  std::shared_ptr<const GatewayConnection> conn_;
  models::QueryLimits limits_;
};

// User-name/password mode: the gateway accepts the tokens that the token service issues.
class PasswordPagingTest : public PagingTest {
 protected:
  // Replaces the base SetUp and does not call it: this gateway speaks plain text and takes its
  // tokens from the store. It must be running before Reconnect, which reads its target.
  void SetUp() override {
    tokens_ = std::make_shared<dg::TokenStore>();
    dg::GatewayServer::Options opts;
    opts.tokens = tokens_;
    auto s = dg::GatewayServer::Start(PagedEngine(), std::move(opts));
    ASSERT_TRUE(s.ok()) << s.error().Message();
    gateway_ = std::move(*s);
    dg::TokenServer::Options auth;
    auth.user = "cassandra";
    auth.password = "s3cret";
    auth.tokens = tokens_;
    auto a = dg::TokenServer::Start(std::move(auth));
    ASSERT_TRUE(a.ok()) << a.error().Message();
    auth_ = std::move(*a);
    Reconnect(auth_->endpoint());
    limits_.page_size = 100;
  }

  void Reconnect(const std::string& auth_endpoint) {
    models::Settings settings;
    settings.AuthKind = models::AuthTypePassword;
    settings.GRPCEndpoint = gateway_->target();
    settings.AuthEndpoint = auth_endpoint;
    settings.UserName = "cassandra";
    settings.Password = "s3cret";
    auto conn = Dial(settings);
    ASSERT_TRUE(conn.ok());
    conn_ = *conn;
  }

  // From the token service's `n`th request on, every request hangs for `delay`. The gateway's delay
  // gives the test the time to switch between the requests.
  std::thread HangFromRequest(int n, std::chrono::milliseconds delay) {
    // Waits until request n-1 has been counted, then until the gateway has seen a call, which
    // shows that this request's token was delivered, and only then sets the delay for the next
    // request. The caller must clear the recorded calls first, or old ones would end the second
    // wait early. Each wait gives up after 500 rounds. The thread uses the fixture, so the test
    // has to join it.
    return std::thread([this, n, delay] {
      for (int i = 0; i < 500 && auth_->RequestCount() < n - 1; ++i) std::this_thread::sleep_for(1ms);
      for (int i = 0; i < 500 && gateway_->Calls().empty(); ++i) std::this_thread::sleep_for(1ms);
      auth_->SetDelay(delay);
    });
  }

  std::set<std::string> TokensSent() const {
    std::set<std::string> seen;
    for (const auto& call : gateway_->Calls()) seen.insert(call.token);
    return seen;
  }

  std::shared_ptr<dg::TokenStore> tokens_;
  std::unique_ptr<dg::TokenServer> auth_;
};

TEST_F(PagingTest, FollowsThePagesUntilTheResultIsWhole) {
  struct Case {
    int32_t page_size;
    size_t calls;
  };
  // With 1050 rows, a page of 1050 takes a single call, so no empty page is fetched after a full
  // last one. A page of 1049 leaves one row for a second call.
  for (const Case& c : {Case{5000, 1}, Case{100, 11}, Case{1050, 1}, Case{1049, 2}}) {
    SCOPED_TRACE(c.page_size);
    gateway_->ClearCalls();
    limits_.page_size = c.page_size;
    Outcome out = Run();
    ASSERT_FALSE(out.error) << out.error.Message();
    ExpectFirstRows(*out.frame, kRows);
    EXPECT_TRUE(Notices(*out.frame).empty());
    EXPECT_EQ(gateway_->Calls().size(), c.calls);
  }
}

TEST_F(PagingTest, CapsCutTheResultWithANotice) {
  struct Case {
    const char* name;
    int64_t max_rows;
    int64_t max_bytes;
    size_t rows;
    size_t calls;
    const char* notice;
  };
  // A limit of 250 cuts the third page in half. A limit of 300 ends with the third page, and the
  // notice still appears because more rows exist; at 1050 nothing is left out, so there is none.
  // The byte limit is looked at after a page has been added: with 1 byte the whole first page of
  // 100 rows stays and no second one is fetched.
  const Case cases[] = {
      {"rows inside a page", 250, models::kDefaultMaxBytes, 250, 3,
       "the result was cut at the row limit of 250 rows (setting maxRows): 250 rows are shown"},
      {"rows at a page's end", 300, models::kDefaultMaxBytes, 300, 3,
       "the result was cut at the row limit of 300 rows (setting maxRows): 300 rows are shown"},
      {"rows of the whole result", kRows, models::kDefaultMaxBytes, kRows, 11, nullptr},
      {"bytes", models::kDefaultMaxRows, 1, 100, 1,
       "the result was cut at the byte limit of 1 bytes (setting maxBytes): 100 rows are shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_->ClearCalls();
    limits_.max_rows = c.max_rows;
    limits_.max_bytes = c.max_bytes;
    Outcome out = Run();
    ASSERT_FALSE(out.error) << out.error.Message();
    ExpectFirstRows(*out.frame, c.rows);
    EXPECT_EQ(Notices(*out.frame), c.notice ? std::vector<std::string>{c.notice} : std::vector<std::string>{});
    EXPECT_EQ(gateway_->Calls().size(), c.calls);
  }
}

TEST_F(PagingTest, ADeadlineMidwayKeepsThePagesThatCame) {
  gateway_->SetDelay(150ms);
  limits_.time_limit = 500ms;
  Outcome own = Run();
  ASSERT_FALSE(own.error) << own.error.Message();
  // At 150 ms a page, about three pages fit into 500 ms. The exact number depends on timing, so
  // the test takes it from the frame and expects the notice to name the same one.
  const size_t rows = own.frame->Rows();
  EXPECT_GT(rows, 0u);
  EXPECT_LT(rows, static_cast<size_t>(kRows));
  ExpectFirstRows(*own.frame, rows);
  EXPECT_EQ(Notices(*own.frame), std::vector<std::string>{"the result was cut when the query's time limit of 0.5 "
                                                          "seconds passed: " +
                                                          std::to_string(rows) + " rows are shown"});

  // The caller's deadline, when earlier, is the query's.
  limits_.time_limit = 10s;
  auto [ctx, cancel] = sdk::WithTimeout(sdk::Context(), 500ms);
  Outcome callers = Run(ctx);
  cancel();
  ASSERT_FALSE(callers.error) << callers.error.Message();
  EXPECT_EQ(Notices(*callers.frame),
            std::vector<std::string>{"the result was cut at the request's deadline: " +
                                     std::to_string(callers.frame->Rows()) + " rows are shown"});

  // Nothing came in time: the query fails.
  limits_.time_limit = 100ms;
  // The first page needs 150 ms and the limit is 100 ms. With no rows to keep, the deadline is an
  // error and not an empty frame with a notice.
  Outcome none = Run();
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error.Message(),
            "failed to execute query: rpc error: code = DeadlineExceeded desc = Deadline Exceeded");
}

TEST_F(PagingTest, APageThatFailsFailsTheQuery) {
  // Three pages arrive and the fourth call fails. Unlike a deadline, this drops the pages already
  // fetched, and the count of four calls shows that the failed one is not tried again.
  gateway_->FailAfter(3);
  Outcome out = Run();
  gateway_->FailAfter(-1);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error.Message(), "failed to execute query: rpc error: code = Unavailable desc = injected failure");
  EXPECT_EQ(out.frame, nullptr);
  EXPECT_EQ(gateway_->Calls().size(), 4u);
}

// The first page takes until 200 ms and the second would take until 400 ms, so the cancellation at
// 300 ms falls into the second call and no third one starts. The page that did arrive is not
// returned: a cancelled query is an error.
TEST_F(PagingTest, CancellingStopsThePagingAtOnce) {
  gateway_->SetDelay(200ms);
  auto [ctx, cancel] = sdk::WithCancel(sdk::Context());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  Outcome out = Run(ctx);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(sdk::errors::Is(out.error, sdk::errors::Canceled()));
  EXPECT_LT(elapsed, 450ms);
  EXPECT_EQ(gateway_->Calls().size(), 2u);
  for (int i = 0; i < 50 && !gateway_->Running().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gateway_->Running().empty());
}

TEST_F(PagingTest, AFrameOverItsBudgetFailsAsThePluginsFault) {
  struct Case {
    int64_t cells;
    int64_t bytes;
    const char* message;
  };
  // In the first case a page adds 100 x 2 = 200 cells, so the totals run 200, 400, 600, and the
  // third page, at 300 rows, passes 500. The second case keeps the usual cell limit and lowers the
  // byte limit; only the start of its message is compared.
  const Case cases[] = {
      {2 * 250, models::kMaxFrameBytes,
       "the result is too large for one frame: 300 rows of 2 columns pass the limit of 500 cells"},
      {models::kMaxFrameCells, 20'000, "the result is too large for one frame: its "},
  };
  for (const Case& c : cases) {
    limits_.max_frame_cells = c.cells;
    limits_.max_frame_bytes = c.bytes;
    Outcome out = Run();
    ASSERT_TRUE(out.error);
    EXPECT_THAT(out.error.Message(), StartsWith(c.message));
    EXPECT_TRUE(sdk::errors::Is(out.error, sdk::status::PluginErrorProbe()));
  }
}

}  // namespace
}  // namespace vontra::meridaldb::plugin

namespace vontra::meridaldb::plugin {
namespace {

// A query fetches its token once and uses it for all eleven pages, so two queries make 22 gateway
// calls with two tokens. The request count runs on over both queries, which is why it equals the
// query's number.
TEST_F(PasswordPagingTest, AllPagesOfAQueryCarryOneToken) {
  for (int query = 1; query <= 2; ++query) {
    Outcome out = Run();
    ASSERT_FALSE(out.error) << out.error.Message();
    ExpectFirstRows(*out.frame, kRows);
    EXPECT_EQ(auth_->RequestCount(), query);
  }
  EXPECT_EQ(gateway_->Calls().size(), 22u);
  EXPECT_EQ(TokensSent().size(), 2u) << "one token per query";
}

TEST_F(PasswordPagingTest, ATokenTheGatewayStopsAcceptingIsRenewedOnce) {
  // Pages 1-6 with the first token; the seventh is rejected and sent again with a second token.
  tokens_->SetCallsPerToken(6);
  Outcome renewed = Run();
  ASSERT_FALSE(renewed.error) << renewed.error.Message();
  ExpectFirstRows(*renewed.frame, kRows);
  EXPECT_TRUE(Notices(*renewed.frame).empty());
  EXPECT_EQ(auth_->RequestCount(), 2);
  // Eleven pages and the one rejected call.
  EXPECT_EQ(gateway_->Calls().size(), 12u);

  // A second rejection in the same query fails it.
  gateway_->ClearCalls();
  tokens_->SetCallsPerToken(3);
  Outcome twice = Run();
  ASSERT_TRUE(twice.error);
  EXPECT_EQ(twice.error.Message(), "failed to execute query: rpc error: code = Unauthenticated desc = Invalid token");
  EXPECT_EQ(auth_->RequestCount(), 4);
  // Three pages, a rejection, three pages with the renewed token and a second rejection: 3 + 1 + 3
  // + 1 = 8. The query used two more tokens, which brings the request count from 2 to 4.
  EXPECT_EQ(gateway_->Calls().size(), 8u);
}

TEST_F(PasswordPagingTest, ADeadlineInTheTokenRequestCutsTheResult) {
  // The renewal's token request hangs past the query's time limit, in every run: the limit never
  // ends the request a moment before the deadline, where the failure would not count as its.
  gateway_->SetDelay(20ms);
  limits_.time_limit = 300ms;
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    gateway_->ClearCalls();
    auth_->SetDelay(0ms);
    tokens_->SetCallsPerToken(3);
    // Each run makes two token requests, one at its start and one for the renewal, so the renewal
    // of run 0 is request 2 and that of run 7 is request 16. The delay has been reset above, or
    // the run's first request would hang as well.
    std::thread hang = HangFromRequest(2 * run + 2, 5000ms);
    const auto start = std::chrono::steady_clock::now();
    Outcome out = Run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the program.
    hang.join();
    ASSERT_FALSE(out.error) << out.error.Message();
    ExpectFirstRows(*out.frame, 300);
    EXPECT_EQ(Notices(*out.frame), std::vector<std::string>{"the result was cut when the query's time limit of 0.3 "
                                                            "seconds passed: 300 rows are shown"});
    EXPECT_LT(elapsed, 600ms);
    EXPECT_EQ(auth_->RequestCount(), 2 * run + 2);
  }
}

TEST_F(PasswordPagingTest, ATokenRequestThatGetsNothingInTime) {
  auth_->SetDelay(5000ms);
  // The query's own deadline: the failure of a query that got nothing in time.
  limits_.time_limit = 300ms;
  auto start = std::chrono::steady_clock::now();
  Outcome late = Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms);
  ASSERT_TRUE(late.error);
  // The same text as for a first page that comes too late, so the caller does not see which of the
  // two requests used up the time.
  EXPECT_EQ(late.error.Message(),
            "failed to execute query: rpc error: code = DeadlineExceeded desc = Deadline Exceeded");

  // The host's cancellation ends the wait for the token at once.
  limits_.time_limit = 10s;
  auto [ctx, cancel] = sdk::WithCancel(sdk::Context());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  start = std::chrono::steady_clock::now();
  Outcome cancelled = Run(ctx);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_TRUE(cancelled.error);
  EXPECT_TRUE(sdk::errors::Is(cancelled.error, sdk::errors::Canceled())) << cancelled.error.Message();
  EXPECT_LT(elapsed, 500ms);
  // Holds for both runs: without a token no page is requested.
  EXPECT_TRUE(gateway_->Calls().empty());
}

TEST_F(PasswordPagingTest, ATokenServiceThatRefusesFailsTheQuery) {
  // Nothing listens on this port, so the token request fails at once instead of running into a
  // time limit. The query ends with that error before the gateway gets a call.
  Reconnect("127.0.0.1:" + std::to_string(testing::UnusedPort()));
  Outcome out = Run();
  ASSERT_TRUE(out.error);
  EXPECT_THAT(out.error.Message(), StartsWith("failed to execute query: rpc error: code = "));
  EXPECT_THAT(out.error.Message(), ::testing::HasSubstr("failed to get auth token: error calling auth service: "));
  EXPECT_TRUE(gateway_->Calls().empty());
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
