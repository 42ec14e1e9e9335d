/*
 * Sends calls through a chain of middlewares into a scripted final handler and checks what the
 * chain adds on the way in and out: context values, error sources, log lines, request counters,
 * outgoing headers and HAR capture frames. ChainTest builds the chain afresh for each test with
 * its own metrics registry and a log sink in memory. A test sets the `query` or `health` function,
 * calls the chain, then looks at the result, the context the handler saw, the log and the metrics
 * text. The two plain tests cover the nesting order and the process-wide default list.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <functional>

#include "sdk/backend/middleware/call_context.h"
#include "sdk/backend/middleware/contextual_logger_middleware.h"
#include "sdk/backend/middleware/default_middlewares.h"
#include "sdk/backend/middleware/error_source_middleware.h"
#include "sdk/backend/middleware/har_capture_middleware.h"
#include "sdk/backend/middleware/header_middleware.h"
#include "sdk/backend/middleware/logger_middleware.h"
#include "sdk/backend/middleware/metrics_middleware.h"
#include "sdk/backend/middleware/middleware.h"
#include "sdk/backend/middleware/tenant_id_middleware.h"
#include "sdk/backend/middleware/tracing_middleware.h"
#include "sdk/backend/records/base_handler.h"
#include "sdk/backend/records/endpoint.h"
#include "sdk/backend/records/handlers.h"
#include "sdk/config/vontra_cfg.h"
#include "sdk/context/metadata.h"
#include "sdk/data/frame.h"
#include "sdk/data/frame_meta.h"
#include "sdk/errors/kinds.h"
#include "sdk/httpclient/contextual_middleware.h"
#include "sdk/log/sink.h"
#include "sdk/metrics/counter.h"
#include "sdk/metrics/text_format.h"
#include "sdk/status/error_with_source.h"
#include "sdk/status/source_cell.h"
#include "sdk/tenant/tenant.h"
#include "sdk/tracing/span_context.h"

namespace vontra::sdk::backend {
namespace {

using QDResult = errors::Result<std::shared_ptr<QueryDataResponse>>;

// The end of the chain: answers as the test says and remembers the context it saw.
class FinalHandler final : public BaseHandler {
 public:
  // The base gets an empty Handlers because the methods used here are overridden and answer by
  // themselves.
  FinalHandler() : BaseHandler(std::make_shared<Handlers>()) {}
  // Has no default: a test must set it before a query reaches this handler, as calling an empty
  // std::function throws. `health` below starts out healthy.
  std::function<QDResult(const Context&, const QueryDataRequest&)> query;
  std::function<errors::Result<CheckHealthResult>(const Context&)> health = [](const Context&) {
    return errors::Result<CheckHealthResult>(CheckHealthResult{HealthStatusOk, "", ""});
  };
  // Context of the latest call, overwritten by the next one. Tests read it after the chain has
  // returned.
  Context seen;

  QDResult QueryData(const Context& ctx, const QueryDataRequest& req) override {
    seen = ctx;
    return query(ctx, req);
  }
  errors::Result<CheckHealthResult> CheckHealth(const Context& ctx, const CheckHealthRequest&) override {
    seen = ctx;
    return health(ctx);
  }
  // Fails with a fixed error and leaves the writer alone, so a test can tell that the call got
  // here and that its error came back.
  errors::Error QueryChunkedData(const Context& ctx, const QueryChunkedDataRequest&, ChunkedDataWriter&) override {
    seen = ctx;
    return errors::New("chunked failed");
  }
};

// The values are distinct enough to be recognised in contexts, log lines and the HAR response ID,
// which ends in the UID "abc".
PluginContext ContextWithSettings() {
  PluginContext pc;
  pc.PluginID = "vontra-meridaldb-datasource";
  pc.PluginVersion = "1.0.9";
  pc.OrgID = 3;
  pc.DataSourceInstanceSettings = DataSourceInstanceSettings{};
  pc.DataSourceInstanceSettings->UID = "abc";
  pc.DataSourceInstanceSettings->Name = "cass";
  pc.User = User{"admin", "Admin", "", "Admin"};
  pc.VontraConfig = std::make_shared<const config::VontraCfg>(config::VontraCfg{{"VT_A", "1"}});
  return pc;
}

// The production chain, counting into a registry of its own.
class ChainTest : public ::testing::Test {
 protected:
  // The registry belongs to the fixture, so counters start from nothing in each test, and building
  // the chain repeatedly does not hit the duplicate registration that the default list reports.
  void SetUp() override {
    previous_ = log::SetDefaultOutput(log_);
    auto list = HandlerMiddlewaresCountingInto(registry_);
    ASSERT_TRUE(list.ok()) << list.error().Message();
    chain_ = *HandlerFromMiddlewares(final_, *list);
  }
  // The default output is global to the process; without this, later tests would go on writing
  // into this fixture's sink.
  void TearDown() override { log::SetDefaultOutput(previous_); }

  std::string Metrics() { return metrics::EncodeText(*registry_.Gather()); }
  // Gives the first line whose message is exactly `message`, or an empty string. A search in the
  // empty string finds nothing, so the checks on its attributes then fail instead of crashing.
  // Since the first match wins, a test that makes several calls clears the log before looking for
  // a later one's line.
  std::string LineWith(std::string_view message) {
    for (const auto& line : log_->Lines()) {
      if (line.find("\"@message\":\"" + std::string(message) + "\"") != std::string::npos) return line;
    }
    return "";
  }

  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  std::shared_ptr<log::Sink> previous_;
  metrics::Registry registry_;
  std::shared_ptr<FinalHandler> final_ = std::make_shared<FinalHandler>();
  std::shared_ptr<MiddlewareHandler> chain_;
};

TEST(HandlerFromMiddlewares, FirstMiddlewareIsOutermost) {
  std::vector<std::string> order;
  // Makes a middleware whose handler notes its name before passing the health check on, so `order`
  // records the path inwards.
  auto tag = [&](std::string name) {
    return std::make_shared<HandlerMiddlewareFunc>([&order, name](std::shared_ptr<Handler> next) {
      struct Tagger final : BaseHandler {
        Tagger(std::shared_ptr<Handler> n, std::vector<std::string>& o, std::string t)
            : BaseHandler(std::move(n)), order(o), tag(std::move(t)) {}
        errors::Result<CheckHealthResult> CheckHealth(const Context& ctx, const CheckHealthRequest& req) override {
          order.push_back(tag);
          return next().CheckHealth(ctx, req);
        }
        std::vector<std::string>& order;
        std::string tag;
      };
      return std::make_shared<Tagger>(std::move(next), order, name);
    });
  };
  auto final_handler = std::make_shared<FinalHandler>();
  final_handler->health = [&](const Context&) {
    order.push_back("F");
    return errors::Result<CheckHealthResult>(CheckHealthResult{});
  };
  // A wraps B and B wraps the final handler, so a call notes A, then B, then F.
  auto chain = HandlerFromMiddlewares(final_handler, {tag("A"), tag("B")});
  ASSERT_TRUE(chain.ok());
  (void)(*chain)->CheckHealth(Context(), CheckHealthRequest{});
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "F"}));
  // A missing final handler is reported as an error even when the list is empty.
  EXPECT_EQ(HandlerFromMiddlewares(nullptr, {}).error().Message(), "finalHandler cannot be nil");
}

TEST_F(ChainTest, EntrySetsUpTheCallContext) {
  QueryDataRequest req;
  req.PluginContext = ContextWithSettings();
  final_->query = [](const Context&, const QueryDataRequest&) -> QDResult {
    return std::make_shared<QueryDataResponse>();
  };
  // The tenant reaches the handler only through this incoming metadata; the plugin context has no
  // part in it.
  Context incoming = WithIncomingMetadata(Context(), {{"tenantid", "t-1"}});
  ASSERT_TRUE(chain_->QueryData(incoming, req).ok());
  const Context& seen = final_->seen;
  EXPECT_EQ(EndpointFromContext(seen), EndpointQueryData);
  EXPECT_EQ(PluginConfigFromContext(seen).DataSourceInstanceSettings->UID, "abc");
  EXPECT_EQ(config::VontraConfigFromContext(seen).Get("VT_A"), "1");
  // Stops the test on a null user, which the next line would dereference.
  ASSERT_NE(UserFromContext(seen), nullptr);
  EXPECT_EQ(UserFromContext(seen)->Login, "admin");
  EXPECT_EQ(tenant::IDFromContext(seen), "t-1");
  // Read before WithSource is called below: with no source set yet, it is "plugin".
  EXPECT_EQ(status::ErrorSourceFromContext(seen).value(), "plugin");
  EXPECT_FALSE(status::WithSource(seen, "downstream"));  // the cell exists
}

TEST_F(ChainTest, QueryDataWithoutResponseOrErrorFails) {
  // A successful result holding a null pointer: neither a response nor an error.
  final_->query = [](const Context&, const QueryDataRequest&) -> QDResult {
    return std::shared_ptr<QueryDataResponse>();
  };
  auto result = chain_->QueryData(Context(), QueryDataRequest{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "both response and error are nil, but one must be provided");
  // The chain's own error must pass through logging and metrics like a handler's error, so both
  // are checked.
  std::string completed = LineWith("Plugin Request Completed");
  EXPECT_NE(completed.find("\"@level\":\"error\""), std::string::npos) << completed;
  EXPECT_NE(
      Metrics().find("vontra_plugin_request_total{endpoint=\"queryData\",status=\"error\",status_source=\"plugin\"} 1"),
      std::string::npos)
      << Metrics();
}

TEST_F(ChainTest, OutcomesOfQueriesAndHealthChecks) {
  // One downstream failure beside a success: the call is "error" and "downstream".
  final_->query = [](const Context&, const QueryDataRequest&) -> QDResult {
    auto r = std::make_shared<QueryDataResponse>();
    // The default response stands for a query that succeeded, which makes the outcome a partial
    // failure.
    r->Responses["A"] = DataResponse{};
    r->Responses["B"].Error = status::DownstreamError(errors::New("gateway down"));
    return r;
  };
  QueryDataRequest req;
  req.PluginContext = ContextWithSettings();
  auto result = chain_->QueryData(Context(), req);
  // A failure inside one response does not fail the call; it stays with its refID.
  ASSERT_TRUE(result.ok());
  // The handler filled in only Error. The source comes from the wrapped error, and the status
  // reads 500.
  EXPECT_EQ((*result)->Responses.at("B").ErrorSource.value(), "downstream");
  EXPECT_EQ((*result)->Responses.at("B").Status, 500);
  std::string partial = LineWith("Partial data response error");
  EXPECT_NE(partial.find("\"refID\":\"B\""), std::string::npos) << partial;
  EXPECT_NE(partial.find("\"statusSource\":\"downstream\""), std::string::npos) << partial;
  EXPECT_NE(partial.find("\"dsUid\":\"abc\""), std::string::npos) << partial;

  // A cancelled query beside a success: logged at info as "cancelled".
  final_->query = [](const Context&, const QueryDataRequest&) -> QDResult {
    auto r = std::make_shared<QueryDataResponse>();
    r->Responses["A"] = DataResponse{};
    r->Responses["B"].Error = errors::Canceled();
    return r;
  };
  // Without this, LineWith would return the completion line of the first call, which is about the
  // downstream failure.
  log_->Clear();
  ASSERT_TRUE(chain_->QueryData(Context(), req).ok());
  std::string completed = LineWith("Plugin Request Completed");
  EXPECT_NE(completed.find("\"@level\":\"info\""), std::string::npos) << completed;
  EXPECT_NE(completed.find("\"status\":\"cancelled\""), std::string::npos) << completed;

  // An unhealthy result without an error counts as "ok".
  final_->health = [](const Context&) {
    return errors::Result<CheckHealthResult>(CheckHealthResult{HealthStatusError, "no", ""});
  };
  ASSERT_TRUE(chain_->CheckHealth(Context(), CheckHealthRequest{}).ok());
  // A cancelled health check is "cancelled" and "downstream".
  final_->health = [](const Context&) { return errors::Result<CheckHealthResult>(errors::Canceled()); };
  // The caller still receives the cancellation itself; only the count and its labels are affected
  // by how it is classed.
  EXPECT_TRUE(errors::Is(chain_->CheckHealth(Context(), CheckHealthRequest{}).error(), errors::Canceled()));

  // Four calls were made with four different outcomes, so each label set must stand at exactly 1.
  // A wrong label would both lose one series and raise or create another.
  std::string m = Metrics();
  for (const char* series :
       {"vontra_plugin_request_total{endpoint=\"queryData\",status=\"error\",status_source=\"downstream\"} 1",
        "vontra_plugin_request_total{endpoint=\"queryData\",status=\"cancelled\",status_source=\"downstream\"} 1",
        "vontra_plugin_request_total{endpoint=\"checkHealth\",status=\"ok\",status_source=\"plugin\"} 1",
        "vontra_plugin_request_total{endpoint=\"checkHealth\",status=\"cancelled\",status_source=\"downstream\"} 1"}) {
    EXPECT_NE(m.find(series), std::string::npos) << series << "\n" << m;
  }
}

TEST_F(ChainTest, LogLinesCarryTheCallAttributes) {
  final_->query = [](const Context&, const QueryDataRequest&) -> QDResult {
    return std::make_shared<QueryDataResponse>();
  };
  QueryDataRequest req;
  req.PluginContext = ContextWithSettings();
  tracing::SpanContext sc;
  // Logged as two hex digits per byte, 32 in all: 0x4b, 0xf9 become "4bf9", and 0x0e keeps its
  // leading zero as "0e".
  sc.trace_id = {0x4b, 0xf9, 0x2f, 0x35, 0x77, 0xb3, 0x4d, 0xa6, 0xa3, 0xce, 0x92, 0x9d, 0x0e, 0x0e, 0x47, 0x36};
  sc.span_id = {0, 0xf0, 0x67, 0xaa, 0x0b, 0xa9, 0x02, 0xb7};
  Context incoming =
      tracing::WithSpanContext(WithIncomingMetadata(Context(), {{"loggerparamsctxmetadata", "host:::h1"}}), sc);
  ASSERT_TRUE(chain_->QueryData(incoming, req).ok());
  std::string started = LineWith("Plugin Request Started");
  // "uname" carries "Admin", not the login "admin". The start line is written at debug, so the
  // sink must take in that level.
  for (const char* attr : {"\"pluginId\":\"vontra-meridaldb-datasource\"", "\"pluginVersion\":\"1.0.9\"",
                           "\"endpoint\":\"queryData\"", "\"traceId\":\"4bf92f3577b34da6a3ce929d0e0e4736\"",
                           "\"dsName\":\"cass\"", "\"dsUid\":\"abc\"", "\"uname\":\"Admin\"", "\"@level\":\"debug\""}) {
    EXPECT_NE(started.find(attr), std::string::npos) << attr << "\n" << started;
  }
  std::string completed = LineWith("Plugin Request Completed");
  // The value differs from run to run, so only the key and the opening quote are matched.
  EXPECT_NE(completed.find("\"duration\":\""), std::string::npos) << completed;
  EXPECT_NE(completed.find("\"statusSource\":\"plugin\""), std::string::npos) << completed;
}

// Chunked queries reach the final handler and their error comes back unchanged, but they leave
// neither a log line nor a count, unlike the other calls tested here.
TEST_F(ChainTest, ChunkedQueriesPassUnobserved) {
  // Needed only to satisfy the signature, since the final handler does not use its writer.
  struct NoWriter final : ChunkedDataWriter {
    errors::Error WriteError(const Context&, std::string_view, status::Status, const errors::Error&) override {
      return {};
    }
    errors::Error WriteFrame(const Context&, std::string_view, std::string_view,
                             const std::shared_ptr<data::Frame>&) override {
      return {};
    }
  } writer;
  EXPECT_EQ(chain_->QueryChunkedData(Context(), QueryChunkedDataRequest{}, writer).Message(), "chunked failed");
  EXPECT_TRUE(log_->Lines().empty());
  // The brace matters: a sample with labels has it after the name, while the HELP and TYPE lines
  // of the text format do not.
  EXPECT_EQ(Metrics().find("request_total{"), std::string::npos);
}

// A final handler that sends one outgoing request through the call's interceptors.
QDResult SendOutgoing(const Context& ctx, bool forward, httpclient::Request* seen) {
  // The last step of the chain copies the request as the interceptors left it and answers 200
  // itself, so nothing goes over the network. `forward` is the client's option to forward headers.
  auto rt = httpclient::Chain(ctx, httpclient::ClientOptions{forward}, [seen](httpclient::Request& r) {
    *seen = r;
    return errors::Result<httpclient::Response>(httpclient::Response{200, {}, "{}"});
  });
  // Starts with Accept only, so other headers found in `seen` were put there by the interceptors.
  httpclient::Request req{"GET", "http://api/x", {{"Accept", {"*/*"}}}, ""};
  (void)rt(req);
  return std::make_shared<QueryDataResponse>();
}

