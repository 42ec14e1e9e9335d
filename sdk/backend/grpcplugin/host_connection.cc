#include "sdk/backend/grpcplugin/host_connection.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/synchronization/mutex.h>

#include "sdk/backend/grpcplugin/auto_mtls.h"
#include "sdk/backend/grpcplugin/connection_services.h"
#include "sdk/backend/grpcplugin/health_service.h"
#include "sdk/backend/grpcplugin/multiplexed_server.h"
#include "sdk/backend/grpcplugin/reflection_service.h"
#include "sdk/backend/grpcplugin/signal_watcher.h"
#include "sdk/backend/grpcplugin/stdio_relay.h"
#include "sdk/backend/grpcplugin/unix_socket.h"
#include "sdk/errors/kinds.h"
#include "sdk/errors/quote.h"
#include "sdk/log/logger.h"
#include "sdk/log/sink.h"
#include "sdk/text/parse_bool.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

constexpr std::string_view kProtocolVersionsEnv = "PLUGIN_PROTOCOL_VERSIONS";
constexpr std::string_view kSocketDirEnv = "PLUGIN_UNIX_SOCKET_DIR";
constexpr std::string_view kSocketGroupEnv = "PLUGIN_UNIX_SOCKET_GROUP";
constexpr std::string_view kClientCertEnv = "PLUGIN_CLIENT_CERT";
constexpr std::string_view kMultiplexEnv = "PLUGIN_MULTIPLEX_GRPC";

const char* Env(std::string_view name) { return std::getenv(std::string(name).c_str()); }

