// Arrow encoding of a large frame against memcpy of a buffer of the output's size, and the
// allocations of one encoding (counted by the global operator new of this program).
//
// Fixture: 1,000,000 rows of a time field, a nullable float64 field (10% nulls), a nullable int64
// field, a nullable string field (about 12 bytes each, 5% nulls) and a bool field. At the end the
// program prints the throughput ratios measured in this run and the allocation figures.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/allocation_counter.h"
#include "bench/support/goal.h"
#include "sdk/data/arrow/arrow_encoding.h"
#include "sdk/data/field.h"
#include "sdk/data/frame.h"
#include "sdk/memory/block_cache.h"

namespace {

using namespace vontra::sdk::data;

std::shared_ptr<Frame> MakeFixture(size_t rows) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Time> times;
  std::vector<std::optional<double>> values;
  std::vector<std::optional<int64_t>> counts;
  std::vector<std::optional<std::string>> hosts;
  std::vector<bool> up;
  times.reserve(rows);
  values.reserve(rows);
  counts.reserve(rows);
  hosts.reserve(rows);
  for (size_t i = 0; i < rows; ++i) {
    times.push_back(Time::FromUnixNano(1'700'000'000'000'000'000 + static_cast<int64_t>(i) * 1'000'000'000));
    values.push_back(unit(rng) < 0.10 ? std::nullopt : std::optional<double>(unit(rng) * 1000));
    counts.push_back(unit(rng) < 0.10 ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(rng() % 100000)));
    hosts.push_back(unit(rng) < 0.05 ? std::nullopt
                                     : std::optional<std::string>("host-" + std::to_string(1000000 + rng() % 9000000)));
    up.push_back(rng() % 2 == 0);
  }
  return NewFrame("response", NewField("time", nullptr, times), NewField("value", nullptr, values),
                  NewField("count", nullptr, counts), NewField("host", nullptr, hosts), NewField("up", nullptr, up));
}

const Frame& Fixture() {
  static const std::shared_ptr<Frame> frame = MakeFixture(1'000'000);
  return *frame;
}

size_t OutputSize() {
  static const size_t size = MarshalArrow(Fixture())->size();
  return size;
}

// Frees the blocks that finished outputs gave back to the process's cache, so that the next
// output is written into memory the process has not touched, as the first large one of a plugin is.
void EmptyBlockCache() {
  auto& cache = vontra::sdk::memory::ProcessBlockCache();
  // A request of the smallest cached size takes a cached block while there is one.
  while (cache.CachedBlocks() > 0) std::free(cache.Take(vontra::sdk::memory::kCachedBlockMinBytes).data);
}

// Each encoding into a fresh output: the block of the one before is freed outside the timing.
void BM_ArrowEncode(benchmark::State& state) {
  const Frame& frame = Fixture();
  size_t bytes = 0;
  EmptyBlockCache();
  for (auto _ : state) {
    auto out = MarshalArrow(frame);
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
    state.PauseTiming();
    out = vontra::sdk::memory::OutputBuffer();
    EmptyBlockCache();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ArrowEncode)->Unit(benchmark::kMillisecond);

// The same with each output written into the block the one before gave back to the cache, as
// outputs that follow each other closely are.
void BM_ArrowEncodeCachedBlock(benchmark::State& state) {
  const Frame& frame = Fixture();
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = MarshalArrow(frame);
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ArrowEncodeCachedBlock)->Unit(benchmark::kMillisecond);

// The same with the output buffer kept from one encoding to the next.
void BM_ArrowEncodeReusedBuffer(benchmark::State& state) {
  const Frame& frame = Fixture();
  std::string out;
  for (auto _ : state) {
    if (auto err = MarshalArrowTo(frame, &out)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(out.size() * state.iterations()));
}
BENCHMARK(BM_ArrowEncodeReusedBuffer)->Unit(benchmark::kMillisecond);

// memcpy between two buffers of the output's size, both allocated and touched beforehand.
void BM_Memcpy(benchmark::State& state) {
  const size_t n = OutputSize();
  std::vector<char> src(n, 'x'), dst(n, 'y');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(n * state.iterations()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// A copy into a new buffer of the output's size: the baseline that pays for fresh memory as an
// encoding into a new string does.
void BM_CopyToNewString(benchmark::State& state) {
  const std::string src(OutputSize(), 'x');
  for (auto _ : state) {
    std::string copy(src);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(src.size() * state.iterations()));
}
BENCHMARK(BM_CopyToNewString)->Unit(benchmark::kMillisecond);

// Collects bytes per second of each benchmark to print the ratios of this run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Rate(const std::string& name) const {
    auto it = rates_.find(name);
    return it == rates_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> rates_;
};

struct Allocations {
  uint64_t count = 0;
  uint64_t bytes = 0;
  size_t output = 0;
};

Allocations CountOneEncoding(const Frame& frame) {
  // The output itself comes from malloc (the block cache), not from operator new: its block is
  // counted as one allocation of its capacity.
  vontra::sdk::errors::Result<vontra::sdk::memory::OutputBuffer> out = vontra::sdk::memory::OutputBuffer();
  auto counted = vontra::bench::CountAllocations([&] { out = MarshalArrow(frame); });
  return {counted.count + 1, counted.bytes + out->capacity(), out->size()};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double memcpy_rate = reporter.Rate("BM_Memcpy");
  const double copy_rate = reporter.Rate("BM_CopyToNewString");
  if (memcpy_rate > 0) {
    std::printf("\nArrow encoding throughput / memcpy (fresh output):  %.2f\n",
                reporter.Rate("BM_ArrowEncode") / memcpy_rate);
    std::printf("Arrow encoding throughput / memcpy (cached block):  %.2f\n",
                reporter.Rate("BM_ArrowEncodeCachedBlock") / memcpy_rate);
    std::printf("Arrow encoding throughput / memcpy (reused output): %.2f\n",
                reporter.Rate("BM_ArrowEncodeReusedBuffer") / memcpy_rate);
    char figure[32];
    const double ratio = reporter.Rate("BM_ArrowEncode") / memcpy_rate;
    std::snprintf(figure, sizeof figure, "%.2f", ratio);
    vontra::bench::PrintGoal("Arrow encoding into a fresh output / memcpy", figure, "at least 0.6", ratio >= 0.6);
  }
  if (copy_rate > 0) {
    std::printf("Arrow encoding throughput / copy into a new string:  %.2f\n",
                reporter.Rate("BM_ArrowEncode") / copy_rate);
  }
  // Allocations of one encoding, at two sizes: the count must not grow with the rows.
  const Allocations big = CountOneEncoding(Fixture());
  const auto small_frame = MakeFixture(1000);
  const Allocations small = CountOneEncoding(*small_frame);
  std::printf(
      "Allocations, 1,000,000 rows: %llu calls, %llu bytes for %zu output bytes (%+lld bytes over the output)\n",
      static_cast<unsigned long long>(big.count), static_cast<unsigned long long>(big.bytes), big.output,
      static_cast<long long>(big.bytes) - static_cast<long long>(big.output));
  std::printf(
      "Allocations, 1,000 rows:     %llu calls, %llu bytes for %zu output bytes (%+lld bytes over the output)\n",
      static_cast<unsigned long long>(small.count), static_cast<unsigned long long>(small.bytes), small.output,
      static_cast<long long>(small.bytes) - static_cast<long long>(small.output));
  const bool within = big.bytes <= big.output + 64 * 1024 && small.bytes <= small.output + 64 * 1024;
  std::printf("Within output + 64 KiB: %s; per-row allocations: %s\n", within ? "yes" : "NO",
              big.count == small.count ? "none" : "YES");
  benchmark::Shutdown();
  return 0;
}
