/*
 * Ownership is settled once, from the reference counts at construction; each release swaps in an
 * empty vector and clears the flag, so repeats do nothing.
 */
#include "sdk/data/field_release.h"

namespace vontra::sdk::data {

FieldRelease::FieldRelease(Frame& frame) : frame_(frame) {
  own_.reserve(frame.Fields.size());
  for (const auto& f : frame.Fields) own_.push_back(f && f.use_count() == 1 && f->HasVector());
}

void FieldRelease::Release(size_t index) {
  if (index >= own_.size() || !own_[index]) return;
  Field& f = *frame_.Fields[index];
  f.SetVector(f.vector()->NewEmpty(0));
  own_[index] = false;
}

}  // namespace vontra::sdk::data
