// The Arrow encoding of frames: one Arrow IPC file per frame, written by our own file writer into
// one buffer reserved up front at its final size. Pure functions of the frames they read; any
// thread may call them for frames that nobody changes meanwhile.
#pragma once

#include <string>
#include <vector>

#include "sdk/data/arrow_table.h"
#include "sdk/data/frame.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

// The Arrow IPC file of the frame: its schema and, when it has rows, one record batch with all of
// them. Fails with the errors of FrameToArrowTable; then nothing is returned.
errors::Result<std::string> MarshalArrow(const Frame& frame);
// The same into *out, whose capacity is reused (a caller that encodes many frames keeps one). On
// failure *out is left empty. The file's reference ID is `ref_id` (the frame's own by default).
errors::Error MarshalArrowTo(const Frame& frame, std::string_view ref_id, std::string* out);
inline errors::Error MarshalArrowTo(const Frame& frame, std::string* out) {
  return MarshalArrowTo(frame, frame.RefID, out);
}
// Writes the file of a table built by FrameToArrowTable.
void WriteArrowFile(const ArrowTable& table, std::string* out);

// MarshalArrow of every frame, in order. The first failure ends it with that error; an absent
// frame fails with "frame can not be nil".
errors::Result<std::vector<std::string>> MarshalArrow(const Frames& frames);

}  // namespace vontra::sdk::data
