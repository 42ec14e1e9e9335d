/*
 * Registers the server metrics in a fresh registry and drives both interceptors by hand, with
 * lambdas in place of the real handlers. Three unary calls and one streaming call go through, then
 * the registry is gathered once and encoded as text. The checks look for whole sample lines in
 * that text, so they cover label names and label order as well as the counts.
 */
#include "sdk/backend/server_metrics.h"

#include <gtest/gtest.h>

#include "pluginv2/backend.pb.h"
#include "sdk/errors/kinds.h"
#include "sdk/metrics/text_format.h"

namespace vontra::sdk::backend {
namespace {

// The added newline pins the end of the value: a search for "} 3" does not accept "} 30".
bool Has(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

TEST(ServerMetrics, CountsUnaryAndStreamingCalls) {
  metrics::Registry registry;
  auto m = ServerMetrics::Register(registry);
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(ServerMetrics::Register(registry).ok());

  auto unary = (*m)->UnaryInterceptor();
  pluginv2::CheckHealthRequest req;
  grpcplugin::RpcInfo health{"/pluginv2.Diagnostics/CheckHealth", false, false};
  EXPECT_FALSE(unary(Context(), req, health, [](const Context&) { return errors::Error(); }));
  // Status 1 is gRPC's Canceled; the plain error on the next call carries no status and is counted
  // as Unknown.
  EXPECT_TRUE(unary(Context(), req, health, [](const Context&) { return errors::RpcStatus(1, "gone"); }));
  EXPECT_TRUE(unary(Context(), req, health, [](const Context&) { return errors::New("plain"); }));

  auto stream = (*m)->StreamInterceptor();
  grpcplugin::ObservedStream observed;
  grpcplugin::RpcInfo run{"/pluginv2.Stream/RunStream", false, true};
  EXPECT_FALSE(stream(Context(), observed, run, [&](const Context&) {
    observed.MessageReceived();
    observed.MessageSent();
    observed.MessageSent();
    return errors::Error();
  }));

  std::string text = metrics::EncodeText(*registry.Gather());
  // The brace stays open so that each check can append "} " and its value.
  const std::string labels = "{grpc_method=\"CheckHealth\",grpc_service=\"pluginv2.Diagnostics\",grpc_type=\"unary\"";
  EXPECT_TRUE(Has(text, "grpc_server_started_total" + labels + "} 3")) << text;
  EXPECT_TRUE(Has(text, "grpc_server_msg_received_total" + labels + "} 3")) << text;
  EXPECT_TRUE(Has(text, "grpc_server_msg_sent_total" + labels + "} 3")) << text;
  for (const char* code : {"OK", "Canceled", "Unknown"}) {
    EXPECT_TRUE(
        Has(text, "grpc_server_handled_total{grpc_code=\"" + std::string(code) +
                      "\",grpc_method=\"CheckHealth\",grpc_service=\"pluginv2.Diagnostics\",grpc_type=\"unary\"} 1"))
        << code << "\n"
        << text;
  }
  EXPECT_TRUE(Has(text, "grpc_server_handling_seconds_count" + labels + "} 3")) << text;
  const std::string s = "{grpc_method=\"RunStream\",grpc_service=\"pluginv2.Stream\",grpc_type=\"server_stream\"";
  EXPECT_TRUE(Has(text, "grpc_server_msg_sent_total" + s + "} 2")) << text;
  EXPECT_TRUE(Has(text, "grpc_server_msg_received_total" + s + "} 1")) << text;
}

}  // namespace
}  // namespace vontra::sdk::backend
