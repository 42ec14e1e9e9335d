// GatewayServer: the demo gateway's gRPC server. It serves the gateway's query service on a TCP
// address, in plain text or TLS, over a CqlEngine, and can require a token in the
// x-cassandra-token header of every call: a fixed one, or one issued by the token service. It
// remembers what each call carried so that tests can look. All methods may be called from any
// thread while it serves.
#pragma once

#include <grpcpp/server.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/errors/result.h"
#include "stargate/stargate.grpc.pb.h"
#include "tools/demo_gateway/cql_engine.h"
#include "tools/demo_gateway/tls_files.h"
#include "tools/demo_gateway/token_store.h"

namespace vontra::tools::demo_gateway {

inline constexpr char kTokenHeader[] = "x-cassandra-token";

// What one call carried.
struct CallRecord {
  std::string method;  // "ExecuteQuery" or "ExecuteBatch"
  std::string cql;     // the statement (the first one of a batch)
  bool has_token = false;
  std::string token;
  std::string traceparent;  // the caller's W3C trace context, when sent
};

class GatewayServer {
 public:
  struct Options {
    std::string address = "127.0.0.1:0";  // port 0 picks a free port
    std::optional<TlsFiles> tls;          // plain text when absent
    // A call must carry this token, or one issued by `tokens`, when either is set.
    std::optional<std::string> token;
    std::shared_ptr<TokenStore> tokens;
  };

  ~GatewayServer();

  static sdk::errors::Result<std::unique_ptr<GatewayServer>> Start(std::shared_ptr<CqlEngine> engine, Options options);

  int port() const { return port_; }
  // host:port of the listening socket ("localhost:<port>" for TLS so that the host name matches).
  std::string target() const;

  // Every call waits this long before it is answered (cut short when the caller gives up).
  void SetDelay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }
  // Once `answered` more queries have been answered, every later one fails with code 14
  // (Unavailable) "injected failure"; a negative count turns that off.
  void FailAfter(int answered) { fail_after_ = answered; }
  std::vector<CallRecord> Calls() const;
  void ClearCalls();
  // The bytes of the query answers sent since the start or the last ClearCalls.
  long long AnsweredBytes() const { return answered_bytes_.load(); }
  // The statements of the calls still being answered, in the order they came.
  std::vector<std::string> Running() const;

  // Stops serving; calls still running are cancelled. Called by the destructor too.
  void Shutdown();

 private:
  class Service;
  GatewayServer() = default;

  std::shared_ptr<CqlEngine> engine_;
  Options options_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  std::atomic<long long> delay_ms_{0};
  std::atomic<int> fail_after_{-1};
  std::atomic<long long> answered_bytes_{0};

  mutable std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<CallRecord> calls_;
  std::map<long long, std::string> running_;  // by arrival
  long long next_call_ = 0;
};

}  // namespace vontra::tools::demo_gateway
