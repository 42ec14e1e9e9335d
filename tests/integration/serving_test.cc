// The served plugin as the host sees it over the socket: the connection services, the limits of
// the RPC server, interrupts, panics, the stdio relay and the controlled shutdown.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>

#include "grpc/health/v1/health.grpc.pb.h"
#include "plugin/grpc_broker.grpc.pb.h"
#include "plugin/grpc_controller.grpc.pb.h"
#include "plugin/grpc_stdio.grpc.pb.h"
#include "pluginv2/backend.grpc.pb.h"
#include "tests/integration/plugin_under_test.h"

namespace vontra::integration {
namespace {

using ::testing::HasSubstr;

// A running plugin with a connection, as the host holds it after the handshake.
class Served {
 public:
  // `env` is a copy, and the two entries set here replace the caller's values for those keys. Each
  // instance gets its own socket directory, so several can run side by side.
  explicit Served(std::string binary = PluginBinary(), std::map<std::string, std::string> env = {}) {
    env["PLUGIN_UNIX_SOCKET_DIR"] = dir_.path();
    env["PLUGIN_PROTOCOL_VERSIONS"] = "2";
    plugin_ = Launch(Opts(env, {}, true, std::move(binary)));
    handshake_ = ReadHandshake(*plugin_);
    // A constructor cannot use gtest's ASSERT macros, which return from the function. The
    // exception fails the test and carries the plugin's standard error, where the reason for a
    // failed start would show.
    if (!handshake_) throw std::runtime_error("no handshake: " + plugin_->Stderr());
    channel_ = Connect(*handshake_);
  }

  PluginProcess& plugin() { return *plugin_; }
  const HandshakeFields& handshake() const { return *handshake_; }
  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }

  grpc::Status Health(const std::string& service, grpc::health::v1::HealthCheckResponse* resp) {
    grpc::health::v1::HealthCheckRequest req;
    req.set_service(service);
    // The temporary context lives until the end of the full expression, so its raw pointer stays
    // valid for the whole blocking call. A ClientContext serves one call, hence a new one each
    // time.
    return grpc::health::v1::Health::NewStub(channel_)->Check(ContextWithTimeout().get(), req, resp);
  }

  // The headers steer the test plugin's handler: the tests below send "mode" as "block", "panic"
  // or "print", and an empty map for a plain healthy answer.
  grpc::Status CheckHealth(const std::map<std::string, std::string>& headers, pluginv2::CheckHealthResponse* resp) {
    pluginv2::CheckHealthRequest req;
    req.mutable_plugincontext()->set_pluginid("vontra-test-plugin");
    req.mutable_headers()->insert(headers.begin(), headers.end());
    return pluginv2::Diagnostics::NewStub(channel_)->CheckHealth(ContextWithTimeout().get(), req, resp);
  }

  grpc::Status Shutdown() {
    plugin::Empty empty;
    return plugin::GRPCController::NewStub(channel_)->Shutdown(ContextWithTimeout().get(), empty, &empty);
  }

