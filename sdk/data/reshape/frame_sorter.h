// FrameSorter: sorts the rows of a frame by one of its fields: texts in byte order (nulls of a
// nullable text field last), every other type by FloatAt (times by their milliseconds; values
// whose FloatAt fails go last; NaN and null numbers keep no particular place). Not synchronised;
// it changes the frame it is given.
#pragma once

#include <cstddef>
#include <vector>

#include "sdk/data/field.h"
#include "sdk/data/frame.h"

namespace vontra::sdk::data {

class FrameSorter {
 public:
  // `field` is the field to sort by, normally one of the frame's own fields (it is then swapped
  // along with the others).
  FrameSorter(Frame& frame, const Field& field) : frame_(frame), field_(field) {}

  // The frame's Rows().
  size_t Len() const { return frame_.Rows(); }
  // Row i goes before row j.
  bool Less(size_t i, size_t j) const;
  // Exchanges rows i and j in every field.
  void Swap(size_t i, size_t j);

  // The rows in their sorted order (stable, by Less): element k is the row that belongs at k. The
  // frame is left as it is.
  std::vector<size_t> Order() const;
  // Sorts the frame's rows (stable) by Less and moves every field's elements into that order.
  void Sort();

 private:
  Frame& frame_;
  const Field& field_;
};

}  // namespace vontra::sdk::data
