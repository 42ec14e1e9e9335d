// Reading the "schema" member of a frame document: the frame's name, reference ID and meta, and
// one empty field per schema field with its type, name, labels and config. Internal to the frame
// readers.
#pragma once

#include <simdjson.h>

#include "sdk/data/frame.h"
#include "sdk/data/json/json_ondemand.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::data {

errors::Error ReadFrameSchema(JsonReadContext& ctx, simdjson::ondemand::value v, Frame& frame);

}  // namespace vontra::sdk::data