std::string EnvText(std::string_view name) {
  const char* value = Env(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The handshake and the framework's complaints go straight to the process's descriptors: they are
// what the host reads before any logging is set up, and they must not sit in a buffer. A host that
// went away before it read them must not leave the plugin behind: a SIGPIPE that the write raised
// (held back on a thread whose log lines went into a pipe) takes its course, which by default ends
// the process.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) log::DeliverHeldSigpipe();
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

class StopSignal {
 public:
  void Notify() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return stopped_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

struct TlsSetup {
  std::shared_ptr<grpc::ServerCredentials> credentials;
  ServerCertificate certificate;
  CertificatePool clients;
};

// Mutual TLS when the host sent its certificate. Failing to make the server's own certificate
// leaves the host nothing to connect to, so the process is to end.
errors::Result<std::optional<TlsSetup>> SetUpAutoMtls(const log::Logger& logger) {
  const std::string client_cert = EnvText(kClientCertEnv);
  if (client_cert.empty()) return std::optional<TlsSetup>();
  logger.Debug("configuring server automatic mTLS");
  CertificatePool pool = ParseCertificatePool(client_cert);
  if (pool.count == 0) logger.Error("client cert provided but failed to parse", "cert", client_cert);

  auto certificate = GenerateServerCertificate();
  if (!certificate.ok()) {
    logger.Error("failed to generate server certificate", "error", certificate.error());
    return errors::ExitStatus(1, certificate.error());
  }
  auto credentials = MutualTlsServerCredentials(*certificate, pool);
  if (!credentials.ok()) {
    logger.Error("failed to parse server certificate", "error", credentials.error());
    return errors::ExitStatus(1, credentials.error());
  }
  return std::optional<TlsSetup>(TlsSetup{std::move(*credentials), std::move(*certificate), std::move(pool)});
}

}  // namespace

errors::Error ServeHostConnection(const HostConnectionConfig& config) {
  if (!MagicCookieMatches(config.Handshake, Env(config.Handshake.MagicCookieKey))) {
    WriteAll(STDERR_FILENO, kNotAPluginMessage);
    return errors::ExitStatus(1, errors::New("the magic cookie does not match"));
  }

  std::vector<int> supported;
  for (const auto& [version, plugins] : config.VersionedPlugins) supported.push_back(version);
  if (supported.empty()) supported.push_back(config.Handshake.ProtocolVersion);
  const char* offered = Env(kProtocolVersionsEnv);
  NegotiatedVersion negotiated =
      NegotiateProtocolVersion(offered ? std::optional<std::string_view>(offered) : std::nullopt, supported);
  if (!negotiated.complaints.empty()) WriteAll(STDERR_FILENO, negotiated.complaints);
  static const PluginSet kNoPlugins;
  auto found = config.VersionedPlugins.find(negotiated.version);
  const PluginSet& plugins = found == config.VersionedPlugins.end() ? kNoPlugins : found->second;

  // Made before the output is redirected, so it keeps writing where the host reads log lines.
  const log::LoggerPtr logger = log::New({.level = log::Level::Trace, .name = {}, .output = nullptr});

  auto socket_path = NewSocketPath(SocketDirectory(Env(kSocketDirEnv)));
  if (!socket_path.ok()) {
    logger->Error("plugin init error", "error", socket_path.error());
    return {};
  }
  const std::string& path = *socket_path;
  std::optional<gid_t> socket_group;
  if (const std::string group = EnvText(kSocketGroupEnv); !group.empty()) {
    auto gid = LookupGroupID(group);
    if (!gid.ok()) {
      logger->Error("plugin init error", "error", gid.error());
      return {};
    }
    socket_group = *gid;
  }

  auto tls_setup = SetUpAutoMtls(*logger);
  if (!tls_setup.ok()) return tls_setup.error();
  std::optional<TlsSetup> tls = std::move(*tls_setup);

  auto relay = StdioRelay::Create(logger);
  if (!relay.ok()) {
    WriteAll(STDERR_FILENO, fmt::format("Error preparing plugin: {}\n", relay.error()));
    return errors::ExitStatus(1, relay.error());
  }

  // Announced whenever the variable is set, used only when it says yes.
  const std::string multiplex_env = EnvText(kMultiplexEnv);
  const bool multiplex = text::ParseBool(multiplex_env).value_or(false);
  // gRPC's locks are Abseil mutexes, and the distribution's Abseil is built with its lock-order
  // checker on: every lock then updates one graph behind one process-wide lock, a cost each call
  // pays many times over, and a point where all calls meet. A serving process does not need it.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  std::vector<ServerOption> framework_options;
  // With multiplexing TLS runs inside the session's streams and ends in the bridges.
  if (tls && !multiplex) framework_options.push_back(Creds(tls->credentials));
  std::unique_ptr<RpcServer> server = config.GRPCServer ? config.GRPCServer(std::move(framework_options))
                                                        : std::make_unique<RpcServer>(std::move(framework_options));
  StopSignal stop;
  // Health and reflection are served by our own services rather than gRPC's built-in ones, so
  // that they pass the same metrics and tracing hooks as every other call.
  for (auto& [name, service] : std::vector<std::pair<std::string, std::shared_ptr<grpc::Service>>>{
           {"grpc.health.v1.Health", std::make_shared<HealthService>(*server)},
           {"grpc.reflection.v1alpha.ServerReflection", std::make_shared<ReflectionService>(*server)},
           {"plugin.GRPCBroker", std::make_shared<BrokerService>(*server)},
           {"plugin.GRPCController", std::make_shared<ControllerService>(*server, [&stop] { stop.Notify(); })},
           {"plugin.GRPCStdio", std::make_shared<StdioService>(*server, **relay)}}) {
    if (auto err = server->RegisterService(name, service)) {
      logger->Error("protocol init", "error", err);
      return {};
    }
  }
  for (const auto& [name, member] : plugins) {
    if (!member) {
      logger->Error("protocol init", "error",
                    errors::Errorf("{} is not a GRPC-compatible plugin", errors::Quote(name)));
      return {};
    }
    if (auto err = member->GRPCServer(*server)) {
      logger->Error("protocol init", "error", errors::Errorf("error registering {}: {}", errors::Quote(name), err));
      return {};
    }
  }

  // Whoever binds the socket at `path` (the RPC server, or the multiplexer in front of it) binds
  // it for the owner only; its mode is then set for the host.
  std::optional<OwnerOnlyUmask> owner_only;
  owner_only.emplace();
  std::unique_ptr<MultiplexedServer> mux;
  std::shared_ptr<const TlsTermination> stream_tls;
  if (multiplex) {
    auto listener = MultiplexedServer::Listen(path);
    if (!listener.ok()) {
      logger->Error("plugin init error", "error", listener.error());
      return {};
    }
    mux = std::move(*listener);
    if (tls) {
      // Inside each stream TLS is ours to end, with the listener's certificate and client check.
      auto termination = TlsTermination::Create(tls->certificate, tls->clients);
      if (!termination.ok()) {
        logger->Error("failed to parse server certificate", "error", termination.error());
        return errors::ExitStatus(1, termination.error());
      }
      stream_tls = std::move(*termination);
    }
  }
  if (auto err = server->Start(mux ? mux->inner_address() : "unix:" + path)) {
    logger->Error("plugin init error", "error", err);
    RemoveSocketFile(path);
    return {};
  }
  owner_only.reset();
  if (auto err = SetSocketAccess(path, socket_group)) {
    logger->Error("plugin init error", "error", err);
    if (mux) mux->Close();
    server->Stop();
    RemoveSocketFile(path);
    return {};
  }

  logger->Debug("plugin address", "network", "unix", "address", path);
  // Signals are watched and the output captured from just before the handshake rather than
  // after it: a host that reads the line and at once passes on a Ctrl-C, or makes a call that
  // prints, must find the plugin serving as it will from then on. A termination request ends
  // serving as the host's Shutdown call does.
  SignalWatcher signals(logger, [&stop] { stop.Notify(); });
  (*relay)->Redirect();
  HandshakeLine line;
  line.app_version = negotiated.version;
  line.network = "unix";
  line.address = path;
  line.protocol = "grpc";
  if (tls) line.server_certificate_der = tls->certificate.certificate_der;
  line.multiplex = !multiplex_env.empty();
  // The host's first connection is taken only after the line, so nothing waits on it before.
  if (mux) {
    mux->Serve(stream_tls, [&stop, &logger](const errors::Error& why) {
      if (why) logger->Error("multiplexed session", "error", why);
      stop.Notify();
    });
  }
  WriteAll((*relay)->OriginalStdout(), FormatHandshakeLine(line));
  stop.Wait();
  // The session goes first: no stream is handed to a server that is stopping.
  if (mux) mux->Close();
  server->Stop();
  (*relay)->Restore();
  RemoveSocketFile(path);
  return {};
}

}  // namespace vontra::sdk::backend::grpcplugin
