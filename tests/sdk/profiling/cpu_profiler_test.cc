/*
 * Runs the CPU profiler on threads that do nothing but compute, then checks the raw samples and
 * the encoded pprof message. One busy thread carries labels and the other none, which shows that
 * samples are attributed to the right thread. A second test starts a profile while another is
 * running and expects a refusal.
 */
#include "sdk/profiling/cpu_profiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pprof/profile.pb.h"
#include "sdk/profiling/profile_encoding.h"

namespace vontra::sdk::profiling {
namespace {

std::atomic<bool> g_stop{false};
// Storing the result here keeps the compiler from removing the loop as unused work.
std::atomic<uint64_t> g_sink{0};

// Must stay out of line: the test looks for this name among the sampled frames.
[[gnu::noinline]] void BurnCpuForTheProfiler() {
  uint64_t x = 1;
  while (!g_stop.load(std::memory_order_relaxed)) {
    for (int i = 0; i < 100000; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    g_sink.fetch_add(x, std::memory_order_relaxed);
  }
}

// In pprof the last line entry of a location is the outermost function, into which earlier entries
// were inlined. An unknown location gives an empty string.
std::string FunctionOf(const perftools::profiles::Profile& p, uint64_t location_id) {
  for (const auto& loc : p.location()) {
    if (loc.id() != location_id || loc.line_size() == 0) continue;
    const uint64_t fid = loc.line(loc.line_size() - 1).function_id();
    for (const auto& f : p.function()) {
      if (f.id() == fid) return p.string_table(f.name());
    }
  }
  return "";
}

TEST(CpuProfiler, SamplesBusyThreadsWithTheirLabelsAndNamesTheirFunctions) {
  g_stop = false;
  std::thread labelled([] {
    auto [ctx, set] = WithLabels(Context(), {{"span_id", "00000000000000aa"}});
    SetThreadLabels(set);
    BurnCpuForTheProfiler();
    SetThreadLabels(nullptr);
  });
  std::thread plain(BurnCpuForTheProfiler);
  auto profile = ProfileCpu(std::chrono::milliseconds(600), [] { return false; });
  // ProfileCpu returns only after sampling ends, so the threads stay busy throughout.
  g_stop = true;
  // Both joins come before the assertion: leaving the test with a joinable thread would terminate
  // the program.
  labelled.join();
  plain.join();
  ASSERT_TRUE(profile.ok()) << profile.error().Message();

  int64_t with_label = 0, without = 0;
  for (const CpuSample& s : profile->samples) {
    (s.labels.empty() ? without : with_label) += s.count;
  }
  // Two threads busy for 0.6 s at 100 Hz: up to 60 samples each, fewer on a loaded machine.
  EXPECT_GT(with_label, 5);
  EXPECT_GT(without, 5);

  perftools::profiles::Profile p;
  ASSERT_TRUE(p.ParseFromString(EncodeCpuProfile(*profile)));
  ASSERT_GT(p.string_table_size(), 0);
  EXPECT_EQ(p.string_table(0), "");
  // Nanoseconds between samples: 10,000,000 is 100 Hz. A sample hit 7 times thus carries the
  // values 7 and 70,000,000.
  EXPECT_EQ(p.period(), 10'000'000);
  bool named = false;
  for (const auto& s : p.sample()) {
    ASSERT_EQ(s.value_size(), 2);
    EXPECT_EQ(s.value(1), s.value(0) * 10'000'000);
    for (uint64_t id : s.location_id()) {
      if (FunctionOf(p, id).find("BurnCpuForTheProfiler") != std::string::npos) named = true;
    }
  }
  EXPECT_TRUE(named);
  bool has_build_id = false;
  for (const auto& m : p.mapping()) {
    EXPECT_NE(m.id(), 0u);
    if (!p.string_table(m.build_id()).empty()) has_build_id = true;
  }
  EXPECT_TRUE(has_build_id);
}

TEST(CpuProfiler, OneProfileAtATime) {
  std::atomic<bool> started{false};
  std::thread first([&] {
    auto r = ProfileCpu(std::chrono::milliseconds(400), [&] {
      started = true;
      return false;
    });
    EXPECT_TRUE(r.ok());
  });
  while (!started) std::this_thread::yield();
  // The first profile has called its callback by now, so it holds the profiler and this call has
  // to fail.
  auto second = ProfileCpu(std::chrono::milliseconds(10), [] { return false; });
  first.join();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "cpu profiling already in use");
}

}  // namespace
}  // namespace vontra::sdk::profiling
