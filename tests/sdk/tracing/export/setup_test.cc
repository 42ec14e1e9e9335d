// Start-up of tracing from the environment: the settings, their warnings and every error chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "sdk/log/logger.h"
#include "sdk/log/sink.h"
#include "sdk/tracing/export/profiling_tracer_provider.h"
#include "sdk/tracing/export/resource.h"
#include "sdk/tracing/export/setup_tracer.h"
#include "sdk/tracing/export/tracing_config.h"

namespace vontra::sdk::backend::tracing {
namespace {

// Environment clears exactly these names before and after each use. A variable that a test sets
// but that is not listed here would leak into the tests that follow.
constexpr const char* kVariables[] = {
    "VT_INSTANCE_OTLP_ADDRESS",       "VT_INSTANCE_OTLP_PROPAGATION",        "VT_INSTANCE_OTLP_SAMPLER_TYPE",
    "VT_INSTANCE_OTLP_SAMPLER_PARAM", "VT_INSTANCE_OTLP_SAMPLER_REMOTE_URL", "VT_PLUGIN_VERSION"};

using Vars = std::map<std::string, std::string>;

// Sets exactly the given tracing variables and captures the default logger's lines.
class Environment {
 public:
  // Output is redirected before the variables change. They are cleared first, so settings from the
  // shell that runs the tests cannot reach the code; a name given with an empty value ends up set
  // but empty, which differs from unset.
  explicit Environment(const Vars& vars)
      : sink_(std::make_shared<log::MemorySink>()), previous_(log::SetDefaultOutput(sink_)) {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
  }
  // Leaves the variables unset instead of restoring what they held before the test, and hands the
  // logger back its earlier output. Nested objects must therefore end in reverse order of
  // creation.
  ~Environment() {
    for (const char* name : kVariables) ::unsetenv(name);
    log::SetDefaultOutput(previous_);
  }
  // Joins the captured lines in order, so a test can search for a fragment without knowing which
  // line holds it.
  std::string Logs() const {
    std::string all;
    for (const auto& l : sink_->Lines()) all += l;
    return all;
  }

