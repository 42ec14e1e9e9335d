/*
 * Drives the data source from its factory through health checks and queries against demo gateway
 * and token servers running locally. Small helpers build settings JSON, start a gateway and wrap
 * statements into queries; tests then compare the responses with the calls the gateway recorded,
 * which shows what was sent as well as what came back. Token mode is tested over TLS and password
 * mode over plain text, so the gateway has to be started to match. A failure of one query is
 * expected inside its own response, while a connection that cannot be made fails the whole call.
 */
#include "meridaldb/plugin/datasource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sdk/backend/datasource/instance_provider.h"
#include "sdk/data/frame.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/json_text.h"
#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"
#include "tests/meridaldb/plugin/gateway_test_support.h"
#include "tools/demo_gateway/gateway_server.h"
#include "tools/demo_gateway/token_server.h"

namespace vontra::meridaldb::plugin {
namespace {

namespace backend = sdk::backend;
namespace data = sdk::data;
namespace dg = tools::demo_gateway;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// gRPC reads its trust roots once per process, so they are in place before any test runs.
const auto* const kTls = ::testing::AddGlobalTestEnvironment(new testing::TlsEnvironment);

// The factory is what the serving entry registers.
const backend::datasource::InstanceFactoryFunc kFactory = NewDatasource;

// Goes through the factory and casts the result back to the concrete type, so settings take the
// same path as in NewDatasource. Failures are recorded without stopping the test, and the caller
// then gets null.
std::shared_ptr<MeridalDatasource> Make(std::string json, std::map<std::string, std::string> secrets = {}) {
  backend::DataSourceInstanceSettings s;
  s.JSONData = std::move(json);
  s.DecryptedSecureJSONData = std::move(secrets);
  auto instance = kFactory(sdk::Context(), s);
  EXPECT_TRUE(instance.ok()) << instance.error().Message();
  if (!instance.ok()) return nullptr;
  auto ds = std::dynamic_pointer_cast<MeridalDatasource>(*instance);
  EXPECT_NE(ds, nullptr);
  return ds;
}

// Leaves authKind out, which selects token authentication just as 0 does. The uri is pasted into
// the JSON unescaped, so it must not contain quotes or backslashes.
std::shared_ptr<MeridalDatasource> TokenMode(const std::string& uri, const std::string& token) {
  return Make(R"({"uri":")" + uri + R"("})", {{"token", token}});
}

// Sets secure to false, so the gateway behind grpc must be started without TLS. Both endpoints are
// passed as bare host and port, with no scheme or path.
std::shared_ptr<MeridalDatasource> PasswordMode(const std::string& grpc, const std::string& auth,
                                                const std::string& password = "s3cret") {
  return Make(R"({"authKind":1,"grpcEndpoint":")" + grpc + R"(","authEndpoint":")" + auth +
                  R"(","user":"cassandra","secure":false})",
              {{"password", password}});
}

// Accepts a fixed token by default. Password tests pass std::nullopt with a TokenStore instead, so
// that tokens issued by the token server are the ones accepted. A failed start is recorded and
// gives null.
std::unique_ptr<dg::GatewayServer> StartGateway(std::optional<std::string> token = "t",
                                                std::shared_ptr<dg::TokenStore> tokens = nullptr, bool tls = true) {
  dg::GatewayServer::Options opts;
  if (tls) opts.tls = testing::TlsEnvironment::Trusted();
  opts.token = std::move(token);
  opts.tokens = std::move(tokens);
  auto s = dg::GatewayServer::Start(testing::SampleEngine(), std::move(opts));
  EXPECT_TRUE(s.ok()) << s.error().Message();
  return s.ok() ? std::move(*s) : nullptr;
}

backend::DataQuery Query(std::string ref_id, std::string json) {
  backend::DataQuery q;
  q.RefID = std::move(ref_id);
  q.JSON = std::move(json);
  // 2024-03-01T12:00:00Z to 12:09:30.5Z
  q.TimeRange.From = backend::Time(std::chrono::sys_days{std::chrono::March / 1 / 2024} + 12h);
  // The extra half second shows what the time macro does with fractions: the expected upper bound
  // in MacrosSeeTheTimeRangeOnly is 12:09:30Z, without the .5.
  q.TimeRange.To = q.TimeRange.From + 9min + 30s + 500ms;
  return q;
}

