// RpcServer: the plugin's gRPC server before and while it serves, with the options it was made
// with (message-size limits, transport credentials, statistics handlers and interceptor chains).
// Services are registered and the server started from one thread; once started, the call path
// (RunUnary, RunStream) is entered concurrently from gRPC's threads.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/sync_stream.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/context/context.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::backend::grpcplugin {

// What an interceptor or a statistics handler learns about the call it sees.
struct RpcInfo {
  std::string_view full_method;  // "/pluginv2.Data/QueryData"
  bool client_stream = false;
  bool server_stream = false;
};

using UnaryHandler = std::function<errors::Error(const Context& ctx)>;
// Runs around one unary call; calls `handler` to go on (or answers itself). Outermost first.
using UnaryServerInterceptor = std::function<errors::Error(const Context& ctx, const google::protobuf::Message& request,
                                                           const RpcInfo& info, const UnaryHandler& handler)>;

// What a stream interceptor sees of a streaming call: it may watch the messages go by.
class ServerStream {
 public:
  virtual ~ServerStream() = default;
  // `observer` runs after every message the handler sends.
  virtual void OnMessageSent(std::function<void()> observer) = 0;
  // `observer` runs after every message read from the client.
  virtual void OnMessageReceived(std::function<void()> observer) = 0;
};

using StreamHandler = std::function<errors::Error(const Context& ctx)>;
using StreamServerInterceptor = std::function<errors::Error(const Context& ctx, ServerStream& stream,
                                                            const RpcInfo& info, const StreamHandler& handler)>;

// Sees every call from outside the interceptors, as a tracing instrumentation does.
class ServerStatsHandler {
 public:
  virtual ~ServerStatsHandler() = default;
  // At the start of a call; the returned context is the one the call runs with.
  virtual Context TagRPC(const Context& ctx, const RpcInfo& info) = 0;
  // Once the call has its result.
  virtual void EndRPC(const Context& ctx, const RpcInfo& info, const grpc::Status& status) = 0;
};

// The most request metadata a call may carry, in bytes, as the server announces it to clients
// (HTTP/2's header list size). Hosts forward long headers; a call past it fails on its own.
inline constexpr std::size_t kMaxHeaderListSize = 256 * 1024;

struct ServerConfig {
  std::optional<int> max_receive_message_size;
  std::optional<int> max_send_message_size;
  std::shared_ptr<grpc::ServerCredentials> credentials;  // null: plaintext
  std::vector<std::shared_ptr<ServerStatsHandler>> stats_handlers;
  std::vector<UnaryServerInterceptor> unary_interceptors;
  std::vector<StreamServerInterceptor> stream_interceptors;
};

// One setting of a new server; options apply in order.
using ServerOption = std::function<void(ServerConfig&)>;

ServerOption MaxRecvMsgSize(int bytes);
ServerOption MaxSendMsgSize(int bytes);
ServerOption Creds(std::shared_ptr<grpc::ServerCredentials> credentials);
ServerOption StatsHandler(std::shared_ptr<ServerStatsHandler> handler);
// Appends to the chain; the first interceptor of all chained ones is the outermost.
ServerOption ChainUnaryInterceptor(std::vector<UnaryServerInterceptor> interceptors);
ServerOption ChainStreamInterceptor(std::vector<StreamServerInterceptor> interceptors);

// The threads a server keeps waiting for calls once a burst of calls is over: the number of cores,
// at least four. Each may hold an event descriptor or two of gRPC's for as long as it lives.
int MaxIdleThreads();

// The call context of a served call: its incoming metadata, its deadline, and cancellation when
// the client goes away (seen within a few milliseconds) or the server stops.
std::pair<Context, CancelFunc> CallContext(grpc::ServerContext& server_context);

class RpcServer {
 public:
  explicit RpcServer(std::vector<ServerOption> options);
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;
  ~RpcServer();

  const ServerConfig& config() const { return config_; }

  // Before Start: serve `service` under its full gRPC name ("pluginv2.Data"). A name given twice
  // fails with "service %s is already registered".
  errors::Error RegisterService(std::string name, std::shared_ptr<grpc::Service> service);
  bool HasService(std::string_view name) const { return services_.contains(std::string(name)); }
  std::vector<std::string> ServiceNames() const;

  // Binds `address` ("unix:/path") with the configured credentials and starts serving.
  errors::Error Start(const std::string& address);
  // The running server; null before Start.
  grpc::Server* server() const { return server_.get(); }
  // Stops at once: calls still running are cancelled. Returns once every call has finished.
  void Stop();

  // The call path of the services registered here: the call context, the statistics handlers and
  // the interceptor chain around `handler`.
  grpc::Status RunUnary(grpc::ServerContext& server_context, const RpcInfo& info,
                        const google::protobuf::Message& request, const UnaryHandler& handler) const;
  // As RunUnary for a streaming call; `stream` lets interceptors watch its messages.
  grpc::Status RunStream(grpc::ServerContext& server_context, const RpcInfo& info, ServerStream& stream,
                         const StreamHandler& handler) const;

 private:
  ServerConfig config_;
  std::map<std::string, std::shared_ptr<grpc::Service>, std::less<>> services_;
  std::unique_ptr<grpc::Server> server_;
  bool stopped_ = false;
};

// Makes a new server from options: the seam through which the plugin sets the server up.
using ServerFactory = std::function<std::unique_ptr<RpcServer>(std::vector<ServerOption> options)>;

// The ServerStream of one streaming call: it keeps the interceptors' observers and runs them as
// the call's messages go by.
class ObservedStream final : public ServerStream {
 public:
  void OnMessageSent(std::function<void()> observer) override { sent_.push_back(std::move(observer)); }
  void OnMessageReceived(std::function<void()> observer) override { received_.push_back(std::move(observer)); }
  void MessageSent() const {
    for (const auto& f : sent_) f();
  }
  void MessageReceived() const {
    for (const auto& f : received_) f();
  }

 private:
  std::vector<std::function<void()>> sent_;
  std::vector<std::function<void()>> received_;
};

// Wraps the writer of a server-streaming call so that every successful write is observed.
template <typename T>
class ObservedWriter final : public grpc::ServerWriterInterface<T> {
 public:
  ObservedWriter(grpc::ServerWriterInterface<T>* inner, const ObservedStream& stream)
      : inner_(inner), stream_(stream) {}
  void SendInitialMetadata() override { inner_->SendInitialMetadata(); }
  bool Write(const T& msg, grpc::WriteOptions options) override {
    bool ok = inner_->Write(msg, options);
    if (ok) stream_.MessageSent();
    return ok;
  }
  using grpc::internal::WriterInterface<T>::Write;

 private:
  grpc::ServerWriterInterface<T>* inner_;
  const ObservedStream& stream_;
};

}  // namespace vontra::sdk::backend::grpcplugin