 private:
  // Must stay declared before previous_: members are initialized in declaration order, and the
  // initializer of previous_ passes this sink to the logger.
  std::shared_ptr<log::MemorySink> sink_;
  std::shared_ptr<log::Sink> previous_;
};

TEST(TracingConfig, ReadsTheHostsVariables) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string address, type;
    double param;
    bool warns;
    bool remote_name;
  };
  // An address that is set but empty still counts as present: the parameter is then read, found
  // missing, and becomes 1 with a warning, whereas with no address it stays 0 and nothing is
  // logged. "1e400" is too large for a double and "0.5x" has trailing text, so both fall back to
  // 1, while an explicit "0" is kept.
  const Case cases[] = {
      {{}, "", "", 0, false, false},
      {{{"VT_INSTANCE_OTLP_SAMPLER_PARAM", "x"}}, "", "", 0, false, false},  // no address: nothing is read
      {{{"VT_INSTANCE_OTLP_ADDRESS", ""}}, "", "", 1, true, false},
      {{{"VT_INSTANCE_OTLP_ADDRESS", "c:4317"}}, "c:4317", "", 1, true, false},
      {{{"VT_INSTANCE_OTLP_ADDRESS", "c:4317"}, {"VT_INSTANCE_OTLP_SAMPLER_PARAM", "0.25"}},
       "c:4317",
       "",
       0.25,
       false,
       false},
      {{{"VT_INSTANCE_OTLP_ADDRESS", "c:4317"}, {"VT_INSTANCE_OTLP_SAMPLER_PARAM", "1e400"}},
       "c:4317",
       "",
       1,
       true,
       false},
      {{{"VT_INSTANCE_OTLP_ADDRESS", "c:4317"}, {"VT_INSTANCE_OTLP_SAMPLER_PARAM", "0.5x"}},
       "c:4317",
       "",
       1,
       true,
       false},
      {{{"VT_INSTANCE_OTLP_ADDRESS", "c:4317"},
        {"VT_INSTANCE_OTLP_SAMPLER_TYPE", "remote"},
        {"VT_INSTANCE_OTLP_SAMPLER_PARAM", "0"}},
       "c:4317",
       "remote",
       0,
       false,
       true},
  };
  for (const Case& c : cases) {
    // A new Environment for each row gives an empty sink, so a warning from an earlier row cannot
    // satisfy this one.
    Environment env(c.vars);
    const tracingConfig cfg = getTracingConfig();
    EXPECT_EQ(cfg.address, c.address);
    EXPECT_EQ(cfg.samplerType, c.type);
    EXPECT_EQ(cfg.samplerParam, c.param);
    EXPECT_EQ(env.Logs().find("Could not parse sampler param to float, defaulting to 1.0") != std::string::npos,
              c.warns)
        << env.Logs();
    // Test programs carry no build information: the fallback name.
    EXPECT_EQ(cfg.samplerRemoteServiceName, c.remote_name ? "vontra-plugin" : "");
  }
  Environment env(Vars{{"VT_INSTANCE_OTLP_ADDRESS", "c:4317"}, {"VT_INSTANCE_OTLP_SAMPLER_PARAM", "abc"}});
  (void)getTracingConfig();
  // The log line is JSON, so the quotes around abc inside the error text appear with backslashes,
  // and the raw string has to spell them that way.
  EXPECT_NE(env.Logs().find(R"("error":"strconv.ParseFloat: parsing \"abc\": invalid syntax")"), std::string::npos)
      << env.Logs();
  EXPECT_NE(env.Logs().find(R"("samplerParam":"abc")"), std::string::npos);
}

TEST(TracingConfig, ServiceAttributesNameThePluginAndItsVersion) {
  Environment env(Vars{{"VT_PLUGIN_VERSION", "1.2.3"}});
  const SpanAttributes attrs = getTracerCustomAttributes("my-plugin");
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0], (std::pair<std::string, AttributeValue>{"service.name", std::string("my-plugin")}));
  EXPECT_EQ(attrs[1], (std::pair<std::string, AttributeValue>{"service.version", std::string("1.2.3")}));
}

TEST(Resource, OwnAttributesWinOverTheEnvironment) {
  // The list is split at commas before values are decoded, which is why a%2Cb arrives as the
  // single value "a,b". Spaces around keys and values are trimmed, and entries without "=" or
  // without a key are dropped. The second argument is a separate service name that competes with
  // the one in the list.
  const SpanAttributes env =
      ResourceFromEnvironment(" team = a%2Cb ,broken, service.name=from-list,host.name=h%ZZ,=x", "from-env");
  const SpanAttributes merged = MergeResource({{"service.name", std::string("mine")}}, env);
  std::map<std::string, std::string> got;
  // std::get throws if an attribute is not a string, so this loop also requires that every merged
  // value is one.
  for (const auto& [k, v] : merged) got[k] = std::get<std::string>(v);
  EXPECT_EQ(got["service.name"], "mine");
  EXPECT_EQ(got["team"], "a,b");
  EXPECT_EQ(got["host.name"], "h%ZZ");  // kept as written when it does not decode
  EXPECT_EQ(got["telemetry.sdk.language"], "cpp");
  EXPECT_EQ(got.count(""), 0u);
  EXPECT_EQ(got.count("broken"), 0u);
  // Without any merging, the separate service name replaces the list's, and it stands first.
  EXPECT_EQ(std::get<std::string>(ResourceFromEnvironment("service.name=a", "b")[0].second), "b");
}

