#include "sdk/backend/grpcplugin/rpc_server.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "sdk/context/metadata.h"
#include "sdk/rpcstatus/rpc_status.h"

namespace vontra::sdk::backend::grpcplugin {

ServerOption MaxRecvMsgSize(int bytes) {
  return [bytes](ServerConfig& c) { c.max_receive_message_size = bytes; };
}

ServerOption MaxSendMsgSize(int bytes) {
  return [bytes](ServerConfig& c) { c.max_send_message_size = bytes; };
}

ServerOption Creds(std::shared_ptr<grpc::ServerCredentials> credentials) {
  return [credentials = std::move(credentials)](ServerConfig& c) { c.credentials = credentials; };
}

ServerOption StatsHandler(std::shared_ptr<ServerStatsHandler> handler) {
  return [handler = std::move(handler)](ServerConfig& c) { c.stats_handlers.push_back(handler); };
}

ServerOption ChainUnaryInterceptor(std::vector<UnaryServerInterceptor> interceptors) {
  return [interceptors = std::move(interceptors)](ServerConfig& c) {
    c.unary_interceptors.insert(c.unary_interceptors.end(), interceptors.begin(), interceptors.end());
  };
}

ServerOption ChainStreamInterceptor(std::vector<StreamServerInterceptor> interceptors) {
  return [interceptors = std::move(interceptors)](ServerConfig& c) {
    c.stream_interceptors.insert(c.stream_interceptors.end(), interceptors.begin(), interceptors.end());
  };
}

namespace {

// How often a running call asks gRPC whether its client has gone. The synchronous server answers
// that by polling the call's completion queue, which costs a trip through gRPC's poller and a
// system call or two: a call shorter than this never pays it, and a long one pays it at this rate.
constexpr auto kCancelPollInterval = std::chrono::milliseconds(2);

// The server context dies with its call, while a call context may be kept longer (a cached
// instance, a timer). Once the call is over the context reads as cancelled and never touches the
// server context again.
struct CallLiveness {
  std::mutex mu;
  grpc::ServerContext* server_context;
  std::chrono::steady_clock::time_point next_poll;
  bool cancelled = false;

  // Under `mu`.
  bool Cancelled() {
    if (server_context == nullptr || cancelled) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_poll) return false;
    next_poll = now + kCancelPollInterval;
    cancelled = server_context->IsCancelled();
    return cancelled;
  }
};

// Ends the call's context on every way out of a call, exceptions included.
class CallEnd {
 public:
  explicit CallEnd(CancelFunc end) : end_(std::move(end)) {}
  ~CallEnd() { end_(); }
  CallEnd(const CallEnd&) = delete;
  CallEnd& operator=(const CallEnd&) = delete;

 private:
  CancelFunc end_;
};

errors::Error RunUnaryChain(const std::vector<UnaryServerInterceptor>& chain, std::size_t i, const Context& ctx,
                            const google::protobuf::Message& request, const RpcInfo& info,
                            const UnaryHandler& handler) {
  if (i == chain.size()) return handler(ctx);
  return chain[i](ctx, request, info,
                  [&](const Context& next) { return RunUnaryChain(chain, i + 1, next, request, info, handler); });
}

errors::Error RunStreamChain(const std::vector<StreamServerInterceptor>& chain, std::size_t i, const Context& ctx,
                             ServerStream& stream, const RpcInfo& info, const StreamHandler& handler) {
  if (i == chain.size()) return handler(ctx);
  return chain[i](ctx, stream, info,
                  [&](const Context& next) { return RunStreamChain(chain, i + 1, next, stream, info, handler); });
}

// Runs `body` between the statistics handlers' start and end of the call.
template <typename Body>
grpc::Status Instrumented(const std::vector<std::shared_ptr<ServerStatsHandler>>& handlers,
                          grpc::ServerContext& server_context, const RpcInfo& info, Body&& body) {
  auto [ctx, end] = CallContext(server_context);
  CallEnd call_end(std::move(end));
  for (const auto& h : handlers) ctx = h->TagRPC(ctx, info);
  grpc::Status status;
  try {
    status = ToGrpcStatus(body(ctx));
  } catch (...) {
    // Nothing caught it on the way: gRPC answers the call with its own generic failure.
    const grpc::Status failed(grpc::StatusCode::UNKNOWN, "Unexpected error in RPC handling");
    for (const auto& h : handlers) h->EndRPC(ctx, info, failed);
    throw;
  }
  for (const auto& h : handlers) h->EndRPC(ctx, info, status);
  return status;
}

}  // namespace

