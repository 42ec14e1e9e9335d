/*
 * Turns sampler records and deltas into serialised pprof profiles. The encoders share one course:
 * create a ProfileBuilder with the value types and period, add a sample per record, add a comment
 * if samples were lost or dropped, and serialise. Full heap and contention records hold sampled
 * counts and clock cycles, which are scaled or converted here, while the delta encoders pass their
 * values through unchanged.
 */
#include "sdk/profiling/profile_encoding.h"

#include <fmt/format.h>

#include "sdk/profiling/heap_sample_scaling.h"
#include "sdk/profiling/profile_builder.h"

namespace vontra::sdk::profiling {
namespace {

// The order is a contract with the four-element arrays built below: allocated objects and bytes,
// then objects and bytes in use. A change here must be made in both heap encoders.
const std::vector<ValueTypeName> kHeapTypes = {
    {"alloc_objects", "count"}, {"alloc_space", "bytes"}, {"inuse_objects", "count"}, {"inuse_space", "bytes"}};
const std::vector<ValueTypeName> kContentionTypes = {{"contentions", "count"}, {"delay", "nanoseconds"}};
const ValueTypeName kHeapPeriod{"space", "bytes"};
const ValueTypeName kContentionPeriod{"contentions", "count"};

// Heap stacks start inside the allocator; the program's frames are what matters.
std::span<const uint64_t> ProgramFrames(std::span<const uint64_t> stack) {
  const size_t prefix = ProfileBuilder::RuntimeFramePrefix(stack);
  // A stack made up wholly of allocator or profiler frames is kept whole, as trimming it would
  // leave the sample without a location.
  return prefix < stack.size() ? stack.subspan(prefix) : stack;
}

void AddHeapSample(ProfileBuilder& b, std::span<const uint64_t> stack, int64_t block_size, const int64_t (&v)[4]) {
  std::vector<SampleLabel> labels;
  // The empty text makes this a numeric label in ProfileBuilder. A size of 0 means that no block
  // size is known, and the label is omitted.
  if (block_size != 0) labels.push_back({"bytes", "", block_size, "bytes"});
  b.AddSample(ProgramFrames(stack), v, labels);
}

std::string DroppedNotice(int64_t dropped, const char* what) {
  return fmt::format("{} {} samples were not recorded: the profiler's tables are full", dropped, what);
}

}  // namespace

std::string EncodeCpuProfile(const CpuProfile& profile) {
  // CPU time is estimated as one period per sample: if kSamplingHz were 100, the period would be
  // 10,000,000 ns and a count of 3 would report 30 ms.
  constexpr int64_t kPeriod = 1'000'000'000 / kSamplingHz;
  ProfileBuilder b({{"samples", "count"}, {"cpu", "nanoseconds"}}, {"cpu", "nanoseconds"}, kPeriod,
                   profile.start_nanos);
  b.SetDurationNanos(profile.duration_nanos);
  for (const CpuSample& s : profile.samples) {
    std::vector<SampleLabel> labels;
    for (const auto& [k, v] : s.labels) labels.push_back({k, v, 0, ""});
    const int64_t values[2] = {s.count, s.count * kPeriod};
    b.AddSample(s.stack, values, labels);
  }
  if (profile.lost > 0) b.AddComment(fmt::format("{} samples were lost: the sample buffer was full", profile.lost));
  return b.Serialize();
}

std::string EncodeHeapProfile(const std::vector<HeapRecord>& records, int64_t rate, int64_t time_nanos,
                              const std::string& default_type, int64_t dropped) {
  ProfileBuilder b(kHeapTypes, kHeapPeriod, rate, time_nanos);
  b.SetDefaultSampleType(default_type);
  for (const HeapRecord& r : records) {
    // A record can have no allocations, for instance when the live table had no slot for the
    // bucket's first sample, so the division needs the guard.
    const int64_t size = r.alloc_objects == 0 ? 0 : r.alloc_bytes / r.alloc_objects;
    auto [ao, as] = ScaleHeapSample(r.alloc_objects, r.alloc_bytes, rate);
    // Blocks in use are scaled from their own totals. A record has one block size, so both calls
    // use the same factor: with 4 blocks of 1000 bytes, 3 of them freed, and a rate of 1000, the
    // values are 6, 6327, 1 and 1581.
    auto [io, is] = ScaleHeapSample(r.alloc_objects - r.free_objects, r.alloc_bytes - r.free_bytes, rate);
    const int64_t v[4] = {ao, as, io, is};
    AddHeapSample(b, r.stack, size, v);
  }
  if (dropped > 0) b.AddComment(DroppedNotice(dropped, "heap"));
  return b.Serialize();
}

// The values are not scaled here, so they must arrive as final estimates; rate serves just as the
// profile's period.
std::string EncodeHeapDelta(const std::vector<HeapDeltaSample>& samples, int64_t rate, int64_t time_nanos,
                            int64_t dropped) {
  ProfileBuilder b(kHeapTypes, kHeapPeriod, rate, time_nanos);
  for (const HeapDeltaSample& s : samples) {
    const int64_t v[4] = {s.alloc_objects, s.alloc_space, s.inuse_objects, s.inuse_space};
    AddHeapSample(b, s.stack, s.block_size, v);
  }
  if (dropped > 0) b.AddComment(DroppedNotice(dropped, "heap"));
  return b.Serialize();
}

std::string EncodeContentionProfile(const std::vector<ContentionRecord>& records, int64_t cycles_per_second,
                                    int64_t time_nanos, int64_t dropped) {
  ProfileBuilder b(kContentionTypes, kContentionPeriod, 1, time_nanos);
  // At 3,000,000,000 cycles per second this is 3, so 6000 cycles become 2000 ns. The clock rate
  // must be above zero, because it ends up as a divisor.
  const double cycles_per_nano = static_cast<double>(cycles_per_second) / 1e9;
  for (const ContentionRecord& r : records) {
    const int64_t v[2] = {r.count, static_cast<int64_t>(static_cast<double>(r.cycles) / cycles_per_nano)};
    b.AddSample(r.stack, v);
  }
  if (dropped > 0) b.AddComment(DroppedNotice(dropped, "contention"));
  return b.Serialize();
}

// Takes no clock rate, because the samples already hold their delay in nanoseconds.
std::string EncodeContentionDelta(const std::vector<ContentionDeltaSample>& samples, int64_t time_nanos,
                                  int64_t dropped) {
  ProfileBuilder b(kContentionTypes, kContentionPeriod, 1, time_nanos);
  for (const ContentionDeltaSample& s : samples) {
    const int64_t v[2] = {s.contentions, s.delay_nanos};
    b.AddSample(s.stack, v);
  }
  if (dropped > 0) b.AddComment(DroppedNotice(dropped, "contention"));
  return b.Serialize();
}

}  // namespace vontra::sdk::profiling
