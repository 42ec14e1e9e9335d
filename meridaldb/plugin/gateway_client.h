// GatewayClient: runs CQL statements on the gateway over a data source's shared connection. Cheap
// to make (one per health check or query); any thread may use one, and several clients may share a
// connection at the same time.
#pragma once


#include <chrono>
#include <memory>

#include "meridaldb/plugin/connect.h"
#include "sdk/context/context.h"
#include "sdk/errors/result.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

class GatewayClient {
 public:
  static constexpr std::chrono::seconds kCallTimeLimit{10};

  explicit GatewayClient(std::shared_ptr<const GatewayConnection> conn,
                         std::chrono::milliseconds time_limit = kCallTimeLimit);

  // Sends one query and returns the gateway's response. The call has its own deadline, the time
  // limit from now, and does not follow the host's cancellation of the request. Fails with
  // "failed to execute query: rpc error: code = ... desc = ...". The call is traced as a child of
  // the span in `call`, and so is the token request of its credentials.
  sdk::errors::Result<stargate::Response> ExecuteQuery(const stargate::Query& query,
                                                       const sdk::Context& call = sdk::Context()) const;

 private:
  std::shared_ptr<const GatewayConnection> conn_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace vontra::meridaldb::plugin
