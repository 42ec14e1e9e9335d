// TokenServer: the demo gateway's token service. It answers POST /v1/auth with a JSON body
// {"username": ..., "password": ...}: 201 and {"authToken": "<new token>"} for the configured user,
// 401 and {"description": ...} otherwise. HTTP or HTTPS on a loopback port; it serves on its own
// thread, joined by Shutdown. Any thread may call its methods while it serves.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sdk/errors/result.h"
#include "tools/demo_gateway/tls_files.h"
#include "tools/demo_gateway/token_store.h"

namespace httplib {
class Server;
}

namespace vontra::tools::demo_gateway {

class TokenServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0 picks a free port
    std::optional<TlsFiles> tls;
    std::string user;
    std::string password;
    std::shared_ptr<TokenStore> tokens;
  };

  ~TokenServer();

  static sdk::errors::Result<std::unique_ptr<TokenServer>> Start(Options options);

  int port() const { return port_; }
  // host:port as a data source's "authEndpoint" names it ("localhost:<port>" for HTTPS).
  std::string endpoint() const;

  // Every request waits this long before it is answered.
  void SetDelay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }
  // Requests answered so far, and the body of the last one.
  int RequestCount() const { return requests_.load(); }
  std::string LastBody() const;
  std::string LastContentType() const;

  void Shutdown();

 private:
  TokenServer() = default;

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<long long> delay_ms_{0};
  std::atomic<int> requests_{0};

  mutable std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::string last_body_;
  std::string last_content_type_;
};

}  // namespace vontra::tools::demo_gateway
