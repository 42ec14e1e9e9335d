/*
 * Runs the gateway client, and the slot that keeps its connection, against servers started inside
 * the test process on loopback ports. Most tests fill Settings for token or password mode, let
 * Dial turn them into a connection, make a call through GatewayClient and compare the outcome with
 * what the gateway recorded in Calls(). In password mode the gateway and the token server share
 * one TokenStore, so a token issued by the one is known to the other. Two tests build the
 * GatewayConnection by hand instead of dialling. The timing tests pair a server delay with bounds
 * on the elapsed time, so the two have to be changed together.
 */
#include "meridaldb/plugin/gateway_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server_builder.h>

#include <set>
#include <thread>

#include "meridaldb/plugin/connect.h"
#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"
#include "tests/meridaldb/plugin/gateway_test_support.h"
#include "tools/demo_gateway/gateway_server.h"
#include "tools/demo_gateway/token_server.h"

// c-ares keeps a few bytes per resolved name for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcares.so\n"; }

namespace vontra::meridaldb::plugin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace dg = tools::demo_gateway;
using models::Settings;

// gRPC reads its trust roots once per process, so they are in place before any test runs.
const auto* const kTls = ::testing::AddGlobalTestEnvironment(new testing::TlsEnvironment);

constexpr char kProbe[] = "select keyspace_name from system_schema.keyspaces;";

// Each setter returns the object itself, so a test can chain them on a temporary, as in
// GatewayOptions().Tls().Token("t"), and hand the result to StartGateway by value. Port 0 in the
// default address lets the system choose a free port; tests read the real one back through
// target().
struct GatewayOptions {
  bool tls = false;
  std::optional<std::string> token;
  std::shared_ptr<dg::TokenStore> tokens;
  std::string address = "127.0.0.1:0";
  // Read only when tls is set: Untrusted() without Tls() still starts a plain-text gateway.
  bool untrusted = false;

  GatewayOptions& Tls() {
    tls = true;
    return *this;
  }
  GatewayOptions& Token(std::string t) {
    token = std::move(t);
    return *this;
  }
  GatewayOptions& Tokens(std::shared_ptr<dg::TokenStore> t) {
    tokens = std::move(t);
    return *this;
  }
  GatewayOptions& Address(std::string a) {
    address = std::move(a);
    return *this;
  }
  GatewayOptions& Untrusted() {
    untrusted = true;
    return *this;
  }
};

// Returns null when the gateway does not start. The failure is recorded with EXPECT because
// gtest's ASSERT macros can only be used in functions that return void.
std::unique_ptr<dg::GatewayServer> StartGateway(GatewayOptions o) {
  dg::GatewayServer::Options opts;
  opts.address = o.address;
  if (o.tls) opts.tls = o.untrusted ? testing::TlsEnvironment::Untrusted() : testing::TlsEnvironment::Trusted();
  opts.token = o.token;
  opts.tokens = o.tokens;
  auto s = dg::GatewayServer::Start(testing::SampleEngine(), std::move(opts));
  EXPECT_TRUE(s.ok()) << s.error().Message();
  return s.ok() ? std::move(*s) : nullptr;
}

// The store passed in should be the one given to StartGateway, or the gateway will not know the
// tokens this server issues. The user and password here match the defaults of PasswordMode, so a
// test that wants a refused login passes another password there.
std::unique_ptr<dg::TokenServer> StartTokenServer(std::shared_ptr<dg::TokenStore> tokens, bool tls) {
  dg::TokenServer::Options opts;
  opts.user = "cassandra";
  opts.password = "s3cret";
  opts.tokens = std::move(tokens);
  if (tls) opts.tls = testing::TlsEnvironment::Trusted();
  auto s = dg::TokenServer::Start(std::move(opts));
  EXPECT_TRUE(s.ok()) << s.error().Message();
  return s.ok() ? std::move(*s) : nullptr;
}