// The statement is written as an escaped JSON string, quotes included, so it may hold any quoting
// of its own. The format is pasted in as it is and must be a plain word.
backend::DataQuery Cql(std::string ref_id, const std::string& cql, const std::string& format = "table") {
  std::string json = "{\"rawSql\":";
  data::AppendPlainString(json, cql);
  json += ",\"format\":\"" + format + "\"}";
  return Query(std::move(ref_id), std::move(json));
}

// Expects the call as a whole to succeed; errors of single queries stay in the returned responses
// for the test to inspect. A test that wants the whole call to fail must use QueryData directly.
std::shared_ptr<backend::QueryDataResponse> RunQueries(MeridalDatasource& ds, std::vector<backend::DataQuery> queries,
                                                       const sdk::Context& ctx = sdk::Context()) {
  backend::QueryDataRequest req;
  req.Queries = std::move(queries);
  auto r = ds.QueryData(ctx, req);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : nullptr;
}

// Bad settings and an unreachable gateway are reported through Status and Message, so the call
// itself must succeed even when the health is bad.
backend::CheckHealthResult Health(MeridalDatasource& ds) {
  auto r = ds.CheckHealth(sdk::Context(), backend::CheckHealthRequest());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r->JSONDetails, "");
  return *r;
}

TEST(NewDatasourceTest, SettingsThatCannotBeReadMakeNoInstance) {
  backend::DataSourceInstanceSettings s;
  // The value is a quoted string where a JSON boolean is needed, so unmarshalling fails.
  s.JSONData = R"({"secure":"true"})";
  auto instance = NewDatasource(sdk::Context(), s);
  ASSERT_FALSE(instance.ok());
  EXPECT_THAT(instance.error().Message(),
              StartsWith("error reading settings: could not unmarshal DataSourceInfo json: "));
  EXPECT_EQ(instance.error().Unwrap(), nullptr);  // only the text is carried
}

TEST(NewDatasourceTest, MakesAnInstanceWithoutConnecting) {
  auto ds = Make(R"({"uri":"localhost:1","database":"ks"})", {{"token", "t"}});
  ASSERT_TRUE(ds);
  EXPECT_EQ(ds->settings().URI, "localhost:1");
  EXPECT_EQ(ds->settings().Token, "t");
  // Both handlers must be reachable from the generic instance pointer, not just from the concrete
  // type.
  backend::instancemgmt::InstancePtr instance = ds;
  EXPECT_NE(dynamic_cast<backend::QueryDataHandler*>(instance.get()), nullptr);
  EXPECT_NE(dynamic_cast<backend::CheckHealthHandler*>(instance.get()), nullptr);
  EXPECT_TRUE(backend::instancemgmt::DisposeIfDisposer(instance));  // nothing to close: no effect
}

TEST(CheckHealthTest, NamesTheFirstMissingSetting) {
  // The rows fix the order of the checks: uri before token, then gRPC endpoint, auth endpoint,
  // user and password. With {} both uri and token are missing and the uri is named. The last row
  // supplies a token in password mode, which does not make up for the missing password.
  const struct {
    std::string json;
    std::map<std::string, std::string> secrets;
    std::string message;
  } cases[] = {
      {R"({})", {}, "Invalid MeridalDB URL"},
      {R"({"authKind":0})", {{"token", "t"}}, "Invalid MeridalDB URL"},
      {R"({"uri":"localhost:1"})", {}, "Invalid MeridalDB Token"},
      {R"({"authKind":1})", {{"password", "p"}}, "GRPC Endpoint Required"},
      {R"({"authKind":1,"grpcEndpoint":"g:1"})", {}, "Auth Endpoint Required"},
      {R"({"authKind":1,"grpcEndpoint":"g:1","authEndpoint":"a:1"})", {}, "User Name Required"},
      {R"({"authKind":1,"grpcEndpoint":"g:1","authEndpoint":"a:1","user":"u"})", {{"token", "t"}}, "Password Required"},
  };
  for (const auto& c : cases) {
    auto ds = Make(c.json, c.secrets);
    ASSERT_TRUE(ds);
    auto r = Health(*ds);
    EXPECT_EQ(r.Status, backend::HealthStatusError) << c.json;
    EXPECT_EQ(r.Message, c.message) << c.json;
  }
}

TEST(CheckHealthTest, RunsTheProbeStatement) {
  auto gateway = StartGateway("t");
  auto ds = TokenMode(gateway->target(), "t");
  auto r = Health(*ds);
  EXPECT_EQ(r.Status, backend::HealthStatusOk);
  EXPECT_EQ(r.Message, "Data source is working");
  auto calls = gateway->Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The probe reads a system table, so it needs no keyspace of the user's own.
  EXPECT_EQ(calls[0].cql, "select keyspace_name from system_schema.keyspaces;");
  EXPECT_EQ(calls[0].token, "t");
}

