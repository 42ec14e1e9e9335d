// The Arrow encoding of frames: one Arrow IPC file per frame, written by our own file writer. Pure
// functions of the frames they read; any thread may call them for frames that nobody changes
// meanwhile.
#pragma once

#include <string>
#include <vector>

#include "sdk/data/arrow/arrow_table.h"
#include "sdk/data/frame.h"
#include "sdk/errors/result.h"
#include "sdk/memory/output_buffer.h"

namespace vontra::sdk::data {

// The Arrow IPC file of the frame: its schema and, when it has rows, one record batch with all of
// them. The file's reference ID is `ref_id` (the frame's own by default). The buffer is reserved
// once at the file's size; a large file's buffer reuses the memory of one that was dropped before
// it. Fails with the errors of FrameToArrowTable; then nothing is returned.
errors::Result<memory::OutputBuffer> MarshalArrow(const Frame& frame, std::string_view ref_id);
inline errors::Result<memory::OutputBuffer> MarshalArrow(const Frame& frame) {
  return MarshalArrow(frame, frame.RefID);
}
// The same for a frame that nobody reads once it is encoded: the values of each field that the
// frame alone holds are freed as soon as its column is written, so that a large frame and its file
// are never both whole in memory. The same bytes as MarshalArrow; the frame keeps its fields and
// metadata, the freed fields with no rows.
errors::Result<memory::OutputBuffer> MarshalArrowReleasing(Frame& frame, std::string_view ref_id);
// The same into *out, whose capacity is reused (a caller that encodes many frames keeps one). On
// failure *out is left empty.
errors::Error MarshalArrowTo(const Frame& frame, std::string_view ref_id, std::string* out);
inline errors::Error MarshalArrowTo(const Frame& frame, std::string* out) {
  return MarshalArrowTo(frame, frame.RefID, out);
}
// Writes the file of a table built by FrameToArrowTable.
void WriteArrowFile(const ArrowTable& table, std::string* out);
void WriteArrowFile(const ArrowTable& table, memory::OutputBuffer* out);

// MarshalArrow of every frame, in order. The first failure ends it with that error; an absent
// frame fails with "frame can not be nil".
errors::Result<std::vector<memory::OutputBuffer>> MarshalArrow(const Frames& frames);

}  // namespace vontra::sdk::data
