// Serving: the RPC server settings, panic recovery, the Diagnostics adapter and the wire-to-record
// conversions it uses, the RPC tracing instrumentation and GRPCServeOpts.
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/backend/adapter/convert_from_proto.h"
#include "sdk/backend/adapter/diagnostics_adapter.h"
#include "sdk/backend/grpc_settings.h"
#include "sdk/backend/records/handlers.h"
#include "sdk/backend/rpc_server_tracing.h"
#include "sdk/backend/serve.h"
#include "sdk/config/vontra_cfg.h"
#include "sdk/context/metadata.h"
#include "sdk/errors/kinds.h"
#include "sdk/log/logger.h"
#include "sdk/metrics/counter.h"
#include "sdk/tracing/span_context.h"
#include "sdk/useragent/user_agent.h"

namespace vontra::sdk::backend {
namespace {

using ::testing::HasSubstr;

// Exercises the serving layer in-process, without a listening server: options are applied to a
// plain ServerConfig, interceptors are called as ordinary functions, and the adapter and the
// tracing handler are driven directly. Apply turns a list of options into a config whose fields
// can be compared. The PanicRecovery tests swap the process-wide log sink and put the old one
// back. FixedHealth and HealthRequest supply the two ends of a health check, first against the
// adapter alone and at the end through everything GRPCServeOpts builds.
grpcplugin::ServerConfig Apply(const std::vector<grpcplugin::ServerOption>& options) {
  grpcplugin::ServerConfig config;
  for (const auto& option : options) option(config);
  return config;
}

TEST(DefaultGRPCMiddlewares, LimitsTracingAndRecoveryChains) {
  struct Case {
    GRPCSettings settings;
    int receive;
    std::optional<int> send;
  };
  // Zero and negative limits both count as not set: receiving then falls back to 16777216 bytes
  // (16 * 1024 * 1024) and the send limit stays an empty optional. Positive values go through
  // unchanged, as 1024 and 2048 do.
  for (const Case& c :
       {Case{{0, 0}, 16777216, std::nullopt}, Case{{-1, -5}, 16777216, std::nullopt}, Case{{1024, 2048}, 1024, 2048}}) {
    ServeOpts opts;
    opts.GRPCSettings = c.settings;
    const auto config = Apply(defaultGRPCMiddlewares(opts));
    EXPECT_EQ(config.max_receive_message_size, c.receive);
    EXPECT_EQ(config.max_send_message_size, c.send);
    EXPECT_EQ(config.stats_handlers.size(), 1u);
    EXPECT_EQ(config.unary_interceptors.size(), 2u);  // server metrics, then panic recovery
    EXPECT_EQ(config.stream_interceptors.size(), 2u);
    // The default options leave transport credentials unset.
    EXPECT_EQ(config.credentials, nullptr);
  }

  // The whole chain answers a panic with code 2.
  auto previous = log::SetDefaultOutput(std::make_shared<log::MemorySink>());
  const auto config = Apply(defaultGRPCMiddlewares(ServeOpts()));
  const pluginv2::CheckHealthRequest request;
  const grpcplugin::RpcInfo info{"/pluginv2.Diagnostics/CheckHealth"};
  // The return type has to be spelled out: a lambda that only throws would be deduced as void and
  // would not convert to a handler returning an Error.
  grpcplugin::UnaryHandler throwing = [](const Context&) -> errors::Error { throw std::runtime_error("bad"); };
  // Chains the two interceptors by hand: the first gets a handler that calls the second, which
  // calls the throwing one. Recovery sits on the inside, so the outer interceptor sees a returned
  // error and no exception.
  const errors::Error err = config.unary_interceptors[0](Context(), request, info, [&](const Context& ctx) {
    return config.unary_interceptors[1](ctx, request, info, throwing);
  });
  // Restored before the assertions, because a failing ASSERT returns from the test at once and
  // would leave the memory sink installed for later tests.
  log::SetDefaultOutput(previous);
  ASSERT_NE(errors::As<errors::RpcStatusError>(err), nullptr);
  EXPECT_EQ(errors::As<errors::RpcStatusError>(err)->description(), "panic triggered: bad");
}

// Sends the default log output to memory for the length of one test. A new fixture object, and so
// an empty sink, is made for each test, which is why line counts need no reset. TearDown also runs
// after a failed ASSERT, so the old output comes back either way.
class PanicRecovery : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = log::SetDefaultOutput(sink_); }
  void TearDown() override { log::SetDefaultOutput(previous_); }

  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  // Set in SetUp from the return value of SetDefaultOutput; until then it is null.
  std::shared_ptr<log::Sink> previous_;
};