TEST(CheckHealthTest, ReportsWhatTheGatewayAnswers) {
  auto gateway = StartGateway("t");
  auto wrong_token = Health(*TokenMode(gateway->target(), "other"));
  EXPECT_EQ(wrong_token.Status, backend::HealthStatusError);
  EXPECT_EQ(wrong_token.Message, "failed to execute query: rpc error: code = Unauthenticated desc = Invalid token");

  // Nothing listens on this port. The text after the status code depends on the system, so just
  // the start is compared.
  auto down = Health(*TokenMode("localhost:" + std::to_string(testing::UnusedPort()), "t"));
  EXPECT_EQ(down.Status, backend::HealthStatusError);
  EXPECT_THAT(down.Message, StartsWith("failed to execute query: rpc error: code = Unavailable desc = "));

  // Other authentication kinds are not checked: the empty endpoint cannot even be dialled.
  auto unchecked = Health(*Make(R"({"authKind":2})"));
  EXPECT_EQ(unchecked.Status, backend::HealthStatusError);
  EXPECT_EQ(unchecked.Message, R"(failed to create the gateway connection to "": the target is not valid)");
}

TEST(CheckHealthTest, PasswordModeGetsATokenFirst) {
  // The token server puts the tokens it issues into this store and the gateway looks them up
  // there, so a healthy result proves that the fetched token was the one sent.
  auto tokens = std::make_shared<dg::TokenStore>();
  auto gateway = StartGateway(std::nullopt, tokens, /*tls=*/false);
  dg::TokenServer::Options opts;
  opts.user = "cassandra";
  opts.password = "s3cret";
  opts.tokens = tokens;
  auto auth = dg::TokenServer::Start(std::move(opts));
  ASSERT_TRUE(auth.ok()) << auth.error().Message();

  auto ok = Health(*PasswordMode(gateway->target(), (*auth)->endpoint()));
  EXPECT_EQ(ok.Status, backend::HealthStatusOk) << ok.Message;
  // With a wrong password no token is obtained, and the failure surfaces as an Unauthenticated
  // status of the gateway call rather than as a separate kind of error.
  auto rejected = Health(*PasswordMode(gateway->target(), (*auth)->endpoint(), "wrong"));
  EXPECT_EQ(rejected.Status, backend::HealthStatusError);
  EXPECT_THAT(rejected.Message, StartsWith("failed to execute query: rpc error: code = Unauthenticated"));
  // One request per health check: the refused password is not tried again.
  EXPECT_EQ((*auth)->RequestCount(), 2);
}

