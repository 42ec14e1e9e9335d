// The text a person reads for a data-query answer: per reference ID the status, error and error
// source, then each frame, decoded from its JSON form and drawn with the frame's StringTable;
// frames in Arrow form are verified and drawn in the same layout from the file itself. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "pluginv2/backend.pb.h"
#include "sdk/data/frame_fwd.h"
#include "sdk/errors/result.h"

namespace vontra::tools::host_simulator {

struct FrameTextOptions {
  std::int64_t max_fields = 10;  // as StringTable: -1 unlimited
  std::int64_t row_limit = 12;
};

// The frames of a response whose format is JSON; an error for Arrow responses and for a frame
// that does not read back.
sdk::errors::Result<sdk::data::Frames> DecodeJsonFrames(const pluginv2::DataResponse& response);

// The answer to one query, filed under `ref_id`.
std::string DataResponseText(const std::string& ref_id, const pluginv2::DataResponse& response,
                             const FrameTextOptions& options = {});
// Every answer, in reference-ID order.
std::string QueryDataResponseText(const pluginv2::QueryDataResponse& response, const FrameTextOptions& options = {});
// Every answer as counts only: its status and error, and per frame its rows and the gateway pages
// of `page_size` rows (the data source's pageSize) that they took.
std::string QueryDataCountsText(const pluginv2::QueryDataResponse& response, std::int64_t page_size);

}  // namespace vontra::tools::host_simulator
