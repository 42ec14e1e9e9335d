/*
 * Runs one plugin process from launch to exit and speaks gRPC to it as its host. Start builds the
 * child's environment, reads the handshake line, picks credentials and target from it and creates
 * the channel that the stubs and both stream threads share. A start that fails halfway just drops
 * the object: the destructor tells from channel_ and stopped_ how much there is to undo. Stop ends
 * the streams, makes the shutdown call, releases stubs and channel, waits for the process and
 * keeps its outcome in stopped_.
 */
#include "tools/host_simulator/plugin_host.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "plugin/grpc_controller.grpc.pb.h"
#include "sdk/errors/error.h"
#include "sdk/errors/kinds.h"
#include "tools/host_simulator/rpc_error.h"

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;

namespace {

// A ClientContext serves a single call and can be neither copied nor moved, hence a fresh one on
// the heap. The timeout starts running here.
std::unique_ptr<grpc::ClientContext> MakeContext(const CallOptions& options) {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + options.timeout);
  for (const auto& [key, value] : options.metadata) ctx->AddMetadata(key, value);
  return ctx;
}

// An unset and an empty TMPDIR both fall back to /tmp. mkdtemp replaces the X's in place, so the
// pattern afterwards is the path to return.
errors::Result<std::string> MakeSocketDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vontra-host-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return errors::SystemCall("mkdtemp", pattern, errors::Errno(errno));
  return pattern;  // mkdtemp makes it 0700, as the host does
}

}  // namespace

