#include "meridaldb/plugin/gateway_client.h"

#include <grpcpp/client_context.h>

#include "sdk/backend/grpcplugin/rpc_status.h"
#include "sdk/backend/tracing/client_span.h"
#include "stargate/stargate.grpc.pb.h"

namespace vontra::meridaldb::plugin {

GatewayClient::GatewayClient(std::shared_ptr<const GatewayConnection> conn, std::chrono::milliseconds time_limit)
    : conn_(std::move(conn)), time_limit_(time_limit) {}

sdk::errors::Result<stargate::Response> GatewayClient::ExecuteQuery(const stargate::Query& query,
                                                                     const sdk::Context& call) const {
  if (!conn_ || !conn_->channel) return sdk::errors::New("failed to execute query: no connection to the gateway");
  auto traced = sdk::backend::tracing::StartClientSpan(
      call, "stargate.Stargate/ExecuteQuery",
      {{"rpc.system", std::string("grpc")}, {"rpc.service", std::string("stargate.Stargate")},
       {"rpc.method", std::string("ExecuteQuery")}});
  grpc::ClientContext ctx;
  for (const auto& [key, value] : traced.headers) ctx.AddMetadata(key, value);
  const auto deadline = std::chrono::system_clock::now() + time_limit_;
  ctx.set_deadline(deadline);
  if (conn_->credentials) ctx.set_credentials(MakeCallCredentials(conn_->credentials->ForCall(deadline, call)));
  stargate::Response response;
  grpc::Status status = stargate::Stargate::NewStub(conn_->channel)->ExecuteQuery(&ctx, query, &response);
  sdk::backend::tracing::EndRpcClientSpan(*traced.span, status);
  if (!status.ok()) return sdk::errors::Errorf("failed to execute query: {}", sdk::backend::grpcplugin::FromGrpcStatus(status));
  return response;
}

}  // namespace vontra::meridaldb::plugin