 private:
  // Members are destroyed in reverse order: the channel goes first, then the process, and the
  // directory last. Moving dir_ below plugin_ would remove the socket's directory while the plugin
  // may still be running.
  TempDir dir_;
  std::unique_ptr<PluginProcess> plugin_;
  std::optional<HandshakeFields> handshake_;
  std::shared_ptr<grpc::Channel> channel_;
};

// Sends one reflection request (its wire bytes) and returns the wire bytes of the answer.
std::string Reflect(const std::shared_ptr<grpc::Channel>& channel, const std::string& request) {
  // The generic stub takes the method by name and the messages as raw bytes, so the test needs no
  // generated reflection code.
  grpc::GenericStub stub(channel);
  grpc::CompletionQueue cq;
  auto ctx = ContextWithTimeout();
  auto call = stub.PrepareCall(ctx.get(), "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo", &cq);
  // Starts one operation and blocks until its completion comes off the queue, which makes the
  // asynchronous API sequential. With one operation outstanding at a time the returned tag need
  // not be looked at. False means that the operation failed.
  auto step = [&cq](auto&& start) {
    start();
    void* tag = nullptr;
    bool ok = false;
    return cq.Next(&tag, &ok) && ok;
  };
  std::string answer;
  grpc::Slice slice(request);
  grpc::ByteBuffer out(&slice, 1);
  grpc::ByteBuffer in;
  // The && chain stops at the first step that fails, since a write or read on a call that did not
  // start makes no sense. The answer then stays empty, and the caller's substring check reports
  // it.
  if (step([&] { call->StartCall(reinterpret_cast<void*>(1)); }) &&
      step([&] { call->Write(out, reinterpret_cast<void*>(2)); }) &&
      step([&] { call->Read(&in, reinterpret_cast<void*>(3)); })) {
    std::vector<grpc::Slice> slices;
    (void)in.Dump(&slices);
    // A message may arrive in several slices; appending by pointer and size keeps zero bytes,
    // which are common in wire data.
    for (const auto& s : slices) answer.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  // Closing the sending side tells the server that no more requests follow, so it can end the
  // stream; Finish then collects the status. Both run after a failed step too, and the status is
  // not passed on to the caller.
  step([&] { call->WritesDone(reinterpret_cast<void*>(4)); });
  grpc::Status status;
  step([&] { call->Finish(&status, reinterpret_cast<void*>(5)); });
  // gRPC requires a completion queue to be shut down and drained before it is destroyed; Next
  // returns false once it is empty.
  cq.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (cq.Next(&tag, &ok)) {
  }
  return answer;
}

TEST(Serving, ConnectionServicesAnswerAsTheHostExpects) {
  Served served;
  // Health: the plugin service and the server as a whole.
  for (const std::string service : {"plugin", ""}) {
    grpc::health::v1::HealthCheckResponse resp;
    ASSERT_TRUE(served.Health(service, &resp).ok()) << service;
    EXPECT_EQ(resp.status(), grpc::health::v1::HealthCheckResponse::SERVING) << service;
  }

  // Reflection lists every service and describes ours.
  const std::string services = Reflect(served.channel(), std::string("\x3a\x00", 2));  // list_services: ""
  // The answer is still encoded, but protobuf stores strings as plain bytes, so a substring search
  // finds the names without parsing.
  for (const char* name : {"pluginv2.Diagnostics", "pluginv2.Data", "pluginv2.Resource", "pluginv2.Stream",
                           "plugin.GRPCController", "plugin.GRPCStdio", "plugin.GRPCBroker", "grpc.health.v1.Health"}) {
    EXPECT_THAT(services, HasSubstr(name));
  }
  // The request below is built by hand: a tag byte (0x22, field 4, length-delimited), the length,
  // then the text. This name has 20 characters, so the length byte is 20. One byte holds lengths
  // up to 127; a longer name would need a longer varint.
  const std::string symbol = "pluginv2.Diagnostics";
  const std::string file =
      Reflect(served.channel(), "\x22" + std::string(1, static_cast<char>(symbol.size())) + symbol);
  EXPECT_THAT(file, HasSubstr("pluginv2/backend.proto"));
  const std::string unknown = "no.Such";
  EXPECT_THAT(Reflect(served.channel(), "\x22" + std::string(1, static_cast<char>(unknown.size())) + unknown),
              HasSubstr("Symbol not found."));
  grpc::health::v1::HealthCheckResponse resp;
  EXPECT_EQ(served.Health("no.Such", &resp).error_code(), grpc::StatusCode::NOT_FOUND);

  // The broker stream stays open until the host ends it; a knock gets an answer.
  {
    grpc::ClientContext ctx;
    auto stream = plugin::GRPCBroker::NewStub(served.channel())->StartStream(&ctx);
    plugin::ConnInfo knock;
    knock.set_service_id(7);
    knock.mutable_knock()->set_knock(true);
    ASSERT_TRUE(stream->Write(knock));
    plugin::ConnInfo answer;
    ASSERT_TRUE(stream->Read(&answer));
    // The expected answer repeats the id that was sent and acknowledges the knock, yet also
    // carries an error text.
    EXPECT_EQ(answer.service_id(), 7u);
    EXPECT_TRUE(answer.knock().ack());
    EXPECT_FALSE(answer.knock().error().empty());
    // The half-close must come before Finish: the server keeps the stream open until the host ends
    // it, so Finish alone would wait for a status that does not come.
    stream->WritesDone();
    EXPECT_TRUE(stream->Finish().ok());
  }

  // Services that are not registered are unimplemented.
  pluginv2::AdmissionRequest admission;
  pluginv2::ValidationResponse validation;
  EXPECT_EQ(pluginv2::AdmissionControl::NewStub(served.channel())
                ->ValidateAdmission(ContextWithTimeout().get(), admission, &validation)
                .error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
  pluginv2::ConversionRequest conversion;
  pluginv2::ConversionResponse converted;
  EXPECT_EQ(pluginv2::ResourceConversion::NewStub(served.channel())
                ->ConvertObjects(ContextWithTimeout().get(), conversion, &converted)
                .error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
}

TEST(Serving, RequestsAbove16MiBAreRefused) {
  Served served;
  auto stub = pluginv2::Diagnostics::NewStub(served.channel());
  // The request's encoded size: the settings' JSON plus a few bytes of framing.
  auto call = [&](std::size_t json_size) {
    pluginv2::CollectMetricsRequest req;
    req.mutable_plugincontext()->mutable_datasourceinstancesettings()->set_jsondata(std::string(json_size, 'x'));
    // Measures what the encoding adds around the JSON, then shortens the JSON by that much so that
    // the whole request has exactly json_size bytes. This works because the nested lengths keep
    // their varint width: from 2 MiB up to just under 256 MiB they take four bytes, before and
    // after the cut.
    const std::size_t framing = req.ByteSizeLong() - json_size;
    req.mutable_plugincontext()->mutable_datasourceinstancesettings()->set_jsondata(
        std::string(json_size - framing, 'x'));
    pluginv2::CollectMetricsResponse resp;
    return stub->CollectMetrics(ContextWithTimeout(10s).get(), req, &resp);
  };
  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  EXPECT_TRUE(call(kLimit).ok());
  // The limit is inclusive: 16777216 bytes pass and 16777217 are refused.
  EXPECT_EQ(call(kLimit + 1).error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_TRUE(call(kLimit - 1024).ok());  // still serving
}

TEST(Serving, CollectMetricsAnswersWithTheWholeRegistry) {
  Served served;
  auto stub = pluginv2::Diagnostics::NewStub(served.channel());
  pluginv2::CollectMetricsResponse first, second;
  ASSERT_TRUE(stub->CollectMetrics(ContextWithTimeout().get(), pluginv2::CollectMetricsRequest(), &first).ok());
  ASSERT_TRUE(stub->CollectMetrics(ContextWithTimeout().get(), pluginv2::CollectMetricsRequest(), &second).ok());
  // The second answer is examined because its started counter must read 2: the first collection
  // plus the one in progress, which is counted before the registry is written out.
  const std::string& text = second.metrics().prometheus();
  // The collection itself is an RPC the server counts; it does not pass the handler chain.
  EXPECT_THAT(text, HasSubstr(R"(grpc_server_started_total{grpc_method="CollectMetrics",)"
                              R"(grpc_service="pluginv2.Diagnostics",grpc_type="unary"} 2)"));
  EXPECT_THAT(text, HasSubstr("# TYPE process_start_time_seconds gauge"));
  EXPECT_THAT(text, HasSubstr("plugins_active_instances 0"));
  // The opening brace limits the match to samples with labels; HELP or TYPE lines for the metric
  // would not trip it.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("vontra_plugin_request_total{")));
}

// Polls the exposition until it holds every one of `lines` or time runs out; the last one read.
std::string MetricsHolding(const std::shared_ptr<grpc::Channel>& channel, const std::vector<std::string>& lines) {
  auto stub = pluginv2::Diagnostics::NewStub(channel);
  std::string text;
  // At most 50 rounds with 50 ms pauses, so about 2.5 seconds plus the calls themselves. On a
  // timeout the last text is still returned, and the caller's check of each line then names the
  // one that did not appear.
  for (int i = 0; i < 50; ++i) {
    pluginv2::CollectMetricsResponse resp;
    // A failed collection leaves the text of the previous round in place.
    if (stub->CollectMetrics(ContextWithTimeout().get(), pluginv2::CollectMetricsRequest(), &resp).ok()) {
      text = resp.metrics().prometheus();
      if (std::all_of(lines.begin(), lines.end(),
                      [&](const std::string& l) { return text.find(l) != std::string::npos; })) {
        break;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return text;
}

TEST(Serving, TheConnectionServicesAreCountedLikeEveryCall) {
  Served served;
  grpc::health::v1::HealthCheckResponse resp;
  ASSERT_TRUE(served.Health("plugin", &resp).ok());
  EXPECT_EQ(served.Health("none", &resp).error_code(), grpc::StatusCode::NOT_FOUND);
  {
    grpc::ClientContext ctx;
    grpc::health::v1::HealthCheckRequest req;
    auto watch = grpc::health::v1::Health::NewStub(served.channel())->Watch(&ctx, req);
    // One message is read before the cancel, so that the sent counter for Watch is certain to
    // reach 1.
    ASSERT_TRUE(watch->Read(&resp));
    EXPECT_EQ(resp.status(), grpc::health::v1::HealthCheckResponse::SERVING);
    // Watch goes on until one side ends it, so the client cancels. The list below therefore
    // expects message counts for Watch but no handled line with a status code.
    ctx.TryCancel();
  }
  // The explicit length 2 matters: the request ends in a zero byte, which a plain C string
  // conversion would drop.
  Reflect(served.channel(), std::string("\x3a\x00", 2));
  grpc::ClientContext stdio_ctx;
  // Stays open until the metrics have been read, so only its started and received counters are
  // expected.
  auto stdio = plugin::GRPCStdio::NewStub(served.channel())->StreamStdio(&stdio_ctx, google::protobuf::Empty());

  const std::vector<std::string> lines = {
      R"(grpc_server_handled_total{grpc_code="OK",grpc_method="Check",grpc_service="grpc.health.v1.Health",grpc_type="unary"} 1)",
      R"(grpc_server_handled_total{grpc_code="NotFound",grpc_method="Check",grpc_service="grpc.health.v1.Health",grpc_type="unary"} 1)",
      R"(grpc_server_msg_received_total{grpc_method="Watch",grpc_service="grpc.health.v1.Health",grpc_type="server_stream"} 1)",
      R"(grpc_server_msg_sent_total{grpc_method="Watch",grpc_service="grpc.health.v1.Health",grpc_type="server_stream"} 1)",
      R"(grpc_server_msg_received_total{grpc_method="ServerReflectionInfo",grpc_service="grpc.reflection.v1alpha.ServerReflection",grpc_type="bidi_stream"} 1)",
      R"(grpc_server_handled_total{grpc_code="OK",grpc_method="ServerReflectionInfo",grpc_service="grpc.reflection.v1alpha.ServerReflection",grpc_type="bidi_stream"} 1)",
      R"(grpc_server_started_total{grpc_method="StreamStdio",grpc_service="plugin.GRPCStdio",grpc_type="server_stream"} 1)",
      R"(grpc_server_msg_received_total{grpc_method="StreamStdio",grpc_service="plugin.GRPCStdio",grpc_type="server_stream"} 1)",
  };
  // Polled rather than read once, because the server may update a counter shortly after the client
  // has seen the call end.
  const std::string text = MetricsHolding(served.channel(), lines);
  for (const std::string& line : lines) EXPECT_THAT(text, HasSubstr(line));
  stdio_ctx.TryCancel();
}

// The socket is bound under the umask the host left (000 here), and still only the plugin's user
// (and the group the host names) may connect.
TEST(Serving, TheSocketIsPrivateWhateverTheUmask) {
  struct Case {
    std::map<std::string, std::string> env;
    mode_t mode;
  };
  // The umask belongs to the whole process and is inherited by children, so it has to be cleared
  // before the plugin starts. With 000 nothing is masked, and a tight mode on the socket can only
  // come from the plugin.
  const mode_t before = ::umask(0);
  // The second case names the test's own group, to which an ordinary user may assign a file. The
  // mode then widens from 0600 to 0660.
  for (const Case& c : {Case{{}, 0600}, Case{{{"PLUGIN_UNIX_SOCKET_GROUP", std::to_string(::getgid())}}, 0660}}) {
    // The trace prints the mode in decimal: 384 stands for 0600 and 432 for 0660.
    SCOPED_TRACE(c.mode);
    Served served(PluginBinary(), c.env);
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link there would fail the socket check instead
    // of being followed.
    ASSERT_EQ(::lstat(served.handshake().socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    grpc::health::v1::HealthCheckResponse resp;
    EXPECT_TRUE(served.Health("plugin", &resp).ok());
  }
  ::umask(before);
}

// SIGTERM while calls and the host's streams are open: serving stops as the controller's Shutdown
// makes it stop, tracing is closed, and the process exits 0 within the host's 2 seconds.
TEST(Serving, TerminationStopsServingLikeShutdown) {
  Served served;
  grpc::ClientContext stdio_ctx;
  auto stdio = plugin::GRPCStdio::NewStub(served.channel())->StreamStdio(&stdio_ctx, google::protobuf::Empty());
  grpc::ClientContext watch_ctx;
  auto watch =
      grpc::health::v1::Health::NewStub(served.channel())->Watch(&watch_ctx, grpc::health::v1::HealthCheckRequest());
  grpc::health::v1::HealthCheckResponse resp;
  // Having the first message proves that the watch is established in the plugin before the signal
  // is sent.
  ASSERT_TRUE(watch->Read(&resp));
  std::atomic<bool> done{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      grpc::health::v1::HealthCheckResponse health;
      // A caller leaves the loop at its first failed call, which is expected once serving stops,
      // or when `done` is set. The channel may be shared between these threads.
      while (!done && served.Health("plugin", &health).ok()) {
      }
    });
  }
  // Gives the four callers time to have calls under way when the signal arrives.
  std::this_thread::sleep_for(200ms);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(served.plugin().pid(), SIGTERM), 0);
  // Wait returns an optional, so an exit that did not come in time (nullopt) fails this comparison
  // just as a nonzero status does.
  EXPECT_EQ(served.plugin().Wait(2s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  done = true;
  for (auto& t : callers) t.join();
  struct stat st {};
  // A failing lstat is the wanted result: the path no longer exists.
  EXPECT_NE(::lstat(served.handshake().socket_path().c_str(), &st), 0) << "the socket file is left";
  EXPECT_THAT(served.plugin().Stderr(), HasSubstr(R"("@message":"Closing tracing")"));
  plugin::StdioData data;
  // Read returns false once the stream has ended, so this also shows that no output was left
  // waiting in it.
  EXPECT_FALSE(stdio->Read(&data));
}

TEST(Serving, ASecondTerminationEndsAtOnce) {
  Served served(TestPluginBinary());
  // A thread of its own, because the call blocks while the test sends the signals. Its status is
  // ignored: the process ends beneath it.
  std::thread blocked([&] {
    pluginv2::CheckHealthResponse resp;
    (void)served.CheckHealth({{"mode", "block"}}, &resp);
  });
  // The signal must not go out before the handler is running, or there would be no call for the
  // stop to wait for.
  ASSERT_TRUE(served.plugin().WaitForStderr("Blocking for 3 seconds"));
  ASSERT_EQ(::kill(served.plugin().pid(), SIGTERM), 0);
  // Stopping waits for the call that takes 3 seconds; the second request does not.
  ASSERT_TRUE(served.plugin().WaitForStderr("plugin received terminate signal, stopping"));
  // Sent only after the log shows that the first was taken. Two pending signals of the same kind
  // merge into one, and the plugin would then see a single request.
  ASSERT_EQ(::kill(served.plugin().pid(), SIGTERM), 0);
  // 143 (128 + 15) instead of the 0 of an orderly stop. The 1 second allowed is shorter than the 3
  // second call, so a plugin that waited for the call would fail here.
  EXPECT_EQ(served.plugin().Wait(1s), 128 + SIGTERM);
  blocked.join();
}

TEST(Serving, InterruptsAreIgnoredAndCounted) {
  Served served;
  ASSERT_EQ(::kill(served.plugin().pid(), SIGINT), 0);
  // Waiting for each count before the next signal keeps the two interrupts apart, so the counter
  // can reach 2.
  ASSERT_TRUE(served.plugin().WaitForStderr(R"("count":1)"));
  ASSERT_EQ(::kill(served.plugin().pid(), SIGINT), 0);
  ASSERT_TRUE(served.plugin().WaitForStderr(R"("count":2)"));
  EXPECT_THAT(served.plugin().Stderr(), HasSubstr(R"("@message":"plugin received interrupt signal, ignoring")"));
  grpc::health::v1::HealthCheckResponse resp;
  EXPECT_TRUE(served.Health("plugin", &resp).ok());
}

TEST(Serving, ShutdownEndsTheProcessWithStatus0AndRemovesTheSocket) {
  Served served;
  // The host holds both streams open when it stops the plugin.
  grpc::ClientContext stdio_ctx;
  google::protobuf::Empty empty;
  // Neither this stream nor the broker's is closed by the test, so the plugin has to end them
  // itself to exit in time.
  auto stdio = plugin::GRPCStdio::NewStub(served.channel())->StreamStdio(&stdio_ctx, empty);
  grpc::ClientContext broker_ctx;
  auto broker = plugin::GRPCBroker::NewStub(served.channel())->StartStream(&broker_ctx);
  grpc::health::v1::HealthCheckResponse resp;
  ASSERT_TRUE(served.Health("plugin", &resp).ok());

  const auto start = std::chrono::steady_clock::now();
  const grpc::Status status = served.Shutdown();
  // The plugin may drop the connection before its reply gets through, so a lost or cancelled call
  // is accepted too. The exit status below is what decides.
  EXPECT_TRUE(status.ok() || status.error_code() == grpc::StatusCode::UNAVAILABLE ||
              status.error_code() == grpc::StatusCode::CANCELLED)
      << status.error_message();
  // The host gives a plugin 2 seconds before it kills it.
  EXPECT_EQ(served.plugin().Wait(2s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  struct stat st {};
  EXPECT_NE(::lstat(served.handshake().socket_path().c_str(), &st), 0);
  plugin::StdioData data;
  EXPECT_FALSE(stdio->Read(&data));
}

TEST(Serving, AHealthCheckReachesTheDataSourceOfItsSettings) {
  Served served;
  pluginv2::CheckHealthRequest req;
  req.mutable_plugincontext()->set_orgid(1);
  req.mutable_plugincontext()->set_pluginid("vontra-meridaldb-datasource");
  auto* settings = req.mutable_plugincontext()->mutable_datasourceinstancesettings();
  settings->set_id(4);
  settings->set_uid("ds4");
  settings->set_jsondata("{}");
  pluginv2::CheckHealthResponse resp;
  // The call itself succeeds and the failure travels inside the response. The settings hold no
  // URL, and the data source's complaint about it proves that the request got as far as the data
  // source.
  ASSERT_TRUE(
      pluginv2::Diagnostics::NewStub(served.channel())->CheckHealth(ContextWithTimeout().get(), req, &resp).ok());
  EXPECT_EQ(resp.status(), pluginv2::CheckHealthResponse::ERROR);
  EXPECT_EQ(resp.message(), "Invalid MeridalDB URL");
}

TEST(Serving, HealthChecksGoToTheHandlerOrAnswerOKWithoutOne) {
  struct Case {
    std::string handlers;
    std::string message;
  };
  // Both cases answer OK, so the message is what tells them apart: "healthy" comes from the
  // handler, an empty one from the plugin without a handler.
  for (const Case& c : {Case{"scripted", "healthy"}, Case{"none", ""}}) {
    SCOPED_TRACE(c.handlers);
    Served served(TestPluginBinary(), {{"VONTRA_TEST_PLUGIN_HANDLERS", c.handlers}});
    pluginv2::CheckHealthResponse resp;
    ASSERT_TRUE(served.CheckHealth({}, &resp).ok());
    EXPECT_EQ(resp.status(), pluginv2::CheckHealthResponse::OK);
    EXPECT_EQ(resp.message(), c.message);
    EXPECT_EQ(resp.jsondetails(), "");
  }
}

TEST(Serving, AThrowingHandlerFailsOnlyItsCall) {
  Served served(TestPluginBinary());
  pluginv2::CheckHealthResponse resp;
  const grpc::Status failed = served.CheckHealth({{"mode", "panic"}}, &resp);
  // The exception reaches the client as a status of its own call, with the exception's text behind
  // the "panic triggered: " prefix.
  EXPECT_EQ(failed.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(failed.error_message(), "panic triggered: index out of range [3] with length 2");
  ASSERT_TRUE(served.plugin().WaitForStderr(R"("@message":"panic triggered")"));
  EXPECT_THAT(served.plugin().Stderr(), HasSubstr(R"("error":"index out of range [3] with length 2")"));
  EXPECT_THAT(served.plugin().Stderr(), HasSubstr(R"("stack":")"));

  pluginv2::CheckHealthResponse next;
  // Uses the same process and connection, so a crash or restart caused by the failed call would
  // show here.
  ASSERT_TRUE(served.CheckHealth({}, &next).ok());
  EXPECT_EQ(next.message(), "healthy");
}

TEST(Serving, OutputAfterTheHandshakeArrivesOverStdio) {
  Served served(TestPluginBinary());
  grpc::ClientContext ctx;
  google::protobuf::Empty empty;
  auto stdio = plugin::GRPCStdio::NewStub(served.channel())->StreamStdio(&ctx, empty);
  pluginv2::CheckHealthResponse resp;
  ASSERT_TRUE(served.CheckHealth({{"mode", "print"}}, &resp).ok());

  std::string out, err;
  plugin::StdioData data;
  // The two outputs share one stream and may arrive in any order or in pieces, so chunks are
  // sorted by channel until both hold a line feed. That test comes before Read, because another
  // Read on the open stream would block once both lines are in.
  while ((out.find('\n') == std::string::npos || err.find('\n') == std::string::npos) && stdio->Read(&data)) {
    (data.channel() == plugin::StdioData::STDOUT ? out : err) += data.data();
  }
  // Compared whole, so output that is repeated or put on the wrong channel fails as well.
  EXPECT_EQ(out, "written to stdout after the handshake\n");
  EXPECT_EQ(err, "written to stderr after the handshake\n");
  // Nothing of it reached the raw pipes; the log lines still do.
  EXPECT_THAT(served.plugin().Stdout(), ::testing::Not(HasSubstr("written to stdout")));
  EXPECT_THAT(served.plugin().Stderr(), ::testing::Not(HasSubstr("written to stderr")));
  // The plugin would keep this stream open, so the client ends it before the stream and context
  // are destroyed.
  ctx.TryCancel();
}

}  // namespace
}  // namespace vontra::integration