// The message depends on the type thrown: a standard exception contributes its what(), a thrown
// Error its message, and anything else, such as the int 42, the fixed text "unknown exception".
TEST_F(PanicRecovery, WhateverIsThrownBecomesCode2AndALogLine) {
  struct Case {
    std::string name;
    std::function<errors::Error()> body;
    std::string message;
  };
  const Case cases[] = {
      {"logic error", []() -> errors::Error { throw std::out_of_range("index out of range [3] with length 2"); },
       "panic triggered: index out of range [3] with length 2"},
      {"error value", []() -> errors::Error { throw errors::New("nil frame"); }, "panic triggered: nil frame"},
      {"anything", []() -> errors::Error { throw 42; }, "panic triggered: unknown exception"},
  };
  const auto unary = UnaryPanicRecovery();
  const auto stream = StreamPanicRecovery();
  grpcplugin::ObservedStream observed;
  const pluginv2::CheckHealthRequest request;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the same body through both interceptors, unary first, since a braced list is evaluated
    // from left to right. Both must give the same status, and each run logs its own line.
    for (const errors::Error& err : {unary(Context(), request, {}, [&](const Context&) { return c.body(); }),
                                     stream(Context(), observed, {}, [&](const Context&) { return c.body(); })}) {
      const auto* status = errors::As<errors::RpcStatusError>(err);
      ASSERT_NE(status, nullptr);
      EXPECT_EQ(status->code(), 2);
      EXPECT_EQ(status->description(), c.message);
    }
  }
  // Three cases through two interceptors with one line per panic make 6. The front line is
  // therefore the unary run of the first case.
  ASSERT_EQ(sink_->Lines().size(), 6u);
  const std::string& line = sink_->Lines().front();
  EXPECT_THAT(line, HasSubstr(R"("@level":"error")"));
  EXPECT_THAT(line, HasSubstr(R"("@message":"panic triggered")"));
  // The log carries the bare exception text, while the returned description has "panic triggered:
  // " in front of it.
  EXPECT_THAT(line, HasSubstr(R"("error":"index out of range [3] with length 2")"));
  // Only the start of the field is matched, as the stack itself differs between builds and
  // machines.
  EXPECT_THAT(line, HasSubstr(R"("stack":")"));
}

TEST_F(PanicRecovery, ResultsPassThroughUntouched) {
  const pluginv2::CheckHealthRequest request;
  const errors::Error mine = errors::New("mine");
  // An error the handler returns is not a panic: it must come back as the same error, with no
  // status with code 2 put around it.
  EXPECT_TRUE(UnaryPanicRecovery()(Context(), request, {}, [&](const Context&) { return mine; }).SameAs(mine));
  // A default-constructed Error means success and tests as false.
  EXPECT_FALSE(UnaryPanicRecovery()(Context(), request, {}, [](const Context&) { return errors::Error(); }));
  EXPECT_TRUE(sink_->Lines().empty());
}

// Answers each call with the result given at construction, which may be a health result or an
// error, and keeps the request it was handed. Tests hold the shared pointer to read that request
// after the adapter has run.
class FixedHealth final : public CheckHealthHandler {
 public:
  explicit FixedHealth(errors::Result<CheckHealthResult> result) : result_(std::move(result)) {}
  errors::Result<CheckHealthResult> CheckHealth(const Context&, const CheckHealthRequest& req) override {
    seen = req;
    return result_;
  }
  // Overwritten by each call, so it shows the last request, already converted from its wire form;
  // default-constructed until the first call.
  CheckHealthRequest seen;