TEST(QueryDataTest, EachQueryGetsItsOwnResponse) {
  auto gateway = StartGateway("t");
  auto ds = TokenMode(gateway->target(), "t");
  // Mixes an empty statement, a good one, unreadable JSON, an unknown table and an unclosed macro
  // in one request, to show that a failure in one leaves the others untouched.
  auto r = RunQueries(*ds, {
                               Cql("A", ""),
                               Cql("B", "select id, col_text from demo.all_types where id = 1"),
                               Query("C", "not json"),
                               Cql("D", "select * from demo.nope"),
                               Cql("E", "select * from demo.metrics where $__timeFilter(ts"),
                           });
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Responses.size(), 5u);

  const auto& empty = r->Responses.at("A");
  // An empty statement is not an error; it yields a frame without fields whose single notice
  // carries the warning.
  EXPECT_FALSE(empty.Error);
  ASSERT_EQ(empty.Frames.size(), 1u);
  EXPECT_EQ(empty.Frames[0]->Name, "warn");
  EXPECT_EQ(empty.Frames[0]->RefID, "A");
  EXPECT_TRUE(empty.Frames[0]->Fields.empty());
  ASSERT_TRUE(empty.Frames[0]->Meta);
  ASSERT_EQ(empty.Frames[0]->Meta->Notices.size(), 1u);
  EXPECT_EQ(empty.Frames[0]->Meta->Notices[0], (data::Notice{data::NoticeSeverityWarning, "empty query", "", {}}));

  const auto& rows = r->Responses.at("B");
  EXPECT_FALSE(rows.Error) << rows.Error.Message();
  ASSERT_EQ(rows.Frames.size(), 1u);
  const data::Frame& f = *rows.Frames[0];
  EXPECT_EQ(f.Name, "response");
  // Unlike the warning frame, a result frame leaves its RefID empty.
  EXPECT_EQ(f.RefID, "");
  ASSERT_EQ(f.Fields.size(), 2u);
  // The arguments are field, then row. Accents, markup and quotes must arrive unchanged.
  EXPECT_EQ(f.At(1, 0), data::Value("héllo <b> & 'quoted'"));
  EXPECT_EQ(f.Meta->ExecutedQueryString, "select id, col_text from demo.all_types where id = 1");
  EXPECT_EQ(f.Meta->PreferredVisualization, "table");

  const auto& bad_json = r->Responses.at("C");
  EXPECT_TRUE(bad_json.Error);
  EXPECT_TRUE(bad_json.Frames.empty());
  // Unreadable query JSON keeps the default source, whereas the gateway and macro errors below are
  // marked downstream.
  EXPECT_EQ(bad_json.ErrorSource, sdk::status::Source());

  const auto& gateway_error = r->Responses.at("D");
  EXPECT_EQ(gateway_error.Error.Message(),
            "failed to execute query: rpc error: code = InvalidArgument desc = unconfigured table nope");
  EXPECT_EQ(gateway_error.ErrorSource, sdk::status::Source("downstream"));
  EXPECT_TRUE(gateway_error.Frames.empty());

  const auto& macro_error = r->Responses.at("E");
  EXPECT_EQ(macro_error.Error.Message(), "failed to parse macro arguments (missing close bracket?)");
  // Marked downstream although the macro fails before anything is sent.
  EXPECT_EQ(macro_error.ErrorSource, sdk::status::Source("downstream"));
  EXPECT_TRUE(macro_error.Frames.empty());

  // Neither the empty statement, the bad JSON nor the bad macro reached the gateway.
  EXPECT_EQ(gateway->Calls().size(), 2u);
}

TEST(QueryDataTest, ALaterQueryWithTheSameRefIDReplacesTheEarlier) {
  auto gateway = StartGateway("t");
  auto ds = TokenMode(gateway->target(), "t");
  auto r = RunQueries(*ds, {Cql("A", "select id from demo.all_types where id = 1"),
                            Cql("A", "select id from demo.all_types where id = 3")});
  ASSERT_TRUE(r);
  // Responses are keyed by RefID, so two queries named A leave one entry.
  ASSERT_EQ(r->Responses.size(), 1u);
  const auto& frames = r->Responses.at("A").Frames;
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->Meta->ExecutedQueryString, "select id from demo.all_types where id = 3");
  // The earlier query is still run; just its response is replaced.
  EXPECT_EQ(gateway->Calls().size(), 2u);
}

TEST(QueryDataTest, MacrosSeeTheTimeRangeOnly) {
  auto gateway = StartGateway("t");
  auto ds = TokenMode(gateway->target(), "t");
  auto r =
      RunQueries(*ds, {Cql("A", "select $__interval, $__interval_ms, '$__table$__column' from demo.metrics"),
                       Cql("B", "select ts, value from demo.metrics where host = 'host-a' and $__timeFilter(ts)")});
  ASSERT_TRUE(r);
  auto calls = gateway->Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The queries carry no interval, so $__interval becomes 1ms and $__interval_ms becomes 0. The
  // table and column macros expand to nothing, which leaves the empty quotes.
  EXPECT_EQ(calls[0].cql, "select 1ms, 0, '' from demo.metrics");
  EXPECT_EQ(calls[1].cql,
            "select ts, value from demo.metrics where host = 'host-a' and ts >= '2024-03-01T12:00:00Z' AND ts <= "
            "'2024-03-01T12:09:30Z'");
  const auto& b = r->Responses.at("B");
  ASSERT_FALSE(b.Error) << b.Error.Message();
  // Both bounds of the filter are inclusive, so a row stamped exactly 12:00:00 counts.
  EXPECT_EQ(b.Frames[0]->Rows(), 10u);
  EXPECT_EQ(b.Frames[0]->Meta->ExecutedQueryString, calls[1].cql);
}

