/*
 * Builds a working setup in dependency order: a temporary directory, TLS files in it, a gateway
 * serving the sample keyspace, then the plugin process and the data source that points at the
 * gateway. The rig owns each part from the moment it exists, so an early error return destroys the
 * rig and undoes what was already started. Further plugin processes come from the same start
 * routine, which reads the stored plugin path and certificate.
 */
#include "bench/support/demo_rig.h"

#include <stdlib.h>

#include <filesystem>

#include <fmt/format.h>

#include "tools/demo_gateway/cql_engine.h"
#include "tools/demo_gateway/sample_keyspace.h"

namespace vontra::bench {

namespace dg = tools::demo_gateway;
namespace hs = tools::host_simulator;

DemoRig::~DemoRig() {
  // The plugin goes before the gateway it talks to, and the directory with the TLS files last. A
  // rig that failed early has null pointers or an empty path here, and those steps do nothing.
  host_.reset();
  gateway_.reset();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

sdk::errors::Result<std::unique_ptr<DemoRig>> DemoRig::Start(const std::string& plugin) {
  std::unique_ptr<DemoRig> rig(new DemoRig());
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir_pattern[] = "/tmp/vontra-bench-XXXXXX";
  if (::mkdtemp(dir_pattern) == nullptr) return sdk::errors::New("mkdtemp failed");
  rig->dir_ = dir_pattern;
  auto tls = dg::GenerateTlsFiles(rig->dir_);
  if (!tls.ok()) return tls.error();
  rig->tls_ = *tls;
  auto engine = std::make_shared<dg::CqlEngine>();
  if (auto err = dg::LoadSampleKeyspace(*engine)) return err;
  dg::GatewayServer::Options gopts;
  gopts.tls = rig->tls_;
  gopts.token = rig->token_;
  auto gateway = dg::GatewayServer::Start(engine, std::move(gopts));
  if (!gateway.ok()) return gateway.error();
  rig->gateway_ = std::move(*gateway);

  // Must be set before StartHost, which takes the binary from this member.
  rig->plugin_ = plugin;
  auto host = rig->StartHost(/*multiplex=*/false);
  if (!host.ok()) return sdk::errors::Errorf("starting the plugin: {}", host.error());
  rig->host_ = std::move(*host);

  // The target is known only once the gateway runs. Doubled braces are fmt's escape for literal
  // ones.
  rig->ds_.json_data = fmt::format(R"({{"uri":"{}"}})", rig->gateway_->target());
  rig->ds_.secrets["token"] = rig->token_;
  return rig;
}

sdk::errors::Result<std::unique_ptr<hs::PluginHost>> DemoRig::StartHost(
    bool multiplex, std::vector<std::pair<std::string, std::string>> env,
    std::function<void(const hs::LogLine&)> on_log) const {
  hs::PluginHost::Options hopts;
  hopts.binary = plugin_;
  // gRPC in the plugin reads its root certificates from this file, so it accepts the certificate
  // generated for the gateway.
  hopts.env.emplace_back("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", tls_.ca_cert);
  hopts.env.insert(hopts.env.end(), env.begin(), env.end());
  hopts.on_log = std::move(on_log);
  hopts.keep_stderr = false;  // its log lines are read and dropped, as a host at warn level would
  hopts.multiplex = multiplex;
  return hs::PluginHost::Start(std::move(hopts));
}

hs::QuerySpec DemoRig::TenRowQuery() {
  return hs::QuerySpec{.ref_id = std::string("A"),
                       .json = fmt::format(R"({{"rawSql":"{}","format":"table"}})", kTenRows),
                       .from_ms = dg::kMetricsStartMillis,
                       .to_ms = dg::kMetricsStartMillis + 3'600'000,
                       .interval_ms = 0,
                       .max_data_points = 0,
                       .query_type = {}};
}

// Needs a started host; the host object stays in place afterwards, so host() still refers to it.
sdk::errors::Result<int> DemoRig::StopPlugin() { return host_->Stop(); }

}  // namespace vontra::bench