 private:
  errors::Result<CheckHealthResult> result_;
};

// A request the adapter accepts when it has a handler. Touching the mutable plugin context is what
// makes it present, and without one the conversion fails before the handler is reached.
pluginv2::CheckHealthRequest HealthRequest() {
  pluginv2::CheckHealthRequest req;
  req.mutable_plugincontext()->set_pluginid("vontra-meridaldb-datasource");
  (*req.mutable_headers())["http_X-Trace"] = "t1";
  return req;
}

// The request here has no plugin context and still succeeds, whereas the same empty request fails
// once a handler is set. The null handler must therefore be dealt with before a failed conversion
// can matter.
TEST(DiagnosticsAdapter, HealthWithoutAHandlerIsOK) {
  diagnosticsSDKAdapter adapter(metrics::DefaultRegistry(), nullptr);
  pluginv2::CheckHealthResponse resp;
  ASSERT_FALSE(adapter.CheckHealth(Context(), pluginv2::CheckHealthRequest(), &resp));
  EXPECT_EQ(resp.status(), pluginv2::CheckHealthResponse::OK);
  EXPECT_EQ(resp.message(), "");
  EXPECT_EQ(resp.jsondetails(), "");
}

TEST(DiagnosticsAdapter, HealthResultsAndErrorsOfTheHandler) {
  struct Case {
    HealthStatus status;
    pluginv2::CheckHealthResponse::HealthStatus wire;
  };
  for (const Case& c : {Case{HealthStatusUnknown, pluginv2::CheckHealthResponse::UNKNOWN},
                        Case{HealthStatusOk, pluginv2::CheckHealthResponse::OK},
                        Case{HealthStatusError, pluginv2::CheckHealthResponse::ERROR}}) {
    auto handler = std::make_shared<FixedHealth>(CheckHealthResult{c.status, "Data source is working", R"({"a":1})"});
    diagnosticsSDKAdapter adapter(metrics::DefaultRegistry(), handler);
    pluginv2::CheckHealthResponse resp;
    ASSERT_FALSE(adapter.CheckHealth(Context(), HealthRequest(), &resp));
    EXPECT_EQ(resp.status(), c.wire);
    EXPECT_EQ(resp.message(), "Data source is working");
    EXPECT_EQ(resp.jsondetails(), R"({"a":1})");
    // The other direction of the conversion: the handler receives the plugin id from the nested
    // context, and the header under its key with prefix and letter case kept.
    EXPECT_EQ(handler->seen.PluginContext.PluginID, "vontra-meridaldb-datasource");
    EXPECT_EQ(handler->seen.Headers.at("http_X-Trace"), "t1");
  }

  const errors::Error failure = errors::RpcStatus(14, "gateway away");
  diagnosticsSDKAdapter failing(metrics::DefaultRegistry(), std::make_shared<FixedHealth>(failure));
  pluginv2::CheckHealthResponse resp;
  // The handler's error is handed on as it is, so its code 14 stays visible to the caller.
  EXPECT_TRUE(failing.CheckHealth(Context(), HealthRequest(), &resp).SameAs(failure));

  // A status outside the enumeration is a programming error of the handler.
  diagnosticsSDKAdapter odd(metrics::DefaultRegistry(),
                            std::make_shared<FixedHealth>(CheckHealthResult{static_cast<HealthStatus>(3), "", ""}));
  // The exception leaves the adapter instead of becoming an Error. In the default interceptor
  // chain it is the panic recovery that turns it into a status.
  try {
    (void)odd.CheckHealth(Context(), HealthRequest(), &resp);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "unsupported protobuf health status type in sdk");
  }

  // The host always sends a plugin context.
  const errors::Error missing = failing.CheckHealth(Context(), pluginv2::CheckHealthRequest(), &resp);
  ASSERT_NE(errors::As<errors::RpcStatusError>(missing), nullptr);
  // The handler behind this adapter would have answered with code 14, so getting 2 shows that the
  // conversion failed first and the handler was not asked.
  EXPECT_EQ(errors::As<errors::RpcStatusError>(missing)->code(), 2);
}