Settings TokenMode(const std::string& uri, const std::string& token) {
  Settings s;
  s.AuthKind = models::AuthTypeToken;
  s.URI = uri;
  s.Token = token;
  // The .invalid domain is reserved and never resolves, so a client that looked at this endpoint
  // would fail its call instead of passing by luck.
  s.GRPCEndpoint = "unused.invalid:1";  // token mode must not look at it
  return s;
}

Settings PasswordMode(const std::string& grpc, const std::string& auth, bool secure,
                      const std::string& password = "s3cret") {
  Settings s;
  s.AuthKind = models::AuthTypePassword;
  s.GRPCEndpoint = grpc;
  s.AuthEndpoint = auth;
  s.UserName = "cassandra";
  s.Password = password;
  s.Secure = secure;
  s.URI = "unused.invalid:1";  // password mode must not look at it
  return s;
}

// Dials a new connection for each call. A failure to dial and a failure of the call come back
// through the same Result, so tests tell them apart by the message.
sdk::errors::Result<stargate::Response> Execute(const Settings& settings, const std::string& cql) {
  auto channel = Dial(settings);
  if (!channel.ok()) return channel.error();
  stargate::Query query;
  query.set_cql(cql);
  return GatewayClient(*channel).ExecuteQuery(sdk::Context(), query);
}

// Settings.Secure is not set here, yet the gateway speaks TLS only: token mode has to choose TLS
// by itself. The second half sends a token the gateway does not know and checks that the gateway's
// status code and text reach the caller, without the token in them.
TEST(GatewayClientTest, TokenModeUsesTlsAndSendsTheToken) {
  auto gateway = StartGateway(GatewayOptions().Tls().Token("tok-1"));
  auto response = Execute(TokenMode(gateway->target(), "tok-1"), kProbe);
  ASSERT_TRUE(response.ok()) << response.error().Message();
  ASSERT_TRUE(response->has_result_set());
  EXPECT_GT(response->result_set().rows_size(), 0);
  ASSERT_EQ(gateway->Calls().size(), 1u);
  EXPECT_EQ(gateway->Calls()[0].cql, kProbe);
  EXPECT_EQ(gateway->Calls()[0].token, "tok-1");

  auto rejected = Execute(TokenMode(gateway->target(), "wrong"), kProbe);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error().Message(),
            "failed to execute query: rpc error: code = Unauthenticated desc = Invalid token");
  EXPECT_THAT(rejected.error().Message(), ::testing::Not(HasSubstr("wrong")));
}

// This gateway is started without an expected token, so the call succeeds either way. has_token
// tells a header that was sent with an empty value from one that was left out.
TEST(GatewayClientTest, TokenModeSendsAnEmptyToken) {
  auto gateway = StartGateway(GatewayOptions().Tls());
  ASSERT_TRUE(Execute(TokenMode(gateway->target(), ""), kProbe).ok());
  ASSERT_EQ(gateway->Calls().size(), 1u);
  EXPECT_TRUE(gateway->Calls()[0].has_token);
  EXPECT_EQ(gateway->Calls()[0].token, "");
}

TEST(GatewayClientTest, TlsChecksTheCertificateAndTheHostName) {
  auto plain = StartGateway(GatewayOptions());
  auto stranger = StartGateway(GatewayOptions().Tls().Untrusted());
  auto other_name = StartGateway(GatewayOptions().Tls().Address("127.0.0.2:0"));
  const std::string targets[] = {plain->target(), stranger->target(), other_name->target()};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    auto response = Execute(TokenMode(target, "t"), kProbe);
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(response.error().Message(),
                StartsWith("failed to execute query: rpc error: code = Unavailable desc = "));
  }
  // The connection fails before a call is made over it, so no gateway records one and the token
  // has not left the client.
  EXPECT_TRUE(plain->Calls().empty());
  EXPECT_TRUE(stranger->Calls().empty());
  EXPECT_TRUE(other_name->Calls().empty());
}