TEST_F(ChainTest, ForwardedHeadersAndFromAlert) {
  httpclient::Request seen;
  QueryDataRequest req;
  // Four cases: a known header in lower case, one marked by the "http_" prefix, one that is to be
  // dropped, and the alert marker. They come out as Authorization, X-Custom without its prefix,
  // nothing, and Fromalert in canonical spelling.
  req.Headers = {{"authorization", "Bearer t"}, {"http_X-Custom", "v"}, {"not-a-header", "x"}, {"FromAlert", "true"}};
  final_->query = [&](const Context& ctx, const QueryDataRequest&) { return SendOutgoing(ctx, true, &seen); };
  ASSERT_TRUE(chain_->QueryData(Context(), req).ok());
  EXPECT_EQ(seen.Header["Authorization"], std::vector<std::string>{"Bearer t"});
  EXPECT_EQ(seen.Header["X-Custom"], std::vector<std::string>{"v"});
  EXPECT_EQ(seen.Header["Fromalert"], std::vector<std::string>{"true"});
  EXPECT_FALSE(seen.Header.contains("Not-A-Header"));

  // A client without header forwarding gets only the alert header.
  final_->query = [&](const Context& ctx, const QueryDataRequest&) { return SendOutgoing(ctx, false, &seen); };
  // The whole request in `seen` is replaced by this call, so the Authorization value of the first
  // one cannot linger.
  ASSERT_TRUE(chain_->QueryData(Context(), req).ok());
  EXPECT_FALSE(seen.Header.contains("Authorization"));
  EXPECT_TRUE(seen.Header.contains("Fromalert"));

  // No headers at all: no interceptor is attached.
  final_->query = [&](const Context& ctx, const QueryDataRequest&) -> QDResult {
    // Checked inside the handler, because it is the context of the running call that carries the
    // interceptors.
    EXPECT_TRUE(httpclient::ContextualMiddlewares(ctx).empty());
    return std::make_shared<QueryDataResponse>();
  };
  ASSERT_TRUE(chain_->QueryData(Context(), QueryDataRequest{}).ok());
}