errors::Result<std::unique_ptr<PluginHost>> PluginHost::Start(Options options) {
  // The object exists before anything can fail, so each early return below runs the destructor,
  // which ends the process and removes the directory made here.
  std::unique_ptr<PluginHost> host(new PluginHost());
  host->options_ = std::move(options);
  const Options& opts = host->options_;

  if (opts.socket_dir.empty()) {
    auto dir = MakeSocketDir();
    if (!dir.ok()) return dir.error();
    host->socket_dir_ = *dir;
    host->own_socket_dir_ = true;
  } else {
    host->socket_dir_ = opts.socket_dir;
  }
  if (opts.mtls) {
    auto cert = GenerateHostCertificate();
    if (!cert.ok()) return cert.error();
    host->host_cert_ = std::move(*cert);
  }

  PluginProcess::Options popts;
  popts.binary = opts.binary;
  popts.args = opts.args;
  popts.inherit_environment = opts.inherit_environment;
  popts.env = opts.env;
  if (opts.cookie) {
    popts.env.emplace_back(kMagicCookieKey, *opts.cookie);
  } else {
    // ChildEnvironment applies unset after env, so this also removes a cookie that was inherited
    // or given in opts.env.
    popts.unset.emplace_back(kMagicCookieKey);
  }
  popts.env.emplace_back("PLUGIN_PROTOCOL_VERSIONS", opts.protocol_versions);
  popts.env.emplace_back("PLUGIN_MIN_PORT", "10000");
  popts.env.emplace_back("PLUGIN_MAX_PORT", "25000");
  popts.env.emplace_back("PLUGIN_UNIX_SOCKET_DIR", host->socket_dir_);
  if (host->host_cert_) {
    popts.env.emplace_back("PLUGIN_CLIENT_CERT", host->host_cert_->cert_pem);
  } else {
    // Inherited from the host's own environment it would ask for TLS the host cannot speak.
    popts.unset.emplace_back("PLUGIN_CLIENT_CERT");
  }
  if (opts.multiplex) {
    popts.env.emplace_back("PLUGIN_MULTIPLEX_GRPC", "true");
  } else {
    popts.unset.emplace_back("PLUGIN_MULTIPLEX_GRPC");
  }
  popts.keep_stderr = opts.keep_stderr;
  if (opts.on_log) {
    // One parser handles all lines and lives as long as the callback. The shared_ptr keeps the
    // lambda copyable, which std::function requires.
    auto parser = std::make_shared<StderrLogParser>();
    popts.on_stderr_line = [parser, sink = opts.on_log](std::string_view line) { sink(parser->Parse(line)); };
  }

  auto process = PluginProcess::Start(std::move(popts));
  if (!process.ok()) return process.error();
  host->process_ = std::move(*process);

  // start_timeout limits each wait by itself, not the start as a whole: with the default, the line
  // may take 10 s and the ping another 10 s.
  auto line = host->process_->ReadFirstLine(opts.start_timeout);
  if (!line.ok()) return line.error();  // the destructor kills the process
  auto handshake = ParseHandshake(*line, opts.expect_app_version);
  if (!handshake.ok()) return handshake.error();
  host->handshake_ = std::move(*handshake);
  if (opts.multiplex && !host->handshake_.multiplex) {
    return errors::New("client requested gRPC broker multiplexing but plugin does not support the feature");
  }
  if (!opts.multiplex && host->handshake_.multiplex) {
    return errors::New("the plugin offers connection multiplexing, which this host did not ask for");
  }

  std::shared_ptr<grpc::ChannelCredentials> creds = grpc::InsecureChannelCredentials();
  grpc::ChannelArguments args;
  // The host sends and accepts messages of any size; the plugin's limits decide.
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  if (host->handshake_.standalone) {
    // A host dials a standalone server as the line says: plain TCP, whatever it asked for.
  } else if (host->host_cert_) {
    if (host->handshake_.server_cert_der.empty()) {
      return errors::New("the host asked for mutual TLS but the handshake line carries no certificate");
    }
    auto pem = CertificatePemFromDer(host->handshake_.server_cert_der);
    if (!pem.ok()) return pem.error();
    if (opts.present_other_certificate) {
      auto other = GenerateHostCertificate();
      if (!other.ok()) return other.error();
      creds = MutualTlsCredentials(*other, *pem);
    } else {
      creds = MutualTlsCredentials(*host->host_cert_, *pem);
    }
    // gRPC checks the server certificate against this name instead of one taken from the target,
    // which need not be a host name.
    args.SetSslTargetNameOverride("localhost");
  } else if (!host->handshake_.server_cert_der.empty()) {
    // creds is still the insecure default here, so going on would send plaintext to a TLS server.
    return errors::New("the plugin serves TLS although the host did not ask for it");
  }
  std::string target = host->handshake_.Target();
  if (opts.multiplex) {
    auto session = YamuxClient::Connect(host->handshake_.address, host->socket_dir_ + "/host-session.sock");
    if (!session.ok()) return session.error();
    host->session_ = std::move(*session);
    target = host->session_->Target();
  }
  // This does not connect yet; WaitForConnected or the first call does. channel_ needs no lock
  // while the host has not been handed out.
  host->channel_ = grpc::CreateCustomChannel(target, creds, args);
  host->health_ = grpc::health::v1::Health::NewStub(host->channel_);
  host->diagnostics_ = pluginv2::Diagnostics::NewStub(host->channel_);
  host->data_ = pluginv2::Data::NewStub(host->channel_);
  if (host->handshake_.standalone) {
    // Nothing to ask a standalone server but the data services: it is ready once it accepts.
    if (!host->channel_->WaitForConnected(std::chrono::system_clock::now() + opts.start_timeout)) {
      return errors::Errorf("the standalone server at {} does not accept connections", host->handshake_.address);
    }
    return host;
  }
  host->OpenStreams();

  CallOptions ping;
  ping.timeout = opts.start_timeout;
  if (auto err = host->Ping(ping)) return errors::Wrapf(err, "the plugin does not answer on its socket: {}", err);
  return host;
}

PluginHost::~PluginHost() {
  if (!stopped_) {
    if (channel()) {
      (void)Stop();
    } else {
      // Start failed before there was a connection: nothing to ask, only a process to end.
      if (process_) process_->Kill();
      CloseStreams();
      RemoveSocketDir();
    }
  }
}