// The connection is put together by hand to pair token credentials with an insecure channel. gRPC
// refuses to send call credentials over such a channel and fails the call on the client's side,
// which is why the gateway has recorded nothing.
TEST(GatewayClientTest, AStaticTokenNeverTravelsInPlainText) {
  auto plain = StartGateway(GatewayOptions());
  auto conn = std::make_shared<GatewayConnection>();
  conn->channel = grpc::CreateChannel(plain->target(), grpc::InsecureChannelCredentials());
  conn->credentials = std::make_shared<StaticTokenCredentials>("tok-1");
  stargate::Query query;
  query.set_cql(kProbe);
  auto response = GatewayClient(conn).ExecuteQuery(sdk::Context(), query);
  ASSERT_FALSE(response.ok());
  EXPECT_THAT(response.error().Message(), StartsWith("failed to execute query: rpc error: code = Unauthenticated"));
  EXPECT_TRUE(plain->Calls().empty());
}

// Four threads share one connection and one query. Four token requests and four distinct tokens
// show that a token belongs to the call and is not kept with the connection.
TEST(GatewayClientTest, PasswordModeFetchesATokenForEveryCall) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "secured" : "plain");
    auto tokens = std::make_shared<dg::TokenStore>();
    auto gateway = StartGateway(secure ? GatewayOptions().Tls().Tokens(tokens) : GatewayOptions().Tokens(tokens));
    auto auth = StartTokenServer(tokens, secure);
    auto channel = Dial(PasswordMode(gateway->target(), auth->endpoint(), secure));
    ASSERT_TRUE(channel.ok()) << channel.error().Message();
    stargate::Query query;
    query.set_cql("select count(*) from demo.metrics");

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        auto r = GatewayClient(*channel).ExecuteQuery(sdk::Context(), query);
        EXPECT_TRUE(r.ok()) << r.error().Message();
      });
    }
    // The threads hold references to the connection and the query, so they are joined before those
    // go out of scope, and before the counts are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(auth->RequestCount(), 4);
    std::set<std::string> seen;
    for (const auto& call : gateway->Calls()) seen.insert(call.token);
    EXPECT_EQ(seen.size(), 4u) << "each call carries its own token";
  }
}

// A refused login does not end the call on the client's side. The empty token is sent on, so the
// caller sees the gateway's Unauthenticated error and not one from the token service.
TEST(GatewayClientTest, PasswordModeWithAWrongPasswordIsRejectedByTheGateway) {
  auto tokens = std::make_shared<dg::TokenStore>();
  auto gateway = StartGateway(GatewayOptions().Tokens(tokens));
  auto auth = StartTokenServer(tokens, false);
  auto response = Execute(PasswordMode(gateway->target(), auth->endpoint(), false, "nope"), kProbe);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Message(),
            "failed to execute query: rpc error: code = Unauthenticated desc = Invalid token");
  ASSERT_EQ(gateway->Calls().size(), 1u);
  EXPECT_EQ(gateway->Calls()[0].token, "") << "the 401 answer gave an empty token, which was sent";
}

// A kind outside the named ones takes the password path: the token service receives the user name
// with an empty password. The call then fails because that is not the password the service
// expects.
TEST(GatewayClientTest, OtherAuthKindsConnectLikePasswordModeWithoutAPassword) {
  auto tokens = std::make_shared<dg::TokenStore>();
  auto gateway = StartGateway(GatewayOptions().Tokens(tokens));
  auto auth = StartTokenServer(tokens, false);
  Settings settings = PasswordMode(gateway->target(), auth->endpoint(), false, "");
  settings.AuthKind = static_cast<models::AuthType>(7);
  EXPECT_FALSE(Execute(settings, kProbe).ok());
  EXPECT_EQ(auth->LastBody(), R"({"username":"cassandra","password":""})");
}

