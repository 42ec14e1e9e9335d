// Names of the frame types for headers that only pass frames along (request and response records).
#pragma once

#include <memory>
#include <vector>

namespace vontra::sdk::data {

class Frame;
// An ordered list of frames; a frame belongs to the call that built it and is shared, never copied.
using Frames = std::vector<std::shared_ptr<Frame>>;

}  // namespace vontra::sdk::data