// Uses a registry of its own, which keeps the test counter out of the default registry that other
// tests pass to their adapters. The null handler does not matter, as collecting metrics needs
// none.
TEST(DiagnosticsAdapter, CollectMetricsWritesTheWholeRegistry) {
  metrics::Registry registry;
  auto counter = std::make_shared<metrics::CounterVec>(metrics::Opts{"plugins", "", "test_total", "A test counter."},
                                                       std::vector<std::string>{});
  ASSERT_FALSE(registry.Register(counter));
  counter->WithLabelValues({}).Inc();
  diagnosticsSDKAdapter adapter(registry, nullptr);
  pluginv2::CollectMetricsResponse resp;
  ASSERT_FALSE(adapter.CollectMetrics(Context(), pluginv2::CollectMetricsRequest(), &resp));
  // The metric name joins namespace, subsystem and name with underscores and skips the empty
  // subsystem, giving plugins_test_total. Without labels the sample has no braces, and one Inc
  // makes it 1.
  EXPECT_THAT(resp.metrics().prometheus(), HasSubstr("# TYPE plugins_test_total counter\nplugins_test_total 1\n"));
}

// Converts one message in stages: first with plain fields only, then with the nested messages
// filled in, and last with other user agents. Later stages build on the fields set earlier, so
// their order matters.
TEST(ConvertFromProto, PluginContext) {
  pluginv2::PluginContext pc;
  pc.set_orgid(3);
  pc.set_pluginid("vontra-meridaldb-datasource");
  pc.set_pluginversion("1.0.9");
  pc.set_apiversion("v1");
  // The generated setter ends in an underscore because namespace is a C++ keyword.
  pc.set_namespace_("org-3");
  {
    const PluginContext got = PluginContextFromProto(pc).value();
    EXPECT_EQ(got.OrgID, 3);
    EXPECT_EQ(got.PluginID, "vontra-meridaldb-datasource");
    EXPECT_EQ(got.PluginVersion, "1.0.9");
    EXPECT_EQ(got.APIVersion, "v1");
    EXPECT_EQ(got.Namespace, "org-3");
    // Nested messages that were not sent become empty optionals, not records full of defaults.
    EXPECT_FALSE(got.User);
    EXPECT_FALSE(got.AppInstanceSettings);
    EXPECT_FALSE(got.DataSourceInstanceSettings);
    ASSERT_NE(got.VontraConfig, nullptr);  // present even without a map
    EXPECT_TRUE(got.VontraConfig->Config().empty());
    EXPECT_EQ(got.UserAgent, nullptr);
  }

  // Calling a mutable accessor creates the nested message, which is what makes the converted
  // optional non-empty below.
  pc.mutable_user()->set_login("ada");
  pc.mutable_user()->set_role("Admin");
  auto* ds = pc.mutable_datasourceinstancesettings();
  ds->set_id(7);
  ds->set_uid("u7");
  ds->set_url("https://db.example");
  ds->set_basicauthenabled(true);
  ds->set_jsondata(R"({"authType":"token"})");
  (*ds->mutable_decryptedsecurejsondata())["token"] = "s3cret";
  ds->set_lastupdatedms(1000);
  // The only field set here, yet enough to make the app settings present. Its negative value
  // stands for a moment before the epoch and must keep both its sign and its half second.
  pc.mutable_appinstancesettings()->set_lastupdatedms(-1500);
  (*pc.mutable_vontraconfig())["VT_APP_URL"] = "http://host";
  pc.set_useragent("Vontra/10.1.0 (linux; amd64)");
  {
    const PluginContext got = PluginContextFromProto(pc).value();
    ASSERT_TRUE(got.User);
    EXPECT_EQ(got.User->Login, "ada");
    EXPECT_EQ(got.User->Role, "Admin");
    ASSERT_TRUE(got.DataSourceInstanceSettings);
    EXPECT_EQ(got.DataSourceInstanceSettings->ID, 7);
    EXPECT_EQ(got.DataSourceInstanceSettings->UID, "u7");
    // No type was set on the data source message: it is filled in from the plugin id of the
    // surrounding context.
    EXPECT_EQ(got.DataSourceInstanceSettings->Type, "vontra-meridaldb-datasource");
    EXPECT_EQ(got.DataSourceInstanceSettings->URL, "https://db.example");
    EXPECT_TRUE(got.DataSourceInstanceSettings->BasicAuthEnabled);
    EXPECT_EQ(got.DataSourceInstanceSettings->JSONData, R"({"authType":"token"})");
    EXPECT_EQ(got.DataSourceInstanceSettings->DecryptedSecureJSONData.at("token"), "s3cret");
    // The wire value counts milliseconds, so 1000 is one second after the epoch.
    EXPECT_EQ(got.DataSourceInstanceSettings->Updated.time_since_epoch(), std::chrono::seconds(1));
    ASSERT_TRUE(got.AppInstanceSettings);
    EXPECT_EQ(got.AppInstanceSettings->Updated.time_since_epoch(), std::chrono::milliseconds(-1500));
    EXPECT_EQ(got.VontraConfig->Config().at("VT_APP_URL"), "http://host");
    ASSERT_NE(got.UserAgent, nullptr);
    EXPECT_EQ(got.UserAgent->VontraVersion(), "10.1.0");
  }

  pc.set_useragent("Vontra/11.0.2 (darwin; arm64)");  // another one on the same thread is read afresh
  ASSERT_NE(PluginContextFromProto(pc)->UserAgent, nullptr);
  EXPECT_EQ(PluginContextFromProto(pc)->UserAgent->VontraVersion(), "11.0.2");
  pc.set_useragent("curl/8");  // does not parse: no user agent
  // A user agent that cannot be parsed costs only this field; the rest of the context is still
  // converted.
  EXPECT_EQ(PluginContextFromProto(pc)->UserAgent, nullptr);
}

