// Conversion of the data, resource and stream calls' wire messages into records, and of a data
// query's response back into its wire form. Pure functions; any thread may call them.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include "pluginv2/backend.pb.h"
#include "sdk/backend/records/query_data.h"
#include "sdk/backend/records/resource.h"
#include "sdk/backend/records/stream.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend {

// Fail with RPC code 2 when the plugin context or a query's time range is missing.
errors::Result<QueryDataRequest> QueryDataRequestFromProto(const pluginv2::QueryDataRequest& req);
errors::Result<QueryChunkedDataRequest> QueryChunkedDataRequestFromProto(const pluginv2::QueryChunkedDataRequest& req);
errors::Result<CallResourceRequest> CallResourceRequestFromProto(const pluginv2::CallResourceRequest& req);
errors::Result<SubscribeStreamRequest> SubscribeStreamRequestFromProto(const pluginv2::SubscribeStreamRequest& req);
errors::Result<PublishStreamRequest> PublishStreamRequestFromProto(const pluginv2::PublishStreamRequest& req);
errors::Result<RunStreamRequest> RunStreamRequestFromProto(const pluginv2::RunStreamRequest& req);

// The most bytes of encoded frames one QueryData response carries, well inside what gRPC can
// serialise (2 GiB).
inline constexpr size_t kMaxQueryDataResponseBytes = size_t{1} << 30;

// The serialised pluginv2.QueryDataResponse: every response in map order, its frames encoded in
// `format` (an empty frame reference ID becomes the response's key, in the frame itself), with its
// error text, effective status and error source. Each encoded frame becomes a slice of the buffer
// as it was written, so that its bytes exist once on their way to the host. A response whose
// frames would take the whole past `max_bytes` carries an error of source "plugin" instead of its
// frames. Fails whole with "frame can not be nil", "unsupported data frame format" or an encoding
// error. The response is taken: a frame that nothing else holds is freed column by column as it is
// encoded, and whole once encoded, so that the frames and their bytes are not both whole at once.
errors::Error QueryDataResponseToWire(QueryDataResponse&& resp, DataFrameFormat format, grpc::ByteBuffer* out,
                                      size_t max_bytes = kMaxQueryDataResponseBytes);

}  // namespace vontra::sdk::backend