// The token service would answer after 6.5 s. An end between 4.9 s and 6.5 s shows that the client
// stopped waiting by itself, after about five seconds, while the ten-second limit of the whole
// call still had time left.
TEST(GatewayClientTest, ASlowTokenServiceFailsTheCallBeforeItIsSent) {
  auto tokens = std::make_shared<dg::TokenStore>();
  auto gateway = StartGateway(GatewayOptions().Tokens(tokens));
  auto auth = StartTokenServer(tokens, false);
  auth->SetDelay(std::chrono::milliseconds(6500));
  const auto start = std::chrono::steady_clock::now();
  auto response = Execute(PasswordMode(gateway->target(), auth->endpoint(), false), kProbe);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response.ok());
  EXPECT_THAT(response.error().Message(), StartsWith("failed to execute query: rpc error: code = "));
  EXPECT_THAT(response.error().Message(), HasSubstr("failed to get auth token: error calling auth service: "));
  EXPECT_THAT(response.error().Message(), ::testing::Not(HasSubstr("s3cret")));
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(6500));
  EXPECT_TRUE(gateway->Calls().empty());
}

// The call's own limit of 800 ms has to end the token request too. The bound of 2 s lies below
// both the service's 3 s delay and the roughly five seconds the client otherwise waits for a
// token, so neither of those can make the test pass.
TEST(GatewayClientTest, TheTokenRequestEndsWithTheCall) {
  auto tokens = std::make_shared<dg::TokenStore>();
  auto gateway = StartGateway(GatewayOptions().Tokens(tokens));
  auto auth = StartTokenServer(tokens, false);
  auth->SetDelay(std::chrono::milliseconds(3000));
  auto conn = Dial(PasswordMode(gateway->target(), auth->endpoint(), false));
  ASSERT_TRUE(conn.ok());
  const auto start = std::chrono::steady_clock::now();
  auto response = GatewayClient(*conn, std::chrono::milliseconds(800)).ExecuteQuery(sdk::Context(), stargate::Query());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  ASSERT_FALSE(response.ok());
  EXPECT_THAT(response.error().Message(), StartsWith("failed to execute query: rpc error: code = "));
  EXPECT_TRUE(gateway->Calls().empty());
}

TEST(GatewayClientTest, ReportsGatewayFailures) {
  auto gateway = StartGateway(GatewayOptions().Tls());
  Settings settings = TokenMode(gateway->target(), "t");

  auto bad_table = Execute(settings, "select * from demo.nope");
  ASSERT_FALSE(bad_table.ok());
  EXPECT_EQ(bad_table.error().Message(),
            "failed to execute query: rpc error: code = InvalidArgument desc = unconfigured table nope");

  // ExecuteQuery makes a single call. A result with more pages comes back with its paging state
  // set, and following it is left to the caller.
  auto first_page = Execute(settings, "select id from demo.large");
  ASSERT_TRUE(first_page.ok()) << first_page.error().Message();
  EXPECT_TRUE(first_page->result_set().has_paging_state());

  settings.URI = "localhost:" + std::to_string(testing::UnusedPort());
  auto down = Execute(settings, kProbe);
  ASSERT_FALSE(down.ok());
  EXPECT_THAT(down.error().Message(), StartsWith("failed to execute query: rpc error: code = Unavailable desc = "));
}

TEST(GatewayClientTest, GivesUpOnAGatewaySlowerThanTenSeconds) {
  auto gateway = StartGateway(GatewayOptions().Tls().Token("t"));
  gateway->SetDelay(std::chrono::milliseconds(11500));
  const auto start = std::chrono::steady_clock::now();
  auto response = Execute(TokenMode(gateway->target(), "t"), kProbe);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Message(),
            "failed to execute query: rpc error: code = DeadlineExceeded desc = Deadline Exceeded");
  EXPECT_GE(elapsed, std::chrono::milliseconds(9900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(11000));
}

