/*
 * Checks the pivot from long series, where rows carry a time, factors and values, to wide ones
 * with a column for each value field and factor combination. The schema picks time, factor and
 * value fields by type; LongToWide then places the values by time and series and fills gaps as a
 * FillMissing pointer directs. Rows must arrive in ascending time, either as stored or through an
 * order taken from FrameSorter. Results are compared as text through Describe, which covers names,
 * labels, nullability and cells together. The helpers for gap values and column order are also
 * tested directly.
 */
#include "sdk/data/reshape/long_to_wide.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/data/frame_meta.h"
#include "sdk/data/reshape/frame_sorter.h"

namespace vontra::sdk::data {
namespace {

// Times are nanoseconds since the epoch, so these are seconds 1, 2 and 3 and print as
// 1970-01-01T00:00:01Z and so on.
constexpr Time kT1{1'000'000'000};
constexpr Time kT2{2'000'000'000};
constexpr Time kT3{3'000'000'000};

// The smallest frame with a gap: host b has no row at kT2, so the 2 by 2 wide result has one cell
// that only the fill mode can decide.
std::shared_ptr<Frame> CpuLong() {
  return NewFrame("long", NewField("time", nullptr, std::vector<Time>{kT1, kT1, kT2}),
                  NewField("host", nullptr, std::vector<std::string>{"a", "b", "a"}),
                  NewField("cpu", nullptr, std::vector<double>{1, 2, 3}));
}

// "name{labels}" of each field and its values in text form.
std::vector<std::string> Describe(const Frame& f) {
  std::vector<std::string> out;
  for (const auto& field : f.Fields) {
    std::string s = field->Name;
    // A null label pointer prints no braces at all, which keeps an unlabelled column apart from
    // one with labels.
    if (field->Labels) s += "{" + field->Labels->String() + "}";
    // The type text carries nullability: []*float64 is nullable and []float64 is not, so a change
    // of column type fails the comparison even when the values match.
    s += " " + String(field->Type()) + ":";
    for (size_t i = 0; i < field->Len(); ++i) s += " " + field->At(i).ToString();
    out.push_back(s);
  }
  return out;
}

TEST(TimeSeriesSchemaTest, Shapes) {
  auto s = CpuLong()->TimeSeriesSchema();
  EXPECT_EQ(s.Type, TimeSeriesTypeLong);
  EXPECT_EQ(s.TimeIndex, 0);
  EXPECT_EQ(s.FactorIndices, std::vector<int>{1});
  EXPECT_EQ(s.ValueIndices, std::vector<int>{2});

  // Only the first time field becomes the index. The later one, t2, is counted as a value, like
  // the number and the JSON field, while the nullable bool is a factor. The fields have no rows,
  // so the types alone decide.
  auto mixed = NewFrame("m", NewField("v", nullptr, std::vector<int64_t>{}),
                        NewField("t", nullptr, std::vector<std::optional<Time>>{}),
                        NewField("b", nullptr, std::vector<std::optional<bool>>{}),
                        NewField("t2", nullptr, std::vector<Time>{}), NewField("j", nullptr, std::vector<RawJSON>{}));
  s = mixed->TimeSeriesSchema();
  EXPECT_EQ(s.Type, TimeSeriesTypeLong);
  EXPECT_EQ(s.TimeIndex, 1);
  EXPECT_TRUE(s.TimeIsNullable);
  EXPECT_EQ(s.FactorIndices, std::vector<int>{2});
  EXPECT_EQ(s.ValueIndices, (std::vector<int>{0, 3, 4}));

  // Without a factor the same kind of frame is wide. The cases after it lack a time field, a value
  // field or both, and each of these makes the frame no series at all.
  EXPECT_EQ(NewFrame("w", NewField("t", nullptr, std::vector<Time>{}), NewField("v", nullptr, std::vector<double>{}))
                ->TimeSeriesSchema()
                .Type,
            TimeSeriesTypeWide);
  EXPECT_EQ(NewFrame("n", NewField("v", nullptr, std::vector<double>{}))->TimeSeriesSchema().Type, TimeSeriesTypeNot);
  EXPECT_EQ(
      NewFrame("n", NewField("t", nullptr, std::vector<Time>{}), NewField("s", nullptr, std::vector<std::string>{}))
          ->TimeSeriesSchema()
          .Type,
      TimeSeriesTypeNot);
  EXPECT_EQ(NewFrame("e")->TimeSeriesSchema().Type, TimeSeriesTypeNot);
}

TEST(LongToWideTest, FillModes) {
  const FillMissing fill_null{FillNull, 0};
  const FillMissing fill_prev{FillPrevious, 0};
  const FillMissing fill_value{FillValue, 0};
  struct Case {
    // A pointer, because passing no fill settings is a case of its own.
    const FillMissing* fill;
    std::vector<std::string> want;
  };
  const std::string time = "time []time.Time: 1970-01-01T00:00:01Z 1970-01-01T00:00:02Z";
  // The gap is host b at the second time. Filling with null or the previous value makes the
  // columns nullable, even the one without a gap, since a fill may have to leave a null. A fixed
  // value, or no settings, keeps the plain type, and no settings means zero.
  const Case cases[] = {
      {&fill_null, {time, "cpu{host=a} []*float64: 1 3", "cpu{host=b} []*float64: 2 <nil>"}},
      {&fill_prev, {time, "cpu{host=a} []*float64: 1 3", "cpu{host=b} []*float64: 2 2"}},
      {&fill_value, {time, "cpu{host=a} []float64: 1 3", "cpu{host=b} []float64: 2 0"}},
      {nullptr, {time, "cpu{host=a} []float64: 1 3", "cpu{host=b} []float64: 2 0"}},
  };
  for (const auto& c : cases) {
    auto wide = LongToWide(*CpuLong(), c.fill);
    ASSERT_TRUE(wide.ok()) << wide.error().Message();
    EXPECT_EQ(Describe(**wide), c.want);
    EXPECT_EQ((*wide)->Name, "long");
    // The long frame came without meta, so the conversion has to create one to record the type and
    // version.
    ASSERT_NE((*wide)->Meta, nullptr);
    EXPECT_EQ((*wide)->Meta->Type, "timeseries-wide");
    EXPECT_EQ((*wide)->Meta->TypeVersion, (FrameTypeVersion{0, 1}));
  }
}

TEST(LongToWideTest, LateSeriesStartAndOverwrites) {
  // Series b first appears in the third wide row; the same time and series twice keeps the later
  // value; a nullable long field keeps nulls.
  auto long_frame =
      NewFrame("l", NewField("time", nullptr, std::vector<Time>{kT1, kT2, kT3, kT3, kT3}),
               NewField("host", nullptr, std::vector<std::optional<std::string>>{"a", "a", "a", "b", "a"}),
               NewField("v", nullptr, std::vector<std::optional<int32_t>>{1, std::nullopt, 3, 4, 5}));
  // The fraction is cut towards zero for an integer column, so gaps hold -1 and not -2.
  const FillMissing fill_value{FillValue, -1.9};
  const FillMissing fill_prev{FillPrevious, 0};
  auto none = LongToWide(*long_frame, nullptr);
  ASSERT_TRUE(none.ok());
  // At kT3 series a has 3 and later 5, and 5 wins although a row of series b lies between them.
  // The null at kT2 was in the input, so it is data and not a gap.
  EXPECT_EQ(Describe(**none)[1], "v{host=a} []*int32: 1 <nil> 5");
  // With a nullable value field, passing no fill settings leaves gaps null, unlike the zero a
  // plain field gets.
  EXPECT_EQ(Describe(**none)[2], "v{host=b} []*int32: <nil> <nil> 4");
  auto value = LongToWide(*long_frame, &fill_value);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(Describe(**value)[2], "v{host=b} []*int32: -1 -1 4");
  auto prev = LongToWide(*long_frame, &fill_prev);
  ASSERT_TRUE(prev.ok());
  // There is no earlier value to repeat before the series starts, so the gaps stay null even when
  // filling with the previous one.
  EXPECT_EQ(Describe(**prev)[2], "v{host=b} []*int32: <nil> <nil> 4");
}

TEST(LongToWideTest, GapsInTheMiddleOfASeries) {
  // Series b has no row at t2 and a only at t2; the fill decides what the gaps hold.
  auto long_frame = NewFrame("l", NewField("time", nullptr, std::vector<Time>{kT1, kT2, kT3, kT3}),
                             NewField("host", nullptr, std::vector<std::string>{"b", "a", "b", "b"}),
                             NewField("v", nullptr, std::vector<int64_t>{10, 2, 30, 31}));
  const FillMissing fill_null{FillNull, 0};
  const FillMissing fill_prev{FillPrevious, 0};
  const FillMissing fill_value{FillValue, 7.5};
  // A mode outside the known ones must behave like FillNull, including the switch to a nullable
  // column type.
  const FillMissing fill_unknown{static_cast<FillMode>(9), 0};
  // At kT3 series b has 30 and then 31, so 31 is expected in all cases. Under FillPrevious, a
  // becomes null, 2, 2: nothing comes before kT1, and the 2 from kT2 is carried on to kT3. The
  // fill value 7.5 is cut to 7 for int64.
  const struct {
    const FillMissing* fill;
    std::string a, b;
  } cases[] = {
      {&fill_null, "v{host=a} []*int64: <nil> 2 <nil>", "v{host=b} []*int64: 10 <nil> 31"},
      {&fill_prev, "v{host=a} []*int64: <nil> 2 2", "v{host=b} []*int64: 10 10 31"},
      {&fill_value, "v{host=a} []int64: 7 2 7", "v{host=b} []int64: 10 7 31"},
      {&fill_unknown, "v{host=a} []*int64: <nil> 2 <nil>", "v{host=b} []*int64: 10 <nil> 31"},
      {nullptr, "v{host=a} []int64: 0 2 0", "v{host=b} []int64: 10 0 31"},
  };
  for (const auto& c : cases) {
    auto wide = LongToWide(*long_frame, c.fill);
    ASSERT_TRUE(wide.ok()) << wide.error().Message();
    const auto got = Describe(**wide);
    ASSERT_EQ(got.size(), 3u);
    // Column 1 is host a although host b has the first row: series are ordered by their labels,
    // not by first appearance.
    EXPECT_EQ(got[1], c.a);
    EXPECT_EQ(got[2], c.b);
  }
}

TEST(LongToWideTest, RefusesAWideFrameBeyondItsCells) {
  // Every row a new series at a new time: the wide frame would hold the square of the rows.
  const size_t n = 5001;
  // Times one nanosecond apart still count as different rows of the wide frame, so 5001 rows give
  // 5001 times.
  std::vector<Time> times;
  std::vector<std::string> hosts;
  for (size_t i = 0; i < n; ++i) {
    times.push_back(Time{static_cast<int64_t>(i)});
    hosts.push_back(std::to_string(i));
  }
  auto long_frame =
      NewFrame("l", NewField("time", nullptr, std::move(times)), NewField("host", nullptr, std::move(hosts)),
               NewField("v", nullptr, std::vector<double>(n, 1.0)));
  auto wide = LongToWide(*long_frame, nullptr);
  // 5001 times 5001 is 25010001, just over the limit, while 5000 squared would be exactly
  // 25000000. The refusal is returned as an error that gives both counts, so a caller can see
  // which one is too large.
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().Message(),
            "can not convert to wide series: 5001 series over 5001 times would make 25010001 cells, more than the "
            "limit of 25000000");
}

TEST(LongToWideTest, SharesMetaAndSortsByFactors) {
  auto long_frame = NewFrame("l", NewField("time", nullptr, std::vector<Time>{kT1, kT1, kT1, kT1}),
                             NewField("mem", nullptr, std::vector<int64_t>{1, 2, 3, 4}),
                             NewField("host", nullptr, std::vector<std::string>{"b", "a", "b", "a"}),
                             NewField("up", nullptr, std::vector<bool>{true, true, false, false}));
  // Setting the meta beforehand selects the other path: the conversion reuses this object instead
  // of creating one.
  long_frame->Meta = std::make_shared<FrameMeta>();
  long_frame->Meta->ExecutedQueryString = "q";
  auto wide = LongToWide(*long_frame, nullptr);
  ASSERT_TRUE(wide.ok()) << wide.error().Message();
  // Both frames point to the same meta, so the conversion also marks the long input as wide. Code
  // that goes on using the long frame sees the changed type.
  EXPECT_EQ((*wide)->Meta, long_frame->Meta);
  EXPECT_EQ(long_frame->Meta->Type, "timeseries-wide");
  // Columns sort by host first and then by up, with false before true. The last input row, host a
  // and up false, therefore comes first with its value 4.
  EXPECT_EQ(Describe(**wide), (std::vector<std::string>{
                                  "time []time.Time: 1970-01-01T00:00:01Z",
                                  "mem{host=a, up=false} []int64: 4",
                                  "mem{host=a, up=true} []int64: 2",
                                  "mem{host=b, up=false} []int64: 3",
                                  "mem{host=b, up=true} []int64: 1",
                              }));
}

TEST(LongToWideTest, Errors) {
  auto with_time = [](std::vector<std::optional<Time>> times, std::vector<std::optional<std::string>> hosts) {
    // The length has to be taken before times is moved from, because the value column is built
    // from it afterwards.
    const size_t n = times.size();
    return NewFrame("l", NewField("time", nullptr, std::move(times)), NewField("host", nullptr, std::move(hosts)),
                    NewField("v", nullptr, std::vector<double>(n, 1.0)));
  };
  struct Case {
    std::shared_ptr<Frame> frame;
    std::string want;
  };
  // Each frame breaks one requirement: ascending times, times and factors that are not null, at
  // least one row, a long shape, distinct factor names, or equal field lengths. Distinct names are
  // needed because a factor's field name becomes the label key. The messages are compared in full,
  // so changing any wording means changing it here too.
  const Case cases[] = {
      {with_time({kT2, kT1}, {"a", "a"}),
       "unable to process the data because it is not sorted in ascending order by time, please updated your query "
       "to sort the data by time if possible"},
      {with_time({kT1, std::nullopt}, {"a", "a"}),
       "unable to process the data to wide series because input has null time values, make sure all time values "
       "are not null"},
      {with_time({std::nullopt}, {"a"}),
       "unable to process the data to wide series because input has null time values, make sure all time values "
       "are not null"},
      {with_time({kT1}, {std::nullopt}), "unexpected type, want a string or bool but got type <nil> for '<nil>'"},
      {with_time({}, {}), "can not convert to wide series, input fields have no rows"},
      {NewFrame("w", NewField("t", nullptr, std::vector<Time>{kT1}), NewField("v", nullptr, std::vector<double>{1})),
       "can not convert to wide series, expected long format series input but got wide series"},
      {NewFrame("n", NewField("v", nullptr, std::vector<double>{1})),
       "can not convert to wide series, expected long format series input but got not series"},
      {NewFrame("d", NewField("t", nullptr, std::vector<Time>{kT1}),
                NewField("host", nullptr, std::vector<std::string>{"a"}),
                NewField("host", nullptr, std::vector<std::string>{"b"}),
                NewField("v", nullptr, std::vector<double>{1})),
       "duplicate key 'host' in lables: [[host a] [host b]]"},
      {NewFrame("r", NewField("t", nullptr, std::vector<Time>{kT1, kT2}),
                NewField("s", nullptr, std::vector<std::string>{"a"}),
                NewField("v", nullptr, std::vector<double>{1, 2})),
       "frame has different field lengths, field 0 is len 2 but field 1 is len 1"},
  };
  for (const auto& c : cases) {
    auto wide = LongToWide(*c.frame, nullptr);
    // A case that converts by mistake has no error to read, so the test stops here and prints the
    // message it expected, which identifies the case.
    ASSERT_FALSE(wide.ok()) << c.want;
    EXPECT_EQ(wide.error().Message(), c.want);
  }
}

// A copy of the frame with its rows moved into the sorter's order, for the reshaping to start from.
std::shared_ptr<Frame> SortedCopy(const Frame& f, size_t by) {
  // The columns are cloned because Sort moves rows in place, and the caller still needs the
  // original frame in its original order. Meta is not carried over, which is fine as Describe does
  // not look at it.
  auto copy = NewFrame(f.Name);
  for (const auto& field : f.Fields)
    copy->Fields.push_back(std::make_shared<Field>(field->Name, field->Labels, field->vector()->Clone()));
  // The sorter gets the copy's own field, not the matching one of f, so that the key moves along
  // with the rows it sorts.
  FrameSorter(*copy, *copy->Fields[by]).Sort();
  return copy;
}

// Reshaping in the sorter's order gives what reshaping the sorted frame gives, frame and errors.
TEST(LongToWideTest, InAGivenRowOrderAsAfterSorting) {
  struct Case {
    std::string name;
    std::shared_ptr<Frame> frame;
    size_t sort_by;
  };
  // In the second case, ordering by seq gives rows 1, 0, 2, so at kT1 the value 3 from row 0
  // replaces the 2 from row 1; stored order would keep 2. In the third, the order is 1, 0, and row
  // 0 both goes back in time and has a null host, so it shows which of the two errors is reported.
  std::vector<Case> cases = {
      {"series one after another",
       NewFrame("l", NewField("time", nullptr, std::vector<Time>{kT2, kT1, kT3, kT3, kT1}),
                NewField("host", nullptr, std::vector<std::string>{"a", "a", "a", "b", "b"}),
                NewField("v", nullptr, std::vector<std::optional<double>>{1, std::nullopt, 3, 4, 5})),
       0},
      // Sorted by another field, rows of one time and series come in reverse: the later in that
      // order must win.
      {"ties in reverse row order",
       NewFrame("l", NewField("ts", nullptr, std::vector<Time>{kT1, kT1, kT2}),
                NewField("seq", nullptr, std::vector<int64_t>{3, 2, 4}),
                NewField("host", nullptr, std::vector<std::string>{"a", "a", "a"})),
       1},
      // The first failure in the given order decides: here the times go back before the null factor.
      {"errors in that order",
       NewFrame("l", NewField("ts", nullptr, std::vector<Time>{kT1, kT2}),
                NewField("seq", nullptr, std::vector<int64_t>{2, 1}),
                NewField("host", nullptr, std::vector<std::optional<std::string>>{std::nullopt, "a"})),
       1},
      {"null factor first in time order",
       NewFrame("l", NewField("time", nullptr, std::vector<Time>{kT2, kT1}),
                NewField("host", nullptr, std::vector<std::optional<std::string>>{"a", std::nullopt}),
                NewField("v", nullptr, std::vector<double>{1, 2})),
       0},
  };
  // Random frames: two factors, repeated times, nullable values, rows in any order.
  std::mt19937 rng(7);
  // The seed is fixed, so a failing frame comes back on the next run under the same name.
  for (int i = 0; i < 20; ++i) {
    const size_t n = 1 + rng() % 300;
    std::vector<Time> times;
    std::vector<std::string> hosts;
    std::vector<bool> ups;
    std::vector<std::optional<int32_t>> values;
    for (size_t r = 0; r < n; ++r) {
      // Only 40 different times, from -20 to 19 ms, so rows often share one, and some lie before
      // the epoch. The cast comes before the subtraction because the generator's result is
      // unsigned.
      times.push_back(Time::FromUnixMilli(static_cast<int64_t>(rng() % 40) - 20));
      hosts.push_back("h" + std::to_string(rng() % 5));
      ups.push_back(rng() % 2 == 0);
      values.push_back(rng() % 4 == 0 ? std::nullopt : std::optional<int32_t>(static_cast<int32_t>(rng() % 100)));
    }
    cases.push_back({"random " + std::to_string(i),
                     NewFrame("l", NewField("time", nullptr, times), NewField("host", nullptr, hosts),
                              NewField("up", nullptr, ups), NewField("v", nullptr, values)),
                     0});
  }
  // The three modes plus no settings are tried on all frames, because the fill decides both the
  // column type and the gap values.
  const FillMissing fill_null{FillNull, 0};
  const FillMissing fill_prev{FillPrevious, 0};
  const FillMissing fill_value{FillValue, -1};
  for (const auto& c : cases) {
    // The order lists row positions in sorted sequence. In the first case the times 2, 1, 3, 3, 1
    // give 1, 4, 0, 2, 3, with equal times kept in row order. The frame itself must stay unsorted,
    // as it is reshaped through this order below.
    const std::vector<size_t> order = FrameSorter(*c.frame, *c.frame->Fields[c.sort_by]).Order();
    const auto sorted = SortedCopy(*c.frame, c.sort_by);
    // The cast gives the null entry the same type as the others; a bare nullptr would leave the
    // list without a single element type and not compile.
    for (const FillMissing* fill : {&fill_null, &fill_prev, &fill_value, static_cast<const FillMissing*>(nullptr)}) {
      auto want = LongToWide(*sorted, fill);
      auto got = LongToWide(*c.frame, fill, order);
      // Both must agree on success before either result is opened, since the branches below read a
      // frame or an error from both.
      ASSERT_EQ(got.ok(), want.ok()) << c.name;
      if (want.ok()) {
        EXPECT_EQ(Describe(**got), Describe(**want)) << c.name;
      } else {
        // The same message means the same row failed first, or at least for the same reason, in
        // both ways of reading the rows.
        EXPECT_EQ(got.error().Message(), want.error().Message()) << c.name;
      }
    }
  }
  // The two hand-made failures are the ones expected.
  EXPECT_EQ(LongToWide(*cases[2].frame, nullptr, FrameSorter(*cases[2].frame, *cases[2].frame->Fields[1]).Order())
                .error()
                .Message(),
            "unable to process the data because it is not sorted in ascending order by time, please updated your "
            "query to sort the data by time if possible");
  // Here the order is 1, 0, so the row with the null host comes first and the times ascend; taken
  // as stored, the times would go back instead. Both checks pick their case by position, so a new
  // hand-made case belongs after these.
  EXPECT_EQ(LongToWide(*cases[3].frame, nullptr, FrameSorter(*cases[3].frame, *cases[3].frame->Fields[0]).Order())
                .error()
                .Message(),
            "unexpected type, want a string or bool but got type <nil> for '<nil>'");

  // An order that does not name every row once within the frame is a caller's mistake.
  const auto& three = cases[0].frame;
  // Two entries for five rows fail on length. The next order has the right length but names row 5,
  // while the last row is 4. Both throw, unlike bad data, which comes back as an error result.
  EXPECT_THROW((void)LongToWide(*three, nullptr, std::vector<size_t>{0, 1}), std::invalid_argument);
  EXPECT_THROW((void)LongToWide(*three, nullptr, std::vector<size_t>{0, 1, 2, 3, 5}), std::invalid_argument);
}

// Raw JSON values are placed cell by cell like numbers: a later row of one time wins, a row's null
// stays null, and FillPrevious repeats the cell before a missing one.
TEST(LongToWideTest, JSONValuesFillLikeNumbers) {
  // The closing empty braces are an empty optional, so series a has a row at kT3 whose value is
  // null. Series a has no row at kT2, and series b has one only there, which leaves three gaps.
  auto long_frame =
      NewFrame("l", NewField("time", nullptr, std::vector<Time>{kT1, kT1, kT2, kT3}),
               NewField("host", nullptr, std::vector<std::string>{"a", "a", "b", "a"}),
               NewField<RawJSON>("j", nullptr, std::vector<std::optional<RawJSON>>{{{"1"}}, {{"[2]"}}, {{"3"}}, {}}));
  const FillMissing fill_prev{FillPrevious, 0};
  const FillMissing fill_null{FillNull, 0};
  // A number cannot fill a JSON column, so the 7 is not used and the expected cells are the same
  // as for FillNull.
  const FillMissing fill_value{FillValue, 7};
  const std::string kTimes = "time []time.Time: 1970-01-01T00:00:01Z 1970-01-01T00:00:02Z 1970-01-01T00:00:03Z";
  // With FillPrevious, series a repeats [2] at kT2 but keeps its own null at kT3, because a stored
  // null is not a gap. Series b starts with null, having nothing to repeat, and then carries 3
  // forward.
  const std::vector<std::pair<const FillMissing*, std::vector<std::string>>> cases = {
      {&fill_prev, {kTimes, "j{host=a} []*json.RawMessage: [2] [2] <nil>", "j{host=b} []*json.RawMessage: <nil> 3 3"}},
      {&fill_null,
       {kTimes, "j{host=a} []*json.RawMessage: [2] <nil> <nil>", "j{host=b} []*json.RawMessage: <nil> 3 <nil>"}},
      {&fill_value,
       {kTimes, "j{host=a} []*json.RawMessage: [2] <nil> <nil>", "j{host=b} []*json.RawMessage: <nil> 3 <nil>"}},
  };
  for (const auto& [fill, want] : cases) {
    auto wide = LongToWide(*long_frame, fill);
    ASSERT_TRUE(wide.ok()) << wide.error().Message();
    EXPECT_EQ(Describe(**wide), want) << fill->Mode;
  }
}

TEST(GetMissingTest, Modes) {
  // The last argument of GetMissing is the row to repeat, and -1 means there is none. Row 0 holds
  // 5 and row 1 is null, so both a real value and a stored null can be asked for.
  auto f = NewField("v", nullptr, std::vector<std::optional<int8_t>>{5, std::nullopt});
  const FillMissing prev{FillPrevious, 0};
  // A null pointer is an error here, whereas LongToWide accepts one and picks the gap value
  // itself.
  EXPECT_EQ(GetMissing(nullptr, *f, 0).error().Message(), "fill missing is disabled");
  EXPECT_EQ(*GetMissing(&prev, *f, 0), Value(int8_t{5}));
  EXPECT_TRUE(GetMissing(&prev, *f, 1)->IsNull());
  EXPECT_TRUE(GetMissing(&prev, *f, -1)->IsNull());
  // The 3 must be ignored, because the number counts only in FillValue mode.
  const FillMissing null_fill{FillNull, 3};
  EXPECT_TRUE(GetMissing(&null_fill, *f, 0)->IsNull());
  const FillMissing odd{static_cast<FillMode>(9), 3};
  EXPECT_TRUE(GetMissing(&odd, *f, 0)->IsNull());
  const FillMissing value{FillValue, 300.7};
  EXPECT_EQ(*GetMissing(&value, *f, 0), Value(int8_t{44}));  // 300 keeps its low 8 bits
}

TEST(GetMissingTest, Float64ToType) {
  // Conversion to an integer cuts towards zero, giving -2 for -2.9 and 7 for 7.5. A nullable
  // target type yields an ordinary value of its base type.
  EXPECT_EQ(*float64ToType(FieldTypeInt64, -2.9), Value(int64_t{-2}));
  EXPECT_EQ(*float64ToType(FieldTypeNullableUint16, 7.5), Value(uint16_t{7}));
  // This is 2^64 - 2048, the largest double below 2^64. It and the 2^63 in the next check are
  // beyond int64, so an unsigned target cannot be reached by way of a signed conversion.
  EXPECT_EQ(*float64ToType(FieldTypeUint64, 18446744073709549568.0), Value(uint64_t{18446744073709549568ULL}));
  EXPECT_EQ(*float64ToType(FieldTypeUint64, 9223372036854775808.0), Value(uint64_t{1} << 63));
  // The expected value is the float nearest to 0.1, which differs from the double 0.1 checked
  // next.
  EXPECT_EQ(*float64ToType(FieldTypeNullableFloat32, 0.1), Value(0.1f));
  EXPECT_EQ(*float64ToType(FieldTypeFloat64, 0.1), Value(0.1));
  // These types have no numeric form, so the result is an error and not a zero that could pass for
  // data.
  for (FieldType t : {FieldTypeString, FieldTypeBool, FieldTypeTime, FieldTypeJSON, FieldTypeEnum, FieldTypeInvalid}) {
    EXPECT_EQ(float64ToType(t, 1).error().Message(), "no numeric value") << t;
  }
}

TEST(SortWideFrameFieldsTest, Order) {
  // The fields are empty because only their names and labels take part in the ordering.
  auto field = [](std::string name, std::shared_ptr<Labels> labels) {
    return NewField(std::move(name), std::move(labels), std::vector<double>{});
  };
  auto frame = NewFrame("w", field("mem", NewLabels({{"host", "b"}})), field("cpu", NewLabels({{"host", "b"}})),
                        NewField("time", nullptr, std::vector<Time>{}), field("mem", NewLabels({{"host", "a"}})),
                        field("cpu", NewLabels({{"host", "a"}})), field("cpu", nullptr));
  // The returned error is false when sorting succeeded. The time field moves to the front, then
  // names decide, then the value of host. The cpu field without labels comes before host=a because
  // its missing host counts as empty.
  ASSERT_FALSE(SortWideFrameFields(*frame, {"host"}));
  EXPECT_EQ(Describe(*frame),
            (std::vector<std::string>{"time []time.Time:", "cpu []float64:", "cpu{host=a} []float64:",
                                      "cpu{host=b} []float64:", "mem{host=a} []float64:", "mem{host=b} []float64:"}));

  // Without factor names, the labels' text decides; absent factor labels count as empty.
  auto by_text = NewFrame("w", NewField("time", nullptr, std::vector<Time>{}), field("v", NewLabels({{"b", "1"}})),
                          field("v", NewLabels({{"a", "2"}})));
  ASSERT_FALSE(SortWideFrameFields(*by_text));
  EXPECT_EQ(by_text->Fields[1]->Labels->String(), "a=2");
  // Sorting by b alone still leaves a=2 first: that field has no b label, and the empty text it
  // counts as is smaller than "1".
  ASSERT_FALSE(SortWideFrameFields(*by_text, {"b"}));
  EXPECT_EQ(by_text->Fields[1]->Labels->String(), "a=2");

  // A long frame is refused, because its columns are not series that could be put in order by
  // their labels.
  EXPECT_EQ(SortWideFrameFields(*CpuLong()).Message(),
            "field sorting for a wide time series frame called on a series that is not a wide frame");
}

}  // namespace
}  // namespace vontra::sdk::data