TEST(RpcServerTracing, ContinuesTheCallersTrace) {
  const auto tracing = NewRpcServerTracing();
  const grpcplugin::RpcInfo info{"/pluginv2.Data/QueryData"};
  Context incoming = WithIncomingMetadata(
      Context(), Metadata{{"traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"}});
  const Context ctx = tracing->TagRPC(incoming, info);
  // The trace id is the 32-digit second part of the traceparent header, so the server's work joins
  // the trace the caller began.
  EXPECT_EQ(tracing::SpanContextFromContext(ctx).TraceIDHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  // Takes the context returned by TagRPC, not the incoming one, since that is where the state of
  // this call is kept. The failed status sends it through the error case.
  tracing->EndRPC(ctx, info, grpc::Status(grpc::StatusCode::UNKNOWN, "x"));

  // Without trace context, or without metadata at all, nothing is made up.
  EXPECT_FALSE(tracing::SpanContextFromContext(tracing->TagRPC(WithIncomingMetadata(Context(), {}), info)).IsValid());
  EXPECT_FALSE(tracing::SpanContextFromContext(tracing->TagRPC(Context(), info)).IsValid());
}

TEST(GRPCServeOpts, DiagnosticsAlwaysAndTheExtraPlugins) {
  class Extra final : public grpcplugin::GRPCPlugin {
   public:
    errors::Error GRPCServer(grpcplugin::RpcServer&) override { return {}; }
  };
  ServeOpts opts;
  opts.ExtraPlugins["extra"] = std::make_shared<Extra>();
  auto served = GRPCServeOpts(opts);
  // Checked before the arrow operator is used, as there are no served options to read when
  // building them failed.
  ASSERT_TRUE(served.ok()) << served.error().Message();
  ASSERT_NE(served->DiagnosticsServer, nullptr);
  // A server without a handler stays null, which is how BuildPluginSet knows to leave it out.
  EXPECT_EQ(served->ResourceServer, nullptr);
  EXPECT_EQ(served->DataServer, nullptr);
  EXPECT_EQ(served->StreamServer, nullptr);
  EXPECT_EQ(served->AdmissionServer, nullptr);
  EXPECT_EQ(served->ConversionServer, nullptr);
  EXPECT_EQ(served->ExtraPlugins.size(), 1u);
  EXPECT_FALSE(served->GRPCServer);

  // The plugin set: the extras, then the present servers under their names.
  const grpcplugin::PluginSet set = grpcplugin::BuildPluginSet(*served);
  // One extra and the diagnostics server make 2; the five null servers add no entries.
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains("diagnostics"));
  EXPECT_TRUE(set.contains("extra"));
  served->ExtraPlugins["diagnostics"] = std::make_shared<Extra>();  // a built-in name wins
  // The cast tells the two candidates apart: Extra is not a DiagnosticsGRPCPlugin, so a non-null
  // result means the built-in one replaced it.
  EXPECT_NE(std::dynamic_pointer_cast<grpcplugin::DiagnosticsGRPCPlugin>(
                grpcplugin::BuildPluginSet(*served).at("diagnostics")),
            nullptr);
}

