// Reading the "data" member of a frame document into the fields its schema made: the values
// column by column straight into typed vectors (the first column by the generic rule that decides
// the row count), then the side channels for special floats and for time below a millisecond.
// Internal to the frame readers.
#pragma once

#include <simdjson.h>

#include "sdk/data/frame.h"
#include "sdk/data/json/json_ondemand.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::data {

errors::Error ReadFrameData(JsonReadContext& ctx, simdjson::ondemand::value v, Frame& frame);

}  // namespace vontra::sdk::data