void PluginHost::OpenStreams() {
  // The lambda keeps its own reference to the channel, so the connection cannot go away until this
  // thread has ended.
  stdio_reader_ = std::thread([this, channel = channel_] {
    google::protobuf::Empty req;
    auto reader = plugin::GRPCStdio::NewStub(channel)->StreamStdio(&stdio_ctx_, req);
    plugin::StdioData data;
    while (reader->Read(&data)) {
      if (options_.on_stdio) options_.on_stdio(static_cast<int>(data.channel()), data.data());
    }
    (void)reader->Finish();
  });
  broker_ = plugin::GRPCBroker::NewStub(channel_)->StartStream(&broker_ctx_);
  broker_reader_ = std::thread([this] {
    // This host offers and asks for no brokered connections; it only keeps the stream open.
    plugin::ConnInfo info;
    while (broker_->Read(&info)) {
      std::lock_guard lock(broker_mu_);
      broker_answers_.push_back(info);
      broker_done_cv_.notify_all();
    }
    (void)broker_->Finish();
    // Set under the lock so that a waiter cannot miss it between testing the flag and going to
    // sleep.
    std::lock_guard lock(broker_mu_);
    broker_done_ = true;
    broker_done_cv_.notify_all();
  });
}

// Half-closes the broker stream, gives the plugin one second to finish its side and then cancels,
// which makes the blocked Read return. The stdio stream flows from the plugin only, so it has
// nothing to half-close and is cancelled at once.
void PluginHost::CloseStreams() {
  if (broker_) {
    broker_->WritesDone();
    // The lock ends with this block. Held during the join it would deadlock, because the reader
    // takes it to set broker_done_.
    std::unique_lock lock(broker_mu_);
    if (!broker_done_cv_.wait_for(lock, 1s, [&] { return broker_done_; })) broker_ctx_.TryCancel();
  }
  if (broker_reader_.joinable()) broker_reader_.join();
  stdio_ctx_.TryCancel();
  if (stdio_reader_.joinable()) stdio_reader_.join();
}

// Leaves a directory given by the caller alone; clearing the flag makes a second call do nothing.
void PluginHost::RemoveSocketDir() {
  if (!own_socket_dir_) return;
  std::error_code ec;
  std::filesystem::remove_all(socket_dir_, ec);
  own_socket_dir_ = false;
}

std::shared_ptr<grpc::Channel> PluginHost::channel() const {
  std::lock_guard lock(channel_mu_);
  return channel_;
}

// Works on its own channel reference and its own stub, because Stop may reset the members
// meanwhile. The outcome of the call is ignored.
void PluginHost::Interrupt() {
  auto channel = this->channel();
  if (!channel || handshake_.standalone) return;
  plugin::Empty empty;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 2s);
  (void)plugin::GRPCController::NewStub(channel)->Shutdown(&ctx, empty, &empty);
}

// Sends the knock and waits for the acknowledgement that broker_reader_ stores. Answers stay in
// the list, so one that arrives before the wait begins is found too. A refusal is returned as
// non-empty text, not as an error.
errors::Result<std::string> PluginHost::Knock(std::uint32_t service_id) {
  plugin::ConnInfo knock;
  knock.set_service_id(service_id);
  knock.mutable_knock()->set_knock(true);
  if (!broker_->Write(knock)) return errors::New("the broker stream is closed");
  std::unique_lock lock(broker_mu_);
  // Points into broker_answers_, which may reallocate when the reader appends, so it is valid only
  // while lock is held.
  const plugin::ConnInfo* answer = nullptr;
  // The host waits five seconds for the acknowledgement.
  broker_done_cv_.wait_for(lock, 5s, [&] {
    for (const auto& info : broker_answers_) {
      if (info.service_id() == service_id && info.knock().ack()) answer = &info;
    }
    return answer != nullptr || broker_done_;
  });
  if (answer == nullptr) return errors::Errorf("no acknowledgement of the knock for {}", service_id);
  return answer->knock().error();
}

errors::Error PluginHost::Ping(const CallOptions& options) {
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  grpc::health::v1::HealthCheckResponse resp;
  auto ctx = MakeContext(options);
  if (auto err = ErrorFromStatus(health_->Check(ctx.get(), req, &resp))) return err;
  if (resp.status() != grpc::health::v1::HealthCheckResponse::SERVING) {
    return errors::Errorf("the plugin's health service reports {}",
                          grpc::health::v1::HealthCheckResponse::ServingStatus_Name(resp.status()));
  }
  return {};
}