// One object fills all three handler slots, so the servers that appear depend on which slots are
// set and not on what the object can do.
TEST(GRPCServeOpts, OneServerPerHandlerThatIsSet) {
  auto base = std::make_shared<Handlers>();  // any handler: nothing is called here
  ServeOpts opts;
  opts.CallResourceHandler = base;
  opts.QueryDataHandler = base;
  opts.StreamHandler = base;
  auto served = GRPCServeOpts(opts);
  ASSERT_TRUE(served.ok()) << served.error().Message();
  // Present although no health handler was set, since diagnostics also serves the metrics.
  EXPECT_NE(served->DiagnosticsServer, nullptr);
  EXPECT_NE(served->ResourceServer, nullptr);
  EXPECT_NE(served->DataServer, nullptr);
  EXPECT_NE(served->StreamServer, nullptr);
  EXPECT_EQ(served->AdmissionServer, nullptr);
  EXPECT_EQ(served->ConversionServer, nullptr);

  // Services this program does not serve are refused rather than dropped.
  ServeOpts admission;
  admission.AdmissionHandler = base;
  EXPECT_EQ(GRPCServeOpts(admission).error().Message(), "admission handlers are not supported by this plugin");
  ServeOpts conversion;
  conversion.ConversionHandler = base;
  EXPECT_EQ(GRPCServeOpts(conversion).error().Message(), "conversion handlers are not supported by this plugin");
}

TEST(GRPCServeOpts, HealthChecksRunThroughTheMiddlewares) {
  std::vector<std::string> seen;
  auto health = std::make_shared<FixedHealth>(CheckHealthResult{HealthStatusOk, "fine", ""});
  ServeOpts opts;
  opts.CheckHealthHandler = health;
  // Records when it is applied and returns the next handler unchanged, so requests still reach
  // FixedHealth. It captures the vector by reference, which therefore has to outlive the options.
  opts.HandlerMiddlewares.push_back(std::make_shared<HandlerMiddlewareFunc>([&](std::shared_ptr<Handler> next) {
    seen.push_back("built");
    return next;
  }));
  auto served = GRPCServeOpts(opts);
  ASSERT_TRUE(served.ok());
  // Read before any request is made: the middleware wraps the handler once while the options are
  // built, not once per call.
  EXPECT_EQ(seen.size(), 1u);
  pluginv2::CheckHealthResponse resp;
  // Follows the whole path: server, conversion from the wire, middleware chain, handler, and the
  // result back into the response.
  ASSERT_FALSE(served->DiagnosticsServer->CheckHealth(Context(), HealthRequest(), &resp));
  EXPECT_EQ(resp.message(), "fine");
  EXPECT_EQ(health->seen.PluginContext.PluginID, "vontra-meridaldb-datasource");
}

}  // namespace
}  // namespace vontra::sdk::backend
