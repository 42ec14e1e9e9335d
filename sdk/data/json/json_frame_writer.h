// The JSON form of frames: a document with a "schema" part (names, types, labels, config, meta)
// and a "data" part (the values column by column, with "entities" for special floats and "nanos"
// for time parts below a millisecond). Encodings are independent calls; any thread may encode a
// frame that no one is changing.
#pragma once

#include <string>

#include "sdk/data/frame.h"
#include "sdk/data/frame_fwd.h"
#include "sdk/data/json/json_writer.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

// What a frame document holds. Any other value gives the document {}.
enum FrameInclude : int {
  IncludeAll = 1,         // "schema" and "data"
  IncludeDataOnly = 2,    // "data" only
  IncludeSchemaOnly = 3,  // "schema" only
};

// The frame document, or the error that makes the frame unwritable (a frame that is not well
// formed, a NaN or infinite plain float inside meta or config). The JSON form of a frame.
// The document's "refId" is `ref_id` (left out when empty), the frame's own by default.
errors::Result<std::string> FrameToJSON(const Frame& frame, FrameInclude include, std::string_view ref_id);
inline errors::Result<std::string> FrameToJSON(const Frame& frame, FrameInclude include) {
  return FrameToJSON(frame, include, frame.RefID);
}
// The JSON form of a list of frames: [doc,doc,...], an absent frame written as null.
errors::Result<std::string> FramesToJSON(const Frames& frames);

// The same documents appended to `w`, for documents that embed frames. On error `w` holds a
// partial document that the caller discards.
errors::Error WriteFrameJSON(JsonWriter& w, const Frame& frame, FrameInclude include, std::string_view ref_id);
// WriteFrameJSON for a frame that nobody reads once it is encoded: the values of each field that
// the frame alone holds are freed as soon as the document needs them no more, so that a large frame
// and its document are never both whole in memory. The same bytes as WriteFrameJSON; the frame
// keeps its fields and metadata, the freed fields with no rows.
errors::Error WriteFrameJSONReleasing(JsonWriter& w, Frame& frame, FrameInclude include, std::string_view ref_id);
errors::Error WriteFramesJSON(JsonWriter& w, const Frames& frames);

}  // namespace vontra::sdk::data
