// SampleGateway: the demo gateway as the end-to-end tests meet it: over TLS with certificates of
// its own in a temporary directory, the sample keyspace loaded, and a fixed token required on
// every call. A plugin reaches it when started with TrustVariable() in its environment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "sdk/errors/result.h"
#include "tests/support/temp_dir.h"
#include "tools/demo_gateway/gateway_server.h"
#include "tools/demo_gateway/tls_files.h"
#include "tools/host_simulator/requests.h"

namespace vontra::test_support {

class SampleGateway {
 public:
  static sdk::errors::Result<std::unique_ptr<SampleGateway>> Start(std::string token);
  SampleGateway(const SampleGateway&) = delete;
  SampleGateway& operator=(const SampleGateway&) = delete;

  // host:port of the gateway.
  std::string target() const { return server_->target(); }
  const std::string& token() const { return token_; }
  // The PEM file of the authority that signed the gateway's certificate.
  const std::string& ca_cert() const { return tls_.ca_cert; }
  // A directory that lives as long as the gateway, for the test's own files too.
  const std::string& dir() const { return dir_.path(); }
  tools::demo_gateway::GatewayServer& server() { return *server_; }
  // A data source of this type that reaches the gateway with its token (authKind 0).
  tools::host_simulator::DataSourceConfig DataSource(std::int64_t id, std::string uid) const;
  // The variable that makes the plugin's gRPC client trust the gateway.
  std::pair<std::string, std::string> TrustVariable() const {
    return {"GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", tls_.ca_cert};
  }

 private:
  SampleGateway() : dir_("vontra-gw-") {}

  TempDir dir_;
  tools::demo_gateway::TlsFiles tls_;
  std::string token_;
  std::unique_ptr<tools::demo_gateway::GatewayServer> server_;
};

}  // namespace vontra::test_support