TEST(QueryDataTest, ATimeSeriesComesBackWide) {
  auto gateway = StartGateway("t");
  auto ds = TokenMode(gateway->target(), "t");
  // The rows come grouped by host; without an order-by clause they are sorted before reshaping.
  auto r = RunQueries(*ds, {Cql("A", "select ts as time, host, value from demo.metrics", "table")});
  ASSERT_TRUE(r);
  const auto& a = r->Responses.at("A");
  ASSERT_FALSE(a.Error) << a.Error.Message();
  const data::Frame& f = *a.Frames[0];
  // One time field plus one value field for each of the three hosts.
  ASSERT_EQ(f.Fields.size(), 4u);
  EXPECT_EQ(f.Fields[0]->Name, "time");
  EXPECT_EQ(f.Rows(), 60u);
  // The value fields share one name, so the host label is what tells them apart. They must follow
  // the order of kMetricsHosts.
  for (int h = 0; h < 3; ++h) {
    EXPECT_EQ(f.Fields[h + 1]->Name, "value");
    EXPECT_EQ(*f.Fields[h + 1]->Labels, (data::Labels{{"host", dg::kMetricsHosts[h]}}));
  }
  // Field 1, row 1: the second time of the first host.
  EXPECT_EQ(f.At(1, 1), data::Value(10.5));
  EXPECT_EQ(f.Meta->Type, "timeseries-wide");
  EXPECT_EQ(f.Meta->PreferredVisualization, "graph");
}

TEST(QueryDataTest, ResultsComeWholeOverManyPages) {
  auto gateway = StartGateway("t");
  auto ds = TokenMode(gateway->target(), "t");
  // 6,000 rows of 1 kB: more than gRPC's default 4 MiB, more than one page.
  auto r = RunQueries(*ds, {Cql("big", "select * from demo.large"),
                            Cql("load", "select ts as time, host, cpu from demo.load", "time_series")});
  ASSERT_TRUE(r);
  const auto& big = r->Responses.at("big");
  ASSERT_FALSE(big.Error) << big.Error.Message();
  EXPECT_EQ(big.Frames[0]->Rows(), static_cast<size_t>(dg::kLargeRows));
  // No notice means that the default row limit did not cut the result.
  EXPECT_TRUE(big.Frames[0]->Meta->Notices.empty());

  // The long rows come host after host; the wide frame has every minute once, in order, and a
  // column per host.
  const auto& load = r->Responses.at("load");
  ASSERT_FALSE(load.Error) << load.Error.Message();
  const data::Frame& wide = *load.Frames[0];
  EXPECT_EQ(wide.Meta->Type, "timeseries-wide");
  EXPECT_TRUE(wide.Meta->Notices.empty());
  ASSERT_EQ(wide.Fields.size(), static_cast<size_t>(1 + dg::kLoadHosts));
  const auto& times = wide.Fields[0]->Values<data::Time>();
  // Total rows divided by hosts gives the rows per host, which is the number of distinct times
  // expected.
  ASSERT_EQ(times.size(), static_cast<size_t>(dg::kLoadRows / dg::kLoadHosts));
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  // Sorted and without equal neighbours together mean strictly increasing times.
  EXPECT_TRUE(std::adjacent_find(times.begin(), times.end()) == times.end());
  for (size_t h = 1; h < wide.Fields.size(); ++h) {
    // A gap in any host's column would show that long rows were lost or misplaced while pages were
    // joined and reshaped.
    for (size_t i = 0; i < times.size(); ++i) ASSERT_FALSE(wide.NilAt(h, i)) << h << "," << i;
  }
  // More than 40 calls would mean the gateway's own page of 100 rows was used.
  size_t load_calls = 0;
  // Further pages repeat the statement, so calls are counted by table name; each comparison adds 0
  // or 1. This leaves out the calls for demo.large.
  for (const auto& call : gateway->Calls()) load_calls += call.cql.find("demo.load") != std::string::npos;
  // Rounds the division up: 250 rows at 100 a page would give (250 + 99) / 100 = 3 calls. When the
  // rows fill the last page exactly, no extra call for an empty page is allowed.
  EXPECT_EQ(load_calls, static_cast<size_t>((dg::kLoadRows + models::kPageSize - 1) / models::kPageSize));
}

TEST(QueryDataTest, RowCapIsASetting) {
  auto gateway = StartGateway("t");
  auto ds = Make(R"({"uri":")" + gateway->target() + R"(","maxRows":7000})", {{"token", "t"}});
  // Since ts is not aliased to time, the rows are not reshaped and their number can be compared
  // with the limit directly.
  auto r = RunQueries(*ds, {Cql("A", "select ts, host, cpu from demo.load")});
  ASSERT_TRUE(r);
  const auto& a = r->Responses.at("A");
  ASSERT_FALSE(a.Error) << a.Error.Message();
  EXPECT_EQ(a.Frames[0]->Rows(), 7000u);
  // One notice for the whole result, however many pages were read before the limit was reached.
  ASSERT_EQ(a.Frames[0]->Meta->Notices.size(), 1u);
  EXPECT_EQ(a.Frames[0]->Meta->Notices[0].Text,
            "the result was cut at the row limit of 7000 rows (setting maxRows): 7000 rows are shown");
}

