#include "meridaldb/plugin/gateway_client.h"

#include <grpcpp/client_context.h>

#include "sdk/backend/grpcplugin/rpc_status.h"
#include "stargate/stargate.grpc.pb.h"

namespace vontra::meridaldb::plugin {

GatewayClient::GatewayClient(std::shared_ptr<const GatewayConnection> conn, std::chrono::milliseconds time_limit)
    : conn_(std::move(conn)), time_limit_(time_limit) {}

sdk::errors::Result<stargate::Response> GatewayClient::ExecuteQuery(const stargate::Query& query) const {
  if (!conn_ || !conn_->channel) return sdk::errors::New("failed to execute query: no connection to the gateway");
  grpc::ClientContext ctx;
  const auto deadline = std::chrono::system_clock::now() + time_limit_;
  ctx.set_deadline(deadline);
  if (conn_->credentials) ctx.set_credentials(MakeCallCredentials(conn_->credentials->ForCall(deadline)));
  stargate::Response response;
  grpc::Status status = stargate::Stargate::NewStub(conn_->channel)->ExecuteQuery(&ctx, query, &response);
  if (!status.ok()) return sdk::errors::Errorf("failed to execute query: {}", sdk::backend::grpcplugin::FromGrpcStatus(status));
  return response;
}

}  // namespace vontra::meridaldb::plugin
