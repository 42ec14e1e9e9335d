// Paging: runs one statement on the gateway page after page, following the gateway's paging state
// until the result is complete, and converts each page into the query's frame as it arrives, so
// that no second copy of the whole result is held. The row cap, the byte cap and the query's one
// deadline may cut the result: the frame then keeps what came, with a notice that says so. All pages
// carry one gateway token; one that the gateway rejects is renewed once. Runs on the calling query's
// thread.
#pragma once

#include <string>

#include "meridaldb/models/query_limits.h"
#include "meridaldb/plugin/framer.h"
#include "meridaldb/plugin/gateway_client.h"
#include "sdk/context/context.h"
#include "sdk/errors/error.h"

namespace vontra::meridaldb::plugin {

// Fetches every page of `cql` into `builder`. A failed page fails the query with the gateway's
// error even when pages came before it, as does the caller's cancellation; a frame over its budget
// fails it with an error of source "plugin". A cut result is no failure. The deadline cuts whatever
// step it meets, the token request included; before any row came it fails the query as a gateway
// call past its deadline does.
sdk::errors::Error FetchAllPages(const sdk::Context& ctx, const GatewayClient& client, const std::string& cql,
                                 const models::QueryLimits& limits, FrameBuilder& builder);

}  // namespace vontra::meridaldb::plugin
