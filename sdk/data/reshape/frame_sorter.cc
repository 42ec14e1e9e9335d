#include "sdk/data/reshape/frame_sorter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

namespace vontra::sdk::data {

bool FrameSorter::Less(size_t i, size_t j) const {
  switch (field_.Type()) {
    case FieldTypeString: {
      const auto& texts = field_.Typed<std::string>();
      return texts.View(i) < texts.View(j);
    }
    case FieldTypeNullableString: {
      if (field_.NilAt(i)) return false;
      if (field_.NilAt(j)) return true;
      const auto& texts = field_.Typed<std::string>();
      return texts.View(i) < texts.View(j);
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

namespace {

// Rows already come in a few ascending runs when a result is read one partition after another.
// Up to this many runs are merged pairwise (n log runs) rather than sorted from scratch.
constexpr size_t kMaxMergedRuns = 256;

// A stable sort of `v` by `less`, which must be a strict weak order: it finds the ascending runs
// and merges neighbours until one is left, or falls back to stable_sort when there are many.
template <class T, class Less>
void StableSortByRuns(std::vector<T>& v, Less less) {
  std::vector<size_t> bounds{0};
  for (size_t i = 1; i < v.size(); ++i) {
    if (less(v[i], v[i - 1])) bounds.push_back(i);
  }
  bounds.push_back(v.size());
  if (bounds.size() - 1 > kMaxMergedRuns) {
    std::stable_sort(v.begin(), v.end(), less);
    return;
  }
  while (bounds.size() > 2) {
    const size_t runs = bounds.size() - 1;
    std::vector<size_t> next{0};
    for (size_t k = 0; k + 2 <= runs; k += 2) {
      std::inplace_merge(v.begin() + static_cast<std::ptrdiff_t>(bounds[k]),
                         v.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]),
                         v.begin() + static_cast<std::ptrdiff_t>(bounds[k + 2]), less);
      next.push_back(bounds[k + 2]);
    }
    if (runs % 2 == 1) next.push_back(bounds.back());
    bounds = std::move(next);
  }
}

// A stable LSD radix sort of rows by the whole milliseconds of their times, in digits of this many
// bits, as many as the spread between the earliest and the latest time needs.
constexpr int kRadixBits = 11;

// The rows of `times` by their milliseconds after `lo`, which reach at most `spread`; K holds the
// spread and R the row count.
template <class K, class R>
std::vector<size_t> RadixOrder(std::span<const Time> times, int64_t lo, uint64_t spread) {
  struct Keyed {
    K key;
    R row;
  };
  const size_t n = times.size();
  std::vector<Keyed> a(n);
  for (size_t r = 0; r < n; ++r) {
    a[r] = Keyed{static_cast<K>(static_cast<uint64_t>(times[r].UnixMilliTrunc()) - static_cast<uint64_t>(lo)),
                 static_cast<R>(r)};
  }
  std::vector<Keyed> b(n);
  constexpr K kMask = (K{1} << kRadixBits) - 1;
  for (int shift = 0; shift < 64 && (spread >> shift) != 0; shift += kRadixBits) {
    std::vector<size_t> at(size_t{1} << kRadixBits, 0);
    for (const Keyed& e : a) ++at[(e.key >> shift) & kMask];
    // A digit that all rows share leaves their order as it is.
    if (std::find(at.begin(), at.end(), n) != at.end()) continue;
    size_t sum = 0;
    for (size_t& c : at) sum += std::exchange(c, sum);
    for (const Keyed& e : a) b[at[(e.key >> shift) & kMask]++] = e;
    a.swap(b);
  }
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = a[k].row;
  return order;
}

std::vector<size_t> OrderByMillis(std::span<const Time> times) {
  int64_t lo = std::numeric_limits<int64_t>::max();
  int64_t hi = std::numeric_limits<int64_t>::min();
  for (const Time& t : times) {
    lo = std::min(lo, t.UnixMilliTrunc());
    hi = std::max(hi, t.UnixMilliTrunc());
  }
  if (times.empty()) return {};
  const uint64_t spread = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  // Half the memory to move when keys and row numbers fit 32 bits, as they mostly do.
  constexpr uint64_t k32 = std::numeric_limits<uint32_t>::max();
  if (spread <= k32 && times.size() <= k32) return RadixOrder<uint32_t, uint32_t>(times, lo, spread);
  return RadixOrder<uint64_t, size_t>(times, lo, spread);
}

}  // namespace

std::vector<size_t> FrameSorter::Order() const {
  const size_t n = Len();
  const auto* times = AsTyped<Time>(field_.vector());
  // Times without nulls order as their milliseconds do, which a radix sort puts in place directly.
  if (times && times->Len() == n) {
    const uint8_t* valid = field_.Validity();
    if (!valid || std::all_of(valid, valid + n, [](uint8_t v) { return v != 0; }))
      return OrderByMillis(times->values());
  }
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
    if (times) {
      // The whole milliseconds of FloatAt, read straight from the column.
      for (size_t r = 0; r < n; ++r) {
        entries[r] =
            Entry{times->Valid(r) ? static_cast<double>(times->values()[r].UnixMilliTrunc()) : NullFloat(), r, true};
      }
    } else {
      for (size_t r = 0; r < n; ++r) {
        auto f = field_.FloatAt(r);
        entries[r] = Entry{f.ok() ? *f : 0.0, r, f.ok()};
      }
    }
    const auto less = [](const Entry& a, const Entry& b) {
      if (!a.ok) return false;
      if (!b.ok) return true;
      return a.key < b.key;
    };
    // Without failures or NaN the order is strict and weak, so any stable sort gives the same rows.
    const bool strict =
        std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.ok && !std::isnan(e.key); });
    if (strict) {
      StableSortByRuns(entries, less);
    } else {
      std::stable_sort(entries.begin(), entries.end(), less);
    }
    for (size_t k = 0; k < n; ++k) order[k] = entries[k].row;
  }
  return order;
}

void FrameSorter::Sort() {
  const size_t n = Len();
  const std::vector<size_t> order = Order();
  bool moved = false;
  for (size_t k = 0; k < n && !moved; ++k) moved = order[k] != k;
  if (!moved) return;
  // order[k] is the row that belongs at k; each column is gathered once in that order (the result
  // of the swaps that would move every row into place).
  for (auto& f : frame_.Fields) {
    if (f && f->HasVector() && f->Len() == n) f->vector()->Reorder(order);
  }
}

}  // namespace vontra::sdk::data
