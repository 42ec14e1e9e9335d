// Reading the JSON form of frames (the documents of json_frame_writer.h) back into frames. A
// FrameJSONReader keeps its parser and input buffer between documents; it belongs to one thread at
// a time. The free functions use one reader per thread.
#pragma once

#include <memory>
#include <string_view>

#include "sdk/data/frame.h"
#include "sdk/data/frame_fwd.h"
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
  errors::Error ReadFrame(std::string_view json, Frame& frame);
  // Reads a JSON array of frame documents; null elements give absent frames.
  errors::Result<Frames> ReadFrames(std::string_view json);

 private:
  std::unique_ptr<JsonInput> input_;
};

// The frame of a frame document.
errors::Result<std::shared_ptr<Frame>> FrameFromJSON(std::string_view json);
// Reads a frame document into `frame` (the reading side of the frame's JSON form).
errors::Error UnmarshalFrameJSON(std::string_view json, Frame& frame);
// The frames of a list document.
errors::Result<Frames> FramesFromJSON(std::string_view json);

}  // namespace vontra::sdk::data