int MaxIdleThreads() { return static_cast<int>(std::max(4u, std::thread::hardware_concurrency())); }

std::pair<Context, CancelFunc> CallContext(grpc::ServerContext& server_context) {
  Metadata metadata;
  for (const auto& [key, value] : server_context.client_metadata()) {
    metadata.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  Context ctx = WithIncomingMetadata(Context(), std::move(metadata));

  auto live = std::make_shared<CallLiveness>();
  live->server_context = &server_context;
  live->next_poll = std::chrono::steady_clock::now() + kCancelPollInterval;
  ctx = WithCancelSignal(ctx, [live] {
    std::lock_guard lock(live->mu);
    return live->Cancelled();
  });

  // The call's end cancels the outermost node, whose cancellation counts before its deadline: one
  // node serves for both when the call has a deadline.
  const auto deadline = server_context.deadline();
  auto [call_ctx, cancel] =
      deadline != std::chrono::system_clock::time_point::max() ? WithDeadline(ctx, deadline) : WithCancel(ctx);
  CancelFunc end = [live, cancel = std::move(cancel)] {
    {
      std::lock_guard lock(live->mu);
      live->server_context = nullptr;
    }
    cancel();
  };
  return {std::move(call_ctx), std::move(end)};
}

RpcServer::RpcServer(std::vector<ServerOption> options) {
  for (const auto& option : options) {
    if (option) option(config_);
  }
}

RpcServer::~RpcServer() { Stop(); }

errors::Error RpcServer::RegisterService(std::string name, std::shared_ptr<grpc::Service> service) {
  if (server_) return errors::Errorf("service {} registered after the server started", name);
  if (!service) return errors::Errorf("service {} has no implementation", name);
  if (services_.contains(name)) return errors::Errorf("service {} is already registered", name);
  services_.emplace(std::move(name), std::move(service));
  return {};
}

std::vector<std::string> RpcServer::ServiceNames() const {
  std::vector<std::string> names;
  names.reserve(services_.size());
  for (const auto& [name, service] : services_) names.push_back(name);
  return names;
}

errors::Error RpcServer::Start(const std::string& address) {
  if (server_) return errors::New("the RPC server is already running");
  grpc::ServerBuilder builder;
  if (config_.max_receive_message_size) builder.SetMaxReceiveMessageSize(*config_.max_receive_message_size);
  if (config_.max_send_message_size) builder.SetMaxSendMessageSize(*config_.max_send_message_size);
  builder.AddChannelArgument(GRPC_ARG_MAX_METADATA_SIZE, static_cast<int>(kMaxHeaderListSize));
  int bound = 0;
  builder.AddListeningPort(address, config_.credentials ? config_.credentials : grpc::InsecureServerCredentials(),
                           &bound);
  for (const auto& [name, service] : services_) builder.RegisterService(service.get());
  // gRPC's synchronous server keeps at most two idle threads: under a few concurrent callers every
  // call then starts a thread and ends one. Keeping as many idle as there are cores makes a burst
  // of calls reuse them.
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, MaxIdleThreads());
  server_ = builder.BuildAndStart();
  if (!server_ || bound == 0) {
    server_.reset();
    return errors::Errorf("failed to listen on {}", address);
  }
  return {};
}

void RpcServer::Stop() {
  if (!server_ || stopped_) return;
  stopped_ = true;
  // A deadline already passed makes gRPC cancel every call still running instead of waiting.
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
}

grpc::Status RpcServer::RunUnary(grpc::ServerContext& server_context, const RpcInfo& info,
                                 const google::protobuf::Message& request, const UnaryHandler& handler) const {
  return Instrumented(config_.stats_handlers, server_context, info, [&](const Context& ctx) {
    return RunUnaryChain(config_.unary_interceptors, 0, ctx, request, info, handler);
  });
}

grpc::Status RpcServer::RunStream(grpc::ServerContext& server_context, const RpcInfo& info, ServerStream& stream,
                                  const StreamHandler& handler) const {
  return Instrumented(config_.stats_handlers, server_context, info, [&](const Context& ctx) {
    return RunStreamChain(config_.stream_interceptors, 0, ctx, stream, info, handler);
  });
}

}  // namespace vontra::sdk::backend::grpcplugin
