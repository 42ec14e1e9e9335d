// FieldRelease: lets an encoder free a frame's columns one by one as it writes them, so that a
// large frame and its encoding are never both whole in memory. Only the fields that the frame
// alone holds are freed (one that another frame shares is left as it is); a freed field keeps its
// name, labels, config and type, with no rows. Made before anything else takes hold of the fields,
// on the encoding's thread, for a frame that nobody reads once it is encoded.
#pragma once

#include <cstddef>
#include <vector>

#include "sdk/data/frame.h"

namespace vontra::sdk::data {

class FieldRelease {
 public:
  explicit FieldRelease(Frame& frame);

  // Frees the values of field `index` once nothing more of it is to be written.
  void Release(size_t index);

 private:
  Frame& frame_;
  std::vector<bool> own_;  // by field: the frame's alone
};

}  // namespace vontra::sdk::data
