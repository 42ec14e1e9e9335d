/*
 * Encodes heap and contention samples to pprof messages, parses them back and checks what a reader
 * would see. Names and labels are indexes into the string table, so the checks resolve them
 * through it. The heap test uses addresses of real functions, because it depends on symbol names
 * and source lines; the contention test needs only distinct addresses.
 */
#include "sdk/profiling/profile_encoding.h"

#include <gtest/gtest.h>

#include "pprof/profile.pb.h"

namespace vontra::sdk::profiling {
namespace {

// Kept out of line so that its address and name exist in the binary.
[[gnu::noinline]] int ProgramFunctionForTheHeapTest(int x) { return x * 3 + 1; }

// One byte past the entry still lies within the function even if one is subtracted, as is usual
// for return addresses.
uint64_t Inside(const void* fn) { return reinterpret_cast<uint64_t>(fn) + 1; }

// Gives one name per location found, in stack order, with "?" where no function is known, so the
// result's size also counts the frames.
std::vector<std::string> StackNames(const perftools::profiles::Profile& p, const perftools::profiles::Sample& s) {
  std::vector<std::string> out;
  for (uint64_t id : s.location_id()) {
    for (const auto& loc : p.location()) {
      if (loc.id() != id) continue;
      std::string name = "?";
      for (const auto& f : p.function()) {
        if (loc.line_size() > 0 && f.id() == loc.line(loc.line_size() - 1).function_id())
          name = p.string_table(f.name());
      }
      out.push_back(name);
    }
  }
  return out;
}

TEST(EncodeHeapDelta, LeavesOutAllocatorFramesUnlessNothingElseIsLeft) {
  // An address in the heap profiler's own code plays the part of an allocator frame.
  const uint64_t runtime = Inside(reinterpret_cast<const void*>(&heap::Rate));
  const uint64_t program = Inside(reinterpret_cast<const void*>(&ProgramFunctionForTheHeapTest));
  const std::vector<uint64_t> mixed = {runtime, program};
  const std::vector<uint64_t> only_runtime = {runtime};
  // The first stack keeps its program frame after filtering; the second would be left empty, so it
  // must be written whole.
  std::vector<HeapDeltaSample> samples = {{mixed, 48, 1, 48, 1, 48}, {only_runtime, 0, 2, 0, 0, 0}};

  perftools::profiles::Profile p;
  ASSERT_TRUE(p.ParseFromString(EncodeHeapDelta(samples, 512 * 1024, 1234, 0)));
  EXPECT_EQ(p.time_nanos(), 1234);
  EXPECT_EQ(p.period(), 512 * 1024);
  EXPECT_EQ(p.string_table(p.period_type().type()), "space");
  ASSERT_EQ(p.sample_type_size(), 4);
  // The fourth value is in-use space.
  EXPECT_EQ(p.string_table(p.sample_type(3).type()), "inuse_space");
  ASSERT_EQ(p.sample_size(), 2);

  const auto names = StackNames(p, p.sample(0));
  // Two frames went in and one remains.
  ASSERT_EQ(names.size(), 1u) << names[0];
  EXPECT_NE(names[0].find("ProgramFunctionForTheHeapTest"), std::string::npos) << names[0];
  ASSERT_EQ(p.sample(0).label_size(), 1);
  EXPECT_EQ(p.string_table(p.sample(0).label(0).key()), "bytes");
  EXPECT_EQ(p.sample(0).label(0).num(), 48);

  EXPECT_EQ(StackNames(p, p.sample(1)).size(), 1u);  // the whole stack, runtime frames and all
  EXPECT_EQ(p.sample(1).label_size(), 0);            // block size 0: no label

  // Source lines come from the program's own debugging information.
  bool has_line = false;
  for (const auto& loc : p.location()) {
    for (const auto& line : loc.line()) {
      for (const auto& f : p.function()) {
        if (f.id() == line.function_id() && p.string_table(f.filename()).ends_with("profile_encoding_test.cc")) {
          has_line = line.line() > 0;
        }
      }
    }
  }
  // Needs a test binary built with line information.
  EXPECT_TRUE(has_line);
}

TEST(EncodeContentionDelta, WritesContentionsAndDelayPerStack) {
  // Made-up addresses that need not belong to a function: locations are written for them all the
  // same.
  const std::vector<uint64_t> stack = {0x10, 0x20};
  perftools::profiles::Profile p;
  // The last argument is the number of samples that were not recorded, which becomes the comment
  // checked below.
  ASSERT_TRUE(p.ParseFromString(EncodeContentionDelta({{stack, 3, 900}}, 1, 2)));
  ASSERT_EQ(p.comment_size(), 1);  // the two samples the tables had no room for
  EXPECT_EQ(p.string_table(p.comment(0)), "2 contention samples were not recorded: the profiler's tables are full");
  EXPECT_EQ(p.string_table(p.period_type().type()), "contentions");
  EXPECT_EQ(p.period(), 1);
  ASSERT_EQ(p.sample_size(), 1);
  EXPECT_EQ(p.sample(0).value(0), 3);
  EXPECT_EQ(p.sample(0).value(1), 900);
  EXPECT_EQ(p.sample(0).location_id_size(), 2);
  EXPECT_EQ(p.location_size(), 2);
  // Id 0 is reserved in pprof, so a location must not use it.
  for (const auto& loc : p.location()) EXPECT_NE(loc.id(), 0u);
}

}  // namespace
}  // namespace vontra::sdk::profiling