TEST(GatewayClientTest, TheCallersCancellationEndsTheCallAtOnce) {
  auto gateway = StartGateway(GatewayOptions().Tls().Token("t"));
  gateway->SetDelay(std::chrono::milliseconds(5000));
  auto conn = Dial(TokenMode(gateway->target(), "t"));
  ASSERT_TRUE(conn.ok());
  auto [ctx, cancel] = sdk::WithCancel(sdk::Context());
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  stargate::Query query;
  query.set_cql(kProbe);
  auto response = GatewayClient(*conn).ExecuteQuery(ctx, query);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(response.ok());
  // A cancellation by the caller is reported as the caller's own error kind, so code above can
  // recognise it with Is() and need not read the message.
  EXPECT_TRUE(sdk::errors::Is(response.error(), sdk::errors::Canceled()));
  EXPECT_THAT(response.error().Message(), StartsWith("failed to execute query: "));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
  // The gateway sees the call go.
  for (int i = 0; i < 100 && !gateway->Running().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The call ends within 1.5 s and the loop above waits about 100 x 20 ms = 2 s more. That is
  // still short of the gateway's 5 s delay, so an empty list means that the cancellation reached
  // the gateway, not that the delay ran out.
  EXPECT_TRUE(gateway->Running().empty());

  // The thread's next call waits for its own answer, not for anything the cancelled one left.
  gateway->SetDelay(std::chrono::milliseconds(0));
  auto next = GatewayClient(*conn).ExecuteQuery(sdk::Context(), query);
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_TRUE(next->has_result_set());
}

TEST(GatewayClientTest, TheCallersDeadlineEndsTheCallAsTheCallers) {
  auto gateway = StartGateway(GatewayOptions().Tls().Token("t"));
  gateway->SetDelay(std::chrono::milliseconds(1000));
  auto conn = Dial(TokenMode(gateway->target(), "t"));
  ASSERT_TRUE(conn.ok());
  stargate::Query query;
  query.set_cql(kProbe);
  // Deadlines at several points between two looks of the client at its caller: gRPC's own timer
  // ends most of these calls before the client sees the deadline pass.
  for (int ms : {50, 53, 56, 59, 62, 65}) {
    SCOPED_TRACE(ms);
    auto [ctx, cancel] = sdk::WithTimeout(sdk::Context(), std::chrono::milliseconds(ms));
    auto response = GatewayClient(*conn).ExecuteQuery(ctx, query);
    cancel();
    ASSERT_FALSE(response.ok());
    EXPECT_TRUE(sdk::errors::Is(response.error(), sdk::errors::DeadlineExceeded()));
    // The text is the same whether gRPC's timer or the client's own look at the context came
    // first. It has no "rpc error" part, unlike the client's own limit in
    // GivesUpOnAGatewaySlowerThanTenSeconds.
    EXPECT_EQ(response.error().Message(), "failed to execute query: context deadline exceeded");
  }
}

// A gateway that answers every call with the same raw bytes.
class RawGateway {
 public:
  // The generic service takes calls to any method, so no service definition is needed to return
  // bytes that are not a valid message. port_ receives the chosen port while the server is being
  // built and started, so target() is usable once the constructor is done.
  explicit RawGateway(std::string bytes) : service_(std::move(bytes)) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
  }
  ~RawGateway() { server_->Shutdown(); }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  class Service final : public grpc::CallbackGenericService {
   public:
    explicit Service(std::string bytes) : bytes_(std::move(bytes)) {}
    // gRPC asks for one reactor per call. The reactor is not owned by the service: it deletes
    // itself in OnDone.
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
      return new Reactor(bytes_);
    }

   private:
    class Reactor final : public grpc::ServerGenericBidiReactor {
     public:
      // The reads and writes are asynchronous, so both buffers are members and live as long as the
      // reactor. A local buffer would be gone before gRPC had used it.
      explicit Reactor(const std::string& bytes) {
        grpc::Slice slice(bytes);
        out_ = grpc::ByteBuffer(&slice, 1);
        StartRead(&in_);
      }
      // The request is not looked at, and neither is whether the read succeeded. The call finishes
      // with status OK, so the client can fail only on the content of the answer.
      void OnReadDone(bool) override { StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK); }
      void OnDone() override { delete this; }

     private:
      grpc::ByteBuffer in_, out_;
    };
    std::string bytes_;
  };

  // Declared before server_ so that it is destroyed after it: the server keeps using the service
  // until it is gone.
  Service service_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

