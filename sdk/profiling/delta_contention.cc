/*
 * Turns cumulative contention totals into the growth since the previous call. Diff first adds the
 * records up per stack in the map's entries, then compares each sum with the one the entry
 * remembers and stores the new sum as the next baseline.
 */
#include "sdk/profiling/delta_contention.h"

#include <algorithm>

namespace vontra::sdk::profiling {
namespace {
constexpr int kCount = 0;
constexpr int kTime = 1;  // cycles while accumulated, nanoseconds once reported
}  // namespace

std::vector<ContentionDeltaSample> DeltaContention::Diff(std::vector<ContentionRecord> records,
                                                         int64_t cycles_per_second) {
  // Longest waits first; the samples come out in this order.
  std::stable_sort(records.begin(), records.end(),
                   [](const ContentionRecord& a, const ContentionRecord& b) { return a.cycles > b.cycles; });
  std::vector<ProfileMapEntry*> entries;
  entries.reserve(records.size());
  for (const ContentionRecord& r : records) {
    ProfileMapEntry& e = map_.Lookup(r.stack, 0);
    e.accumulated[kCount] += r.count;
    e.accumulated[kTime] += r.cycles;
    entries.push_back(&e);
  }

  const double cycles_per_nano = static_cast<double>(cycles_per_second) / 1e9;
  std::vector<ContentionDeltaSample> out;
  for (ProfileMapEntry* e : entries) {
    // Records sharing a stack point to the same entry. The first visit reports the sum and clears
    // it, so later visits stop here.
    if (e->accumulated[kCount] == 0 && e->accumulated[kTime] == 0) continue;
    const int64_t count = e->accumulated[kCount];
    const auto nanos = static_cast<int64_t>(static_cast<double>(e->accumulated[kTime]) / cycles_per_nano);
    e->accumulated[kCount] = 0;
    e->accumulated[kTime] = 0;
    // A stack at 10 contentions last time and 14 now yields 4.
    ContentionDeltaSample s{e->stack, count - e->previous[kCount], nanos - e->previous[kTime]};
    e->previous[kCount] = count;
    e->previous[kTime] = nanos;
    // A total that shrank gives no sample, yet it has already become the new baseline.
    if (s.contentions >= 0 && s.delay_nanos >= 0 && (s.contentions > 0 || s.delay_nanos > 0)) out.push_back(s);
  }
  return out;
}

}  // namespace vontra::sdk::profiling
