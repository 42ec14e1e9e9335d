#include "sdk/data/frame_sorter.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace vontra::sdk::data {

bool FrameSorter::Less(size_t i, size_t j) const {
  switch (field_.Type()) {
    case FieldTypeString: {
      const auto values = field_.Values<std::string>();
      return values[i] < values[j];
    }
    case FieldTypeNullableString: {
      if (field_.NilAt(i)) return false;
      if (field_.NilAt(j)) return true;
      const auto values = field_.Values<std::string>();
      return values[i] < values[j];
    }
    default: {
      auto fi = field_.FloatAt(i);
      if (!fi.ok()) return false;
      auto fj = field_.FloatAt(j);
      if (!fj.ok()) return true;
      return *fi < *fj;
    }
  }
}

void FrameSorter::Swap(size_t i, size_t j) {
  for (auto& f : frame_.Fields) {
    if (f && f->HasVector()) f->vector()->Swap(i, j);
  }
}

void FrameSorter::Sort() {
  const size_t n = Len();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Each row's key once, so that texts are not parsed again per comparison. The comparisons are
  // those of Less. A stable merge sort stays in bounds even though NaN keys do not order strictly.
  const FieldType t = field_.Type();
  if (t == FieldTypeString || t == FieldTypeNullableString) {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Less(a, b); });
  } else {
    // Keys next to their rows, so that the sort walks one contiguous array.
    struct Entry {
      double key;
      size_t row;
      bool ok;
    };
    std::vector<Entry> entries(n);
    for (size_t r = 0; r < n; ++r) {
      auto f = field_.FloatAt(r);
      entries[r] = Entry{f.ok() ? *f : 0.0, r, f.ok()};
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (!a.ok) return false;
      if (!b.ok) return true;
      return a.key < b.key;
    });
    for (size_t k = 0; k < n; ++k) order[k] = entries[k].row;
  }
  // order[k] is the row that belongs at k; each column is gathered once in that order (the result
  // of the swaps that would move every row into place).
  for (auto& f : frame_.Fields) {
    if (f && f->HasVector() && f->Len() == n) f->vector()->Reorder(order);
  }
}

}  // namespace vontra::sdk::data
