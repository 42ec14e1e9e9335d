// DemoRig: what the benchmarks that go through the running plugin stand on: the demo gateway in
// this process (TLS with a token, the sample keyspace), the plugin started through the host
// simulator as the host starts it, and a data source configured for that gateway. Started and
// stopped on one thread; the host's calls may come from any number of threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/errors/result.h"
#include "tools/demo_gateway/gateway_server.h"
#include "tools/demo_gateway/tls_files.h"
#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/requests.h"

namespace vontra::bench {

// The statement that the demo gateway answers with 10 rows.
inline constexpr char kTenRows[] = "select host, ts, value from demo.metrics where host = 'host-a' limit 10";

class DemoRig {
 public:
  ~DemoRig();
  DemoRig(const DemoRig&) = delete;
  DemoRig& operator=(const DemoRig&) = delete;

  // The gateway, then the plugin at `plugin`.
  static sdk::errors::Result<std::unique_ptr<DemoRig>> Start(const std::string& plugin);

  tools::demo_gateway::GatewayServer& gateway() { return *gateway_; }
  tools::host_simulator::PluginHost& host() { return *host_; }
  const tools::demo_gateway::TlsFiles& tls() const { return tls_; }
  const std::string& token() const { return token_; }
  const tools::host_simulator::HostIdentity& identity() const { return identity_; }
  // The data source of the gateway; a copy may be changed (its update time, for one).
  const tools::host_simulator::DataSourceConfig& data_source() const { return ds_; }
  // One query of the 10-row statement as a table.
  static tools::host_simulator::QuerySpec TenRowQuery();

  // Stops the plugin as the host does: its exit status.
  sdk::errors::Result<int> StopPlugin();

  // One more process of the plugin, started as the first was, over a multiplexed session when
  // `multiplex` is set, with `env` added to its environment and its log lines to `on_log`; the
  // caller stops it.
  sdk::errors::Result<std::unique_ptr<tools::host_simulator::PluginHost>> StartHost(
      bool multiplex, std::vector<std::pair<std::string, std::string>> env = {},
      std::function<void(const tools::host_simulator::LogLine&)> on_log = nullptr) const;

 private:
  DemoRig() = default;

  std::string plugin_;
  std::string dir_;
  tools::demo_gateway::TlsFiles tls_;
  std::string token_ = "bench-token";
  std::unique_ptr<tools::demo_gateway::GatewayServer> gateway_;
  std::unique_ptr<tools::host_simulator::PluginHost> host_;
  tools::host_simulator::HostIdentity identity_;
  tools::host_simulator::DataSourceConfig ds_;
};

}  // namespace vontra::bench
