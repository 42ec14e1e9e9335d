/*
 * Covers a frame as a table of fields: adding, changing and deleting rows, checking that fields
 * have equal lengths, finding and renaming fields, and making empty or filtered copies. Row
 * operations spread their values over the fields in order, so the fields stay aligned only when
 * each gets one. RowLen is where a ragged frame or an absent field is reported as an error.
 * Elements are addressed by field first and row second.
 */
#include "sdk/data/frame.h"

#include <gtest/gtest.h>

namespace vontra::sdk::data {
namespace {

// Returns a new frame on each call, so tests may change it freely. The second field is nullable,
// which allows rows to carry a null there.
std::shared_ptr<Frame> Sample() {
  return NewFrame("f", NewField("time", nullptr, std::vector<Time>{Time{1}, Time{2}, Time{3}}),
                  NewField("v", NewLabels({{"a", "b"}}), std::vector<std::optional<double>>{1, std::nullopt, 3}));
}

TEST(FrameTest, RowOperations) {
  auto f = Sample();
  EXPECT_EQ(f->Rows(), 3u);
  f->AppendRow(Time{4}, 4.0);
  // The null goes to the nullable second field. After the append and this insert the times are 0,
  // 1, 2, 3, 4, and SetRow then turns the 1 into 10.
  f->InsertRow(0, Time{0}, nullptr);
  f->SetRow(1, Time{10}, 10.0);
  EXPECT_EQ(*f->RowLen(), 5u);
  EXPECT_EQ(f->RowCopy(0), (std::vector<Value>{Time{0}, nullptr}));
  EXPECT_EQ(f->RowCopy(1), (std::vector<Value>{Time{10}, 10.0}));
  f->DeleteRow(0);
  // With the first row gone, the rows are (10, 10), (2, null), (3, 3) and (4, 4), so the null sits
  // in field 1, row 1.
  EXPECT_EQ(f->At(0, 0), Value(Time{10}));
  EXPECT_TRUE(f->NilAt(1, 1));
  EXPECT_EQ(*f->FloatAt(0, 3), 0.0);  // 4 ns is 0 ms
  f->Extend(2);
  EXPECT_EQ(f->Rows(), 6u);
  f->Clear();
  EXPECT_EQ(*f->RowLen(), 0u);

  // Fewer values leave the frame ragged; more values throw.
  f->AppendRow(Time{1});
  EXPECT_EQ(f->RowLen().error().Message(), "frame has different field lengths, field 0 is len 1 but field 1 is len 0");
  EXPECT_THROW(f->AppendRow(Time{1}, 1.0, 2.0), std::out_of_range);
}

TEST(FrameTest, RowLenErrors) {
  // A frame without fields has zero rows and is not an error.
  EXPECT_EQ(*NewFrame("empty")->RowLen(), 0u);
  auto ragged = NewFrame("r", NewField("a", nullptr, std::vector<int64_t>{1, 2, 3}),
                         NewField("b", nullptr, std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ragged->RowLen().error().Message(),
            "frame has different field lengths, field 0 is len 3 but field 1 is len 2");
  auto missing = NewFrame("m", NewField("a", nullptr, std::vector<int64_t>{}));
  missing->Fields.push_back(nullptr);
  EXPECT_EQ(missing->RowLen().error().Message(), "frame's field at index 1 is nil");
  // A field object with no element type is reported just like a null pointer.
  missing->Fields[1] = std::make_shared<Field>();
  EXPECT_EQ(missing->RowLen().error().Message(), "frame's field at index 1 is nil");
  // Rows gives 0 for a frame that RowLen would refuse, so a 0 from it does not prove that the
  // frame is well formed.
  EXPECT_EQ(NewFrame("x", std::make_shared<Field>())->Rows(), 0u);
}

TEST(FrameTest, Lookups) {
  auto f =
      NewFrame("f", NewField("a", nullptr, std::vector<int8_t>{}), NewField("b", nullptr, std::vector<std::string>{}),
               NewField("a", nullptr, std::vector<std::optional<int8_t>>{}));
  // With two fields named "a" the first one wins. Names are case-sensitive, and no match gives
  // index -1.
  auto [field, idx] = f->FieldByName("a");
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(field, f->Fields[0]);
  EXPECT_EQ(f->FieldByName("A").second, -1);
  // The indices follow the order of the fields, not of the requested types, and the plain int8
  // field at 0 does not match its nullable twin.
  EXPECT_EQ(f->TypeIndices({FieldTypeNullableInt8, FieldTypeString}), (std::vector<int>{1, 2}));
  EXPECT_TRUE(NewFrame("e")->TypeIndices({FieldTypeString}).empty());

  // The returned error tests false on success, so EXPECT_FALSE means that the names were set.
  EXPECT_FALSE(f->SetFieldNames({"x", "y", "z"}));
  EXPECT_EQ(f->Fields[2]->Name, "z");
  EXPECT_EQ(f->SetFieldNames({"x"}).Message(),
            "can not set field names, number of names 1 does not match frame field length 3");
  EXPECT_EQ(f->Fields[0]->Name, "x");
}

TEST(FrameTest, EmptyCopyAndFilter) {
  auto f = Sample();
  f->SetRefID("A");
  f->Fields[0]->Labels = nullptr;
  auto copy = f->EmptyCopy();
  EXPECT_EQ(copy->Name, "f");
  EXPECT_EQ(copy->RefID, "A");
  EXPECT_EQ(copy->Meta, nullptr);
  ASSERT_EQ(copy->Fields.size(), 2u);
  EXPECT_EQ(copy->Fields[1]->Type(), FieldTypeNullableFloat64);
  EXPECT_EQ(copy->Fields[1]->Len(), 0u);
  ASSERT_NE(copy->Fields[0]->Labels, nullptr);  // absent labels become an empty map
  EXPECT_TRUE(copy->Fields[0]->Labels->empty());
  // The labels are copied, not shared: the pointers differ while the contents are equal, so
  // relabelling the copy leaves the source alone.
  EXPECT_NE(copy->Fields[1]->Labels, f->Fields[1]->Labels);
  EXPECT_EQ(*copy->Fields[1]->Labels, *f->Fields[1]->Labels);

  // The callback sees the values of field 1 only, but the whole row is kept or dropped. The middle
  // row is null there, so the times 1 and 3 remain.
  auto kept = f->FilterRowsByField(1, [](const Value& v) -> errors::Result<bool> { return !v.IsNull(); });
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*kept)->Rows(), 2u);
  EXPECT_EQ((*kept)->At(0, 1), Value(Time{3}));
  EXPECT_EQ((*kept)->At(1, 1), Value(3.0));

  auto failed = f->FilterRowsByField(0, [](const Value&) -> errors::Result<bool> { return errors::New("boom"); });
  // An error from the callback ends the filtering and reaches the caller unchanged.
  EXPECT_EQ(failed.error().Message(), "boom");
  // Only one field grows, to 4 elements against 3, so the frame is ragged and the filter fails
  // although the callback accepts every value.
  f->Fields[0]->Append(Time{9});
  EXPECT_FALSE(f->FilterRowsByField(0, [](const Value&) -> errors::Result<bool> { return true; }).ok());
  auto with_nil = Sample();
  with_nil->Fields.push_back(nullptr);
  EXPECT_EQ(with_nil->FilterRowsByField(0, [](const Value&) -> errors::Result<bool> { return true; }).error().Message(),
            "frame's field at index 2 is nil");
}

}  // namespace
}  // namespace vontra::sdk::data
