/*
 * Start makes the TLS files, loads the keyspace into a new engine and only then starts the server
 * over it, handing back the first error it meets. DataSource describes the started gateway to the
 * host simulator.
 */
#include "tests/support/sample_gateway.h"

#include "tools/demo_gateway/cql_engine.h"
#include "tools/demo_gateway/sample_keyspace.h"

namespace vontra::test_support {

namespace dg = tools::demo_gateway;

sdk::errors::Result<std::unique_ptr<SampleGateway>> SampleGateway::Start(std::string token) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<SampleGateway> gateway(new SampleGateway());
  auto tls = dg::GenerateTlsFiles(gateway->dir_.path());
  if (!tls.ok()) return tls.error();
  gateway->tls_ = *tls;
  gateway->token_ = std::move(token);
  auto engine = std::make_shared<dg::CqlEngine>();
  if (auto err = dg::LoadSampleKeyspace(*engine)) return err;
  dg::GatewayServer::Options options;
  options.tls = *tls;
  options.token = gateway->token_;
  auto server = dg::GatewayServer::Start(engine, std::move(options));
  if (!server.ok()) return server.error();
  gateway->server_ = std::move(*server);
  return gateway;
}

tools::host_simulator::DataSourceConfig SampleGateway::DataSource(std::int64_t id, std::string uid) const {
  tools::host_simulator::DataSourceConfig ds;
  ds.id = id;
  ds.uid = std::move(uid);
  // Plain concatenation will do, since host:port needs no JSON escaping; the token travels in the
  // secrets.
  ds.json_data = "{\"uri\":\"" + target() + "\",\"authKind\":0}";
  ds.secrets = {{"token", token_}};
  return ds;
}

}  // namespace vontra::test_support
