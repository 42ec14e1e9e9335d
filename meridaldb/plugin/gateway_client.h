// GatewayClient: runs CQL statements on the gateway over a data source's shared connection. Cheap
// to make (one per health check or query); its calls share one gateway token, obtained by the first
// of them. Any thread may use one, and several clients may share a connection at the same time.
#pragma once

#include <google/protobuf/arena.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "meridaldb/models/query_limits.h"
#include "meridaldb/plugin/connect.h"
#include "sdk/context/context.h"
#include "sdk/errors/result.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

// One answer of the gateway, parsed onto the caller's arena.
struct GatewayAnswer {
  stargate::Response* response = nullptr;
  size_t wire_bytes = 0;  // the answer's size as it came
};

class GatewayClient {
 public:
  explicit GatewayClient(std::shared_ptr<const GatewayConnection> conn,
                         std::chrono::milliseconds time_limit = models::kQueryTimeLimit);

  // The deadline of work that starts now: the time limit from now, or the caller's deadline when
  // that is earlier.
  sdk::Clock::time_point Deadline(const sdk::Context& ctx) const;

  // Sends one query and parses the gateway's answer onto `arena`, so that dropping a large answer
  // costs nothing. The call ends at `deadline` or as soon as `ctx` is cancelled or its deadline
  // passes (the error then wraps the context's, as in "failed to execute query: context deadline
  // exceeded"). Fails with "failed to execute query: rpc error: code = ... desc = ...", or "failed
  // to execute query: the gateway's answer could not be read" for bytes that are no Response. The call is traced as a
  // child of the span in `ctx`, and so is the token request of its credentials.
  sdk::errors::Result<GatewayAnswer> ExecuteQuery(const sdk::Context& ctx, const stargate::Query& query,
                                                  sdk::Clock::time_point deadline,
                                                  google::protobuf::Arena& arena) const;
  // The same for a call on its own, ending at Deadline(ctx), its answer on the heap.
  sdk::errors::Result<stargate::Response> ExecuteQuery(const sdk::Context& ctx, const stargate::Query& query) const;

  // After the gateway rejected this client's token (TokenRejected): forgets it, so that the next
  // call obtains a new one. False when a new attempt would send the same token (a static one).
  bool RenewToken() const;

 private:
  std::shared_ptr<const GatewayConnection> conn_;
  std::shared_ptr<const TokenCredentials> credentials_;  // this client's, with its one token
  std::chrono::milliseconds time_limit_;
};

// Whether `err` is the gateway's rejection (status UNAUTHENTICATED) of the token that a call carried.
bool TokenRejected(const sdk::errors::Error& err);

}  // namespace vontra::meridaldb::plugin