TEST(QueryDataTest, NoTextShowsTheDataSourcesSecrets) {
  // The gateway echoes the table name, which here is the token.
  auto gateway = StartGateway("sekrit42");
  auto ds = TokenMode(gateway->target(), "sekrit42");
  auto r = RunQueries(*ds, {Cql("A", "select * from demo.sekrit42")});
  ASSERT_TRUE(r);
  // Just the secret is replaced; the rest of the gateway's message stays readable.
  EXPECT_EQ(r->Responses.at("A").Error.Message(),
            "failed to execute query: rpc error: code = InvalidArgument desc = unconfigured table [redacted]");
  // Redacting the text must not lose the downstream mark of the error.
  EXPECT_EQ(r->Responses.at("A").ErrorSource, sdk::status::Source("downstream"));

  // The spaces make the target invalid, and the resulting error quotes the target, which here
  // contains the token.
  auto bad_target = TokenMode("bad target sekrit42", "sekrit42");
  EXPECT_THAT(Health(*bad_target).Message, Not(HasSubstr("sekrit42")));

  // A token fetched for the call is a secret too.
  testing::RawHttpServer auth(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 26\r\n\r\n{\"authToken\":\"fetchtok77\"}");
  // The gateway accepts the very token that the canned reply hands out, so reaching the table
  // lookup proves it was fetched and sent. The settings hold just the password, so redaction has
  // to learn this token during the call. The JSON body is 26 bytes long; a token of another length
  // needs a new Content-Length.
  auto plain = StartGateway("fetchtok77", nullptr, false);
  auto password = PasswordMode(plain->target(), auth.endpoint());
  auto fetched = RunQueries(*password, {Cql("A", "select * from demo.fetchtok77")});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->Responses.at("A").Error.Message(),
            "failed to execute query: rpc error: code = InvalidArgument desc = unconfigured table [redacted]");
}

TEST(QueryDataTest, AConnectionThatCannotBeMadeFailsTheWholeCall) {
  // Without grpcEndpoint there is no target to dial, so no query can start.
  auto ds = Make(R"({"authKind":1,"authEndpoint":"a:1","user":"u"})", {{"password", "p"}});
  backend::QueryDataRequest req;
  req.Queries = {Cql("A", "select 1")};
  // The error comes back from the call itself, not under RefID A, which is why RunQueries is not
  // used here.
  auto r = ds->QueryData(sdk::Context(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(sdk::errors::Is(r.error(), sdk::status::DownstreamErrorProbe()));
}

TEST(QueryDataTest, ACancelledCallStopsItsGatewayCall) {
  auto gateway = StartGateway("t");
  // Far longer than the 200 ms before the cancel and the 1000 ms allowed below, so a quick return
  // can come only from the cancel.
  gateway->SetDelay(5000ms);
  auto ds = TokenMode(gateway->target(), "t");
  auto [ctx, cancel] = sdk::WithCancel(sdk::Context());
  // The init capture copies cancel into the thread; before C++20 a lambda cannot capture a
  // structured binding by its plain name.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = RunQueries(*ds, {Cql("A", "select id from demo.all_types"), Cql("B", "select id from demo.all_types")}, ctx);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Join before the first ASSERT: a fatal failure returns from the test, and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_TRUE(r);
  // Both queries report the cancel in their own responses, B included although it was never sent,
  // and the call as a whole still succeeds.
  for (const char* id : {"A", "B"}) {
    const auto& q = r->Responses.at(id);
    EXPECT_TRUE(sdk::errors::Is(q.Error, sdk::errors::Canceled())) << q.Error.Message();
    EXPECT_EQ(q.ErrorSource, sdk::status::Source("downstream"));
  }
  EXPECT_LT(elapsed, 1000ms);
  // The second query never reached the gateway, and the first is no longer running there.
  EXPECT_EQ(gateway->Calls().size(), 1u);
  // The gateway learns of the cancel a little after the client returns, so this polls for up to 50
  // times 10 ms, half a second, instead of checking once.
  for (int i = 0; i < 50 && !gateway->Running().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gateway->Running().empty());
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