// Goes through capture switched off, a captured success, a captured failure and a clash over the
// reserved ID. Forwarding is off throughout, so capture does not depend on that option.
TEST_F(ChainTest, HARCapture) {
  httpclient::Request seen;
  final_->query = [&](const Context& ctx, const QueryDataRequest&) { return SendOutgoing(ctx, false, &seen); };
  QueryDataRequest req;
  req.PluginContext = ContextWithSettings();
  // Only the exact text "true" switches capture on; another case or a number leaves the response
  // empty.
  for (const char* off : {"True", "1"}) {
    req.Headers = {{"X-Vontra-HAR-Capture", off}};
    EXPECT_TRUE((*chain_->QueryData(Context(), req))->Responses.empty()) << off;
  }

  req.Headers = {{"X-Vontra-HAR-Capture", "true"}};
  auto captured = chain_->QueryData(Context(), req);
  ASSERT_TRUE(captured.ok());
  // The handler returned no responses, so this entry was added by the chain. Its ID is "__har__"
  // followed by the data source's UID, here "abc".
  ASSERT_TRUE((*captured)->Responses.contains("__har__abc"));
  const auto& frame = (*captured)->Responses.at("__har__abc").Frames.at(0);
  EXPECT_EQ(frame->Name, "__har__abc");
  // Both are dereferenced below, so the test stops here if either is missing.
  ASSERT_TRUE(frame->Meta && frame->Meta->Custom);
  // The HAR document is stored as text inside the frame's custom metadata and has to be parsed
  // separately.
  const auto& har = frame->Meta->Custom->AsObject().at("har").AsString();
  simdjson::dom::parser parser;
  // A missing field or entry makes the conversion to string_view throw, which fails the test. The
  // URL is the one SendOutgoing requests.
  EXPECT_EQ(std::string_view(parser.parse(har)["log"]["entries"].at(0)["request"]["url"]), "http://api/x");

  // A failed call becomes a response carrying its error under the reserved ID.
  final_->query = [&](const Context& ctx, const QueryDataRequest& r) -> QDResult {
    (void)SendOutgoing(ctx, false, &seen);
    return errors::New("query broke");
  };
  auto failed = chain_->QueryData(Context(), req);
  // With capture on, the call succeeds although the handler failed; otherwise the captured
  // requests would be lost along with the response.
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ((*failed)->Responses.at("__har__abc").Error.Message(), "query broke");
  // The message is repeated in the frame's metadata, beside the error on the response itself.
  EXPECT_EQ((*failed)->Responses.at("__har__abc").Frames[0]->Meta->Custom->AsObject().at("queryError").AsString(),
            "query broke");

  // The plugin answered the reserved ID itself: nothing is added, a warning is written.
  final_->query = [&](const Context& ctx, const QueryDataRequest&) -> QDResult {
    (void)SendOutgoing(ctx, false, &seen);
    auto r = std::make_shared<QueryDataResponse>();
    r->Responses["__har__abc"] = DataResponse{};
    return r;
  };
  // Makes sure the warning looked up below comes from this call.
  log_->Clear();
  auto clash = chain_->QueryData(Context(), req);
  // The plugin's own entry had no frames, so an empty list shows that it was neither replaced nor
  // extended.
  EXPECT_TRUE((*clash)->Responses.at("__har__abc").Frames.empty());
  EXPECT_NE(LineWith("HAR capture: reserved refID already used by the plugin response; skipping capture frame to "
                     "avoid overwriting real data"),
            "");
}

TEST(DefaultHandlerMiddlewares, NineInOrderAndOnlyOncePerProcess) {
  // Has to be the first call in the process: it registers the request counter, and a second
  // registration is refused. ChainTest does not interfere, since it counts into its own registry.
  auto first = defaultHandlerMiddlewares();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->size(), 9u);
  EXPECT_EQ(defaultHandlerMiddlewares().error().Message(),
            "duplicate metrics collector registration attempted: vontra_plugin_request_total");
}

}  // namespace
}  // namespace vontra::sdk::backend
