// Reading the JSON form of frames (the documents of json_frame_writer.h) back into frames. A
// FrameJSONReader keeps its parser and input buffer between documents; it belongs to one thread at
// a time. The free functions use one reader per thread. A document in a string with
// kJsonReadPadding bytes of spare capacity (as FrameToJSON's are) is read without a copy.
#pragma once

#include <memory>
#include <string_view>

#include "sdk/data/frame.h"
#include "sdk/data/frame_fwd.h"
#include "sdk/data/json/json_source.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

class JsonInput;

class FrameJSONReader {
 public:
  FrameJSONReader();
  ~FrameJSONReader();
  FrameJSONReader(const FrameJSONReader&) = delete;
  FrameJSONReader& operator=(const FrameJSONReader&) = delete;

  // Reads a frame document into `frame` (schema fields are appended, value arrays replace the
  // vectors of the fields they belong to). A failed read leaves `frame` partly filled.
  errors::Error ReadFrame(JsonSource json, Frame& frame);
  // Reads a JSON array of frame documents; null elements give absent frames.
  errors::Result<Frames> ReadFrames(JsonSource json);

 private:
  std::unique_ptr<JsonInput> input_;
};

// The frame of a frame document.
errors::Result<std::shared_ptr<Frame>> FrameFromJSON(JsonSource json);
// Reads a frame document into `frame` (the reading side of the frame's JSON form).
errors::Error UnmarshalFrameJSON(JsonSource json, Frame& frame);
// The frames of a list document.
errors::Result<Frames> FramesFromJSON(JsonSource json);

}  // namespace vontra::sdk::data
