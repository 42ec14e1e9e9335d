#include "sdk/data/frame_sorter.h"

#include <algorithm>
#include <numeric>
#include <optional>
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
    std::vector<std::optional<double>> keys(n);
    for (size_t r = 0; r < n; ++r) {
      auto f = field_.FloatAt(r);
      if (f.ok()) keys[r] = *f;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (!keys[a]) return false;
      if (!keys[b]) return true;
      return *keys[a] < *keys[b];
    });
  }
  // order[k] is the row that belongs at k; follow each cycle of the permutation with swaps.
  std::vector<bool> done(n, false);
  for (size_t start = 0; start < n; ++start) {
    if (done[start]) continue;
    size_t k = start;
    while (true) {
      done[k] = true;
      const size_t from = order[k];
      if (from == start) break;
      Swap(k, from);
      k = from;
    }
  }
}

}  // namespace vontra::sdk::data