TEST(SetupTracer, FailuresCarryTheirWholeChain) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string error;
  };
  // The start of each message tells which step failed, the trace provider or the propagator, and
  // the rest is the cause from further down. Propagator names are not trimmed, so the space after
  // the comma makes " jaeger" an unknown name, and the quotes in the message make that space
  // visible.
  const Case cases[] = {
      {{{"VT_INSTANCE_OTLP_SAMPLER_TYPE", "x"}},
       "new trace provider: new otel SamplerType: invalid SamplerType type: x"},
      {{{"VT_INSTANCE_OTLP_SAMPLER_TYPE", "const"}, {"VT_INSTANCE_OTLP_SAMPLER_PARAM", "0.5"}},
       "new trace provider: new otel SamplerType: invalid Param for const SamplerType - must be 0 or 1: 0.500000"},
      {{{"VT_INSTANCE_OTLP_PROPAGATION", "w3c, jaeger"}},
       "new propagator format: unsupported OpenTelemetry propagator: \" jaeger\""},
  };
  for (const Case& c : cases) {
    auto vars = c.vars;
    // Without an address the other variables are not read, and the bad settings would go
    // unnoticed.
    vars["VT_INSTANCE_OTLP_ADDRESS"] = "127.0.0.1:1";
    Environment env(vars);
    errors::Error err = SetupTracer("p", {});
    // An Error converts to true when it holds a failure, so this requires SetupTracer to fail.
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(env.Logs().find("Tracing enabled"), std::string::npos);
  }
}

TEST(SetupTracer, OnAndOff) {
  {
    // An empty address means tracing is off, and that is a successful start, not an error.
    Environment env(Vars{{"VT_INSTANCE_OTLP_ADDRESS", ""}});
    ASSERT_FALSE(SetupTracer("p", {}));
    EXPECT_EQ(env.Logs().find("Tracing enabled"), std::string::npos);
    auto [ctx, span] = DefaultTracer()->Start(Context(), "x");
    EXPECT_FALSE(span->IsRecording());
    // W3C Trace Context only: baggage is not read.
    Context in = GetTextMapPropagator()->Extract(
        Context(), {{"traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"}, {"baggage", "k=v"}});
    Metadata out;
    GetTextMapPropagator()->Inject(in, out);
    // The propagator works even though no spans are recorded, so a caller's trace continues
    // through a process that has tracing switched off.
    EXPECT_EQ(out.count("traceparent"), 1u);
    ShutdownTracer();
  }
  {
    // The wrapper that span-profile linking installs sees the exporting provider.
    int wrapped = 0;
    // Has to be installed before SetupTracer, which calls it while building the provider. It
    // refers to the local counter, so it is removed again before that counter goes out of scope.
    SetSpanProfileLinking([&](std::shared_ptr<TracerProvider> tp) {
      ++wrapped;
      return tp;
    });
    Environment env(Vars{{"VT_INSTANCE_OTLP_ADDRESS", "127.0.0.1:1"}});
    ASSERT_FALSE(SetupTracer("p", {}));
    SetSpanProfileLinking(nullptr);
    EXPECT_EQ(wrapped, 1);
    EXPECT_NE(env.Logs().find("Tracing enabled"), std::string::npos);
    EXPECT_NE(env.Logs().find(R"("@message":"Tracing configuration")"), std::string::npos);
    // Matches three neighbouring fields as one piece of text, so it also fixes their order and
    // spacing. The parameter is 1 because the variable is unset.
    EXPECT_NE(env.Logs().find(R"("propagation":"","samplerParam":1,"samplerRemoteServiceName":"")"), std::string::npos)
        << env.Logs();
    auto [ctx, span] = DefaultTracer()->Start(Context(), "root");
    EXPECT_TRUE(span->IsRecording());
    EXPECT_TRUE(span->GetSpanContext().IsSampled());  // const 1.0: every root trace
    ShutdownTracer();                                 // the span never ended, so nothing waits for the absent collector
    // After shutdown the default tracer can still be used, but its spans record nothing.
    EXPECT_FALSE(DefaultTracer()->Start(Context(), "late").second->IsRecording());
  }
}

}  // namespace
}  // namespace vontra::sdk::backend::tracing