// Like the two calls below, this uses a context and response of its own and only reads the stub
// pointer, so calls can overlap. Stop resets those pointers. Only the gRPC status is judged; the
// response goes back unexamined.
errors::Result<pluginv2::CheckHealthResponse> PluginHost::CheckHealth(const pluginv2::CheckHealthRequest& request,
                                                                      const CallOptions& options) {
  pluginv2::CheckHealthResponse resp;
  auto ctx = MakeContext(options);
  if (auto err = ErrorFromStatus(diagnostics_->CheckHealth(ctx.get(), request, &resp))) return err;
  return resp;
}

errors::Result<pluginv2::CollectMetricsResponse> PluginHost::CollectMetrics(
    const pluginv2::CollectMetricsRequest& request, const CallOptions& options) {
  pluginv2::CollectMetricsResponse resp;
  auto ctx = MakeContext(options);
  if (auto err = ErrorFromStatus(diagnostics_->CollectMetrics(ctx.get(), request, &resp))) return err;
  return resp;
}

errors::Result<pluginv2::QueryDataResponse> PluginHost::QueryData(const pluginv2::QueryDataRequest& request,
                                                                  const CallOptions& options) {
  pluginv2::QueryDataResponse resp;
  auto ctx = MakeContext(options);
  if (auto err = ErrorFromStatus(data_->QueryData(ctx.get(), request, &resp))) return err;
  return resp;
}

// Each phase has its own limit: 1 s for the broker stream, grace for the Shutdown call and grace
// again for the exit. With the default of 2 s that makes about 5 s before the kill.
errors::Result<int> PluginHost::Stop(std::chrono::milliseconds grace) {
  if (stopped_) return *stopped_;
  if (handshake_.standalone) {
    // The locator never exits by itself; the host ends it, and the standalone server goes on.
    health_.reset();
    diagnostics_.reset();
    data_.reset();
    {
      std::lock_guard lock(channel_mu_);
      channel_.reset();
    }
    stopped_ = process_->Kill();
    RemoveSocketDir();
    return *stopped_;
  }
  // The streams go first: the stdio thread holds a reference to the channel, which would keep the
  // connection open past the resets below.
  CloseStreams();

  errors::Error shutdown_error;
  {
    plugin::Empty empty;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + grace);
    const grpc::Status status = plugin::GRPCController::NewStub(channel_)->Shutdown(&ctx, empty, &empty);
    // The plugin may stop before its answer gets out.
    const auto code = status.error_code();
    if (code != grpc::StatusCode::OK && code != grpc::StatusCode::UNAVAILABLE && code != grpc::StatusCode::CANCELLED) {
      shutdown_error =
          errors::Wrapf(ErrorFromStatus(status), "plugin.GRPCController/Shutdown failed: {}", ErrorFromStatus(status));
    }
  }
  // The stubs hold the channel too, so the connection closes only when they, channel_ and any copy
  // from channel() are gone.
  health_.reset();
  diagnostics_.reset();
  data_.reset();
  {
    std::lock_guard lock(channel_mu_);
    channel_.reset();
  }
  // Dropping the connection is, with multiplexing, closing the session.
  if (session_) session_->Close();

  // There is no status either when the process is gone but something it started still holds its
  // output open; Kill then ends the rest of the group.
  const auto status = process_->Wait(grace);
  if (!status) {
    const int killed = process_->Kill();
    // A forced kill outranks a failed Shutdown call, which outranks the exit status. A non-zero
    // status by itself is a value, not an error.
    stopped_ = errors::Errorf("the plugin did not exit within {} ms of the shutdown call and was killed (status {})",
                              grace.count(), killed);
  } else if (shutdown_error) {
    stopped_ = shutdown_error;
  } else {
    stopped_ = *status;
  }
  RemoveSocketDir();
  return *stopped_;
}

}  // namespace vontra::tools::host_simulator
