// MultiplexedServer: serving the plugin over one multiplexed connection. The host connects once
// to the plugin's socket and opens every gRPC connection as a stream of a yamux session on it;
// each stream is joined to a socket pair whose other end the RPC server serves as a connection.
// Listen, Serve and Close are called from the serving thread; the session, the accepting and the
// bridges run on threads owned here.
#pragma once

#include <grpcpp/server.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/backend/grpcplugin/stream_bridge.h"
#include "sdk/backend/grpcplugin/tls_termination.h"
#include "sdk/backend/grpcplugin/yamux/session.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend::grpcplugin {

class MultiplexedServer {
 public:
  // Binds a Unix socket at `path` and listens for the host.
  static errors::Result<std::unique_ptr<MultiplexedServer>> Listen(const std::string& path);
  ~MultiplexedServer();
  MultiplexedServer(const MultiplexedServer&) = delete;
  MultiplexedServer& operator=(const MultiplexedServer&) = delete;

  // Accepts the host's connection and serves its session with `server`, terminating TLS with
  // `tls` when it is set. `ended` runs once the session is over (the host closed it, it broke, or
  // Close ended it), on the accepting thread.
  void Serve(grpc::Server& server, std::shared_ptr<const TlsTermination> tls, std::function<void()> ended);
  // Ends the session and every stream and joins every thread; the socket file stays.
  void Close();

 private:
  explicit MultiplexedServer(int listener) : listener_(listener) {}
  void Run(grpc::Server& server, const std::shared_ptr<const TlsTermination>& tls, const std::function<void()>& ended);

  std::mutex mu_;
  int listener_;  // -1 once the host's connection was taken or Close ran
  bool closed_ = false;
  std::unique_ptr<yamux::Session> session_;
  std::thread thread_;
  std::vector<std::unique_ptr<StreamBridge>> bridges_;  // the accepting thread's, then Close's
};

}  // namespace vontra::sdk::backend::grpcplugin
