// PluginHost: the host's side of one plugin process. Start launches the executable with the
// host's environment (magic cookie, protocol versions, socket directory, and the host certificate
// for automatic mutual TLS), reads the handshake line, connects to the socket it names, opens the
// broker and stdio streams as the host does and checks that the plugin answers its health
// service. The pluginv2 calls may then be made from any number of threads at once; Stop (or the
// destructor) shuts the plugin down as the host does and must be called when no call is running.
#pragma once

#include <grpcpp/channel.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "grpc/health/v1/health.grpc.pb.h"
#include "plugin/grpc_broker.grpc.pb.h"
#include "plugin/grpc_stdio.grpc.pb.h"
#include "pluginv2/backend.grpc.pb.h"
#include "sdk/errors/result.h"
#include "tools/host_simulator/handshake.h"
#include "tools/host_simulator/host_certificate.h"
#include "tools/host_simulator/log_line.h"
#include "tools/host_simulator/plugin_process.h"
#include "tools/host_simulator/yamux_client.h"

namespace vontra::tools::host_simulator {

// Options of one call.
struct CallOptions {
  std::chrono::milliseconds timeout = 30s;
  std::vector<std::pair<std::string, std::string>> metadata;  // e.g. {"tenantid", "t1"}
};

class PluginHost {
 public:
  struct Options {
    std::string binary;
    std::vector<std::string> args;
    // Added to the host's own environment, before the host's own plugin variables.
    std::vector<std::pair<std::string, std::string>> env;
    bool inherit_environment = true;
    // The magic cookie value; nullopt leaves the variable out.
    std::optional<std::string> cookie = std::string(kMagicCookieValue);
    std::string protocol_versions = std::to_string(kAppProtocolVersion);
    int expect_app_version = kAppProtocolVersion;
    // Where the plugin makes its socket. Empty: a fresh private directory, removed by Stop.
    std::string socket_dir;
    bool mtls = false;
    // With mtls: present a certificate other than the one sent to the plugin, as a stranger would.
    bool present_other_certificate = false;
    // Ask for connection multiplexing (PLUGIN_MULTIPLEX_GRPC=true): one socket connection to the
    // plugin carrying every gRPC connection as a stream of a session.
    bool multiplex = false;
    std::chrono::milliseconds start_timeout = 10s;
    // Each line the plugin writes to its real standard error, as the host reads it; runs on the
    // reader thread.
    std::function<void(const LogLine&)> on_log;
    // What the plugin relays over plugin.GRPCStdio (channel 1 stdout, 2 stderr); reader thread.
    std::function<void(int channel, std::string_view data)> on_stdio;
    bool keep_stderr = true;
  };

  static sdk::errors::Result<std::unique_ptr<PluginHost>> Start(Options options);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  const Handshake& handshake() const { return handshake_; }
  const std::string& socket_dir() const { return socket_dir_; }
  // The connection; null once stopped.
  std::shared_ptr<grpc::Channel> channel() const;
  PluginProcess& process() { return *process_; }

  // grpc.health.v1.Health/Check for the service "plugin": no error when it reports SERVING.
  sdk::errors::Error Ping(const CallOptions& options = {});

  sdk::errors::Result<pluginv2::CheckHealthResponse> CheckHealth(const pluginv2::CheckHealthRequest& request,
                                                                 const CallOptions& options = {});
  sdk::errors::Result<pluginv2::CollectMetricsResponse> CollectMetrics(const pluginv2::CollectMetricsRequest& request,
                                                                       const CallOptions& options = {});
  sdk::errors::Result<pluginv2::QueryDataResponse> QueryData(const pluginv2::QueryDataRequest& request,
                                                             const CallOptions& options = {});

  // Asks the plugin over the broker stream to serve brokered connection `service_id` over the
  // multiplexed session; the error text of the plugin's acknowledgement (empty when it accepts).
  sdk::errors::Result<std::string> Knock(std::uint32_t service_id);

  // The multiplexed session; null without multiplexing.
  YamuxClient* session() { return session_.get(); }

  // Asks the plugin to stop serving (plugin.GRPCController/Shutdown) so that calls in flight end;
  // for a signal handler thread while other threads call. Stop still has to follow.
  void Interrupt();

  // The host's shutdown: closes the broker stream, calls plugin.GRPCController/Shutdown, drops
  // the connection and gives the process `grace` to exit before it is killed. The exit status; an
  // error when the process had to be killed or Shutdown failed in a way the host would not accept.
  // A locator (handshake().standalone) is killed at once, as the host does, and its status is
  // 128 + SIGKILL. Later calls return the first outcome.
  sdk::errors::Result<int> Stop(std::chrono::milliseconds grace = 2s);

 private:
  PluginHost() = default;
  void OpenStreams();
  void CloseStreams();
  void RemoveSocketDir();

  Options options_;
  std::unique_ptr<PluginProcess> process_;
  Handshake handshake_;
  std::string socket_dir_;
  bool own_socket_dir_ = false;
  std::optional<HostCertificate> host_cert_;
  std::unique_ptr<YamuxClient> session_;
  mutable std::mutex channel_mu_;  // channel_ is dropped by Stop while Interrupt may read it
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<grpc::health::v1::Health::Stub> health_;
  std::unique_ptr<pluginv2::Diagnostics::Stub> diagnostics_;
  std::unique_ptr<pluginv2::Data::Stub> data_;

  // The two streams the host keeps open while the plugin runs.
  grpc::ClientContext stdio_ctx_;
  std::thread stdio_reader_;
  grpc::ClientContext broker_ctx_;
  std::unique_ptr<grpc::ClientReaderWriter<plugin::ConnInfo, plugin::ConnInfo>> broker_;
  std::thread broker_reader_;
  std::mutex broker_mu_;
  std::condition_variable broker_done_cv_;
  bool broker_done_ = false;
  std::vector<plugin::ConnInfo> broker_answers_;  // guarded by broker_mu_

  std::optional<sdk::errors::Result<int>> stopped_;
};

}  // namespace vontra::tools::host_simulator
