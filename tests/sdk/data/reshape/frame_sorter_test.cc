/*
 * Checks that sorting a frame by one field moves whole rows, and that the result is the stable
 * order defined by the sorter's own comparison. A sorter works on the live frame: Less takes row
 * positions, while Swap and Sort rearrange the rows in place. A position can therefore mean
 * another row after a sort, so expected orders are worked out beforehand. A second field holding
 * original row numbers makes the permutation visible, ties included.
 */
#include "sdk/data/reshape/frame_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace vontra::sdk::data {
namespace {

// Values are compared as text so that one helper serves all field types; a null shows up as <nil>.
std::vector<std::string> Column(const Field& f) {
  std::vector<std::string> out;
  for (size_t i = 0; i < f.Len(); ++i) out.push_back(f.At(i).ToString());
  return out;
}

TEST(FrameSorterTest, SortsEveryFieldByTheSortField) {
  auto frame = NewFrame("f", NewField("k", nullptr, std::vector<std::string>{"b", "c", "a", "B"}),
                        NewField("v", nullptr, std::vector<std::optional<int64_t>>{2, 3, 1, std::nullopt}));
  FrameSorter sorter(*frame, *frame->Fields[0]);
  EXPECT_EQ(sorter.Len(), 4u);
  sorter.Sort();
  // Texts compare by byte, so "B" (0x42) comes before "a" (0x61).
  EXPECT_EQ(Column(*frame->Fields[0]), (std::vector<std::string>{"B", "a", "b", "c"}));
  EXPECT_EQ(Column(*frame->Fields[1]), (std::vector<std::string>{"<nil>", "1", "2", "3"}));
}

TEST(FrameSorterTest, LessByType) {
  auto frame = NewFrame("f", NewField("ns", nullptr, std::vector<std::optional<std::string>>{"b", std::nullopt, "a"}),
                        NewField("t", nullptr, std::vector<Time>{Time{2'500'000}, Time{2'100'000}, Time{1'000'000}}),
                        NewField("s", nullptr, std::vector<std::string>{"2", "x", "10"}),
                        NewField("n", nullptr, std::vector<std::optional<double>>{1, std::nullopt, 0}));
  FrameSorter ns(*frame, *frame->Fields[0]);
  EXPECT_TRUE(ns.Less(0, 1));   // present before null
  EXPECT_FALSE(ns.Less(1, 0));  // null never first
  EXPECT_FALSE(ns.Less(1, 1));
  EXPECT_TRUE(ns.Less(2, 0));
  FrameSorter t(*frame, *frame->Fields[1]);
  EXPECT_FALSE(t.Less(0, 1));  // both are 2 ms
  EXPECT_FALSE(t.Less(1, 0));
  EXPECT_TRUE(t.Less(2, 0));
  FrameSorter s(*frame, *frame->Fields[2]);  // texts by bytes, even when they hold numbers
  EXPECT_FALSE(s.Less(0, 2));
  EXPECT_TRUE(s.Less(2, 0));
  EXPECT_TRUE(s.Less(0, 1));
  FrameSorter n(*frame, *frame->Fields[3]);  // null numbers are NaN: not smaller either way
  EXPECT_FALSE(n.Less(1, 0));
  EXPECT_FALSE(n.Less(0, 1));
  EXPECT_TRUE(n.Less(2, 0));

  // Swap works on the frame, not only on the sorter's own field: columns 0 and 2 change although
  // this sorter was built on column 3.
  n.Swap(0, 2);
  EXPECT_EQ(Column(*frame->Fields[0]), (std::vector<std::string>{"a", "<nil>", "b"}));
  EXPECT_EQ(Column(*frame->Fields[2]), (std::vector<std::string>{"10", "x", "2"}));
}

TEST(FrameSorterTest, SortPutsNullTextsLast) {
  auto frame = NewFrame(
      "f", NewField("ns", nullptr, std::vector<std::optional<std::string>>{std::nullopt, "b", std::nullopt, "a"}),
      NewField("row", nullptr, std::vector<int64_t>{0, 1, 2, 3}));
  FrameSorter(*frame, *frame->Fields[0]).Sort();
  // Rows 0 and 2 are both null, so they tie after "a" and "b" and keep their original order.
  EXPECT_EQ(Column(*frame->Fields[1]), (std::vector<std::string>{"3", "1", "0", "2"}));

  auto times = NewFrame("f", NewField("t", nullptr,
                                      std::vector<std::optional<Time>>{Time{3'000'000}, Time{1'900'000}, Time{500'000},
                                                                       Time{1'200'000}}));
  FrameSorter(*times, *times->Fields[0]).Sort();
  // By milliseconds: 1.9 ms and 1.2 ms are equal and keep their order.
  EXPECT_EQ(times->Fields[0]->At(1), Value(Time{1'900'000}));
  EXPECT_EQ(times->Fields[0]->At(2), Value(Time{1'200'000}));
  EXPECT_EQ(times->Fields[0]->At(3), Value(Time{3'000'000}));

  // A frame without fields must be sortable even though the sort field given is an unrelated
  // default one.
  auto empty = NewFrame("e");
  FrameSorter(*empty, Field()).Sort();
}

// Sorting by time takes the runs the rows already form; whatever their shape, the rows must come
// out as a stable sort by Less puts them.
TEST(FrameSorterTest, TimeSortIsStableWhateverTheRuns) {
  // With 600 rows, "sorted" has ties in threes, "five runs with ties" restarts every 120 rows, and
  // "sub-millisecond ties" stays below 7000 ns, so all its rows are equal and must not move. The
  // multiplier 7919 scatters the rows over distinct values, since 601 is prime.
  const auto make_times = [](const std::string& shape) {
    std::vector<std::optional<Time>> t;
    for (int64_t i = 0; i < 600; ++i) {
      if (shape == "sorted") t.push_back(Time::FromUnixMilli(i / 3));
      if (shape == "reversed") t.push_back(Time::FromUnixMilli(600 - i));
      if (shape == "five runs with ties") t.push_back(Time::FromUnixMilli((i % 120) / 2));
      if (shape == "sub-millisecond ties") t.push_back(Time::FromUnixNano((i % 7) * 1000 + (i % 2)));
      if (shape == "many runs") t.push_back(Time::FromUnixMilli((i * 7919) % 601));
      // Reaches 3e12 ms, about 95 years, on both sides of the epoch, which as nanoseconds (3e18)
      // still fits in 64 signed bits.
      if (shape == "centuries apart") t.push_back(Time::FromUnixMilli(((i * 7919) % 601 - 300) * 10'000'000'000));
      if (shape == "with nulls") {
        t.push_back(i % 50 == 0 ? std::nullopt : std::optional<Time>(Time::FromUnixMilli(i % 40)));
      }
    }
    return t;
  };
  for (const std::string shape : {"sorted", "reversed", "five runs with ties", "sub-millisecond ties", "many runs",
                                  "centuries apart", "with nulls"}) {
    const auto times = make_times(shape);
    std::vector<int64_t> rows(times.size());
    std::iota(rows.begin(), rows.end(), 0);
    auto frame = NewFrame("f", NewField("time", nullptr, times), NewField("row", nullptr, rows));
    FrameSorter sorter(*frame, *frame->Fields[0]);
    std::vector<size_t> want(times.size());
    std::iota(want.begin(), want.end(), 0);
    // This has to run before Sort, because Less reads the frame by position and the indices in
    // want stand for the original rows.
    std::stable_sort(want.begin(), want.end(), [&](size_t a, size_t b) { return sorter.Less(a, b); });
    sorter.Sort();
    // The row field started as 0, 1, 2 and so on, so its value at k now tells which original row
    // ended up there.
    const auto got = frame->Fields[1]->Values<int64_t>();
    for (size_t k = 0; k < want.size(); ++k) {
      ASSERT_EQ(got[k], static_cast<int64_t>(want[k])) << shape << ", position " << k;
    }
  }
}

}  // namespace
}  // namespace vontra::sdk::data