TEST(GatewayClientTest, AnAnswerThatDoesNotParseSaysSo) {
  // A string holding invalid UTF-8, and bytes that end inside a field.
  const std::string bad_utf8 = std::string("\x0a\x08\x12\x06\x0a\x04\x3a\x02\xff\xfe", 10);
  // The second byte, 0x10, announces a field of 16 bytes, but only one byte follows.
  const std::string truncated = std::string("\x0a\x10\x12", 3);
  for (const std::string& bytes : {bad_utf8, truncated}) {
    RawGateway gateway(bytes);
    auto channel = grpc::CreateChannel(gateway.target(), grpc::InsecureChannelCredentials());
    // No credentials are set, so the call can go over the insecure channel, unlike the one in
    // AStaticTokenNeverTravelsInPlainText.
    auto conn = std::make_shared<GatewayConnection>();
    conn->channel = channel;
    stargate::Query query;
    query.set_cql("select");
    auto response = GatewayClient(conn).ExecuteQuery(sdk::Context(), query);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().Message(), "failed to execute query: the gateway's answer could not be read");
  }
}

// Eight threads ask the empty slot for a connection at once. Each writes only its own element of a
// vector sized beforehand, so the vector needs no lock, and equal pointers show that one
// connection was made and shared.
TEST(ConnectionSlotTest, MakesOneConnectionForConcurrentFirstCalls) {
  auto gateway = StartGateway(GatewayOptions().Tls());
  ConnectionSlot slot;
  EXPECT_EQ(slot.Connection(), nullptr);
  const Settings settings = TokenMode(gateway->target(), "t");
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const GatewayConnection>> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      EXPECT_FALSE(slot.Connect(settings));
      seen[i] = slot.Connection();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& c : seen) EXPECT_EQ(c, seen[0]);
  ASSERT_NE(seen[0], nullptr);
  // The "empty statement" error shows that the shared connection works, since the gateway had to
  // receive the statement to complain about it.
  EXPECT_TRUE(GatewayClient(slot.Connection())
                  .ExecuteQuery(sdk::Context(), stargate::Query())
                  .error()
                  .Message()
                  .find("empty statement") != std::string::npos);
  // Close returns true when it removed a connection and false when the slot was already empty.
  EXPECT_TRUE(slot.Close());
  EXPECT_EQ(slot.Connection(), nullptr);
  EXPECT_FALSE(slot.Close());
}

// The kind is neither of the named ones, so the empty GRPCEndpoint is the target, as the "" in the
// message shows. The failure counts as downstream, and it is not remembered: a later Connect with
// good settings fills the same slot.
TEST(ConnectionSlotTest, AFailedCreationIsDownstreamAndLeavesTheSlotEmpty) {
  ConnectionSlot slot;
  Settings bad = PasswordMode("", "auth:1", false);
  bad.AuthKind = static_cast<models::AuthType>(2);
  sdk::errors::Error err = slot.Connect(bad);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(failed to create the gateway connection to "": the target is not valid)");
  EXPECT_TRUE(sdk::errors::Is(err, sdk::status::DownstreamErrorProbe()));
  EXPECT_EQ(slot.Connection(), nullptr);

  auto gateway = StartGateway(GatewayOptions().Tls());
  EXPECT_FALSE(slot.Connect(TokenMode(gateway->target(), "")));
  EXPECT_NE(slot.Connection(), nullptr);
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
