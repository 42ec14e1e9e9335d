/*
 * Checks that MarshalArrowReleasing gives the same bytes as MarshalArrow while emptying fields
 * that no one else holds. A field shared with a second frame must keep its rows, and a refused
 * frame must stay untouched.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sdk/data/arrow/arrow_encoding.h"
#include "sdk/data/field.h"
#include "sdk/data/frame.h"
#include "sdk/data/frame_meta.h"

namespace vontra::sdk::data {
namespace {

TEST(MarshalArrowReleasing, WritesTheSameFileAndFreesTheFieldsTheFrameAloneHolds) {
  auto shared = NewField("n", NewLabels({{"host", "a"}}), std::vector<int64_t>{7, 8, 9});
  // The first two fields are handed straight to the frame, which makes it their sole owner.
  auto frame = NewFrame("f", NewField("s", nullptr, std::vector<std::string>{"a", "bb", "ccc"}),
                        NewField<double>("x", nullptr, std::vector<std::optional<double>>{1, std::nullopt, 3}), shared);
  auto other = NewFrame("g", shared);
  auto meta = std::make_shared<FrameMeta>();
  meta->ExecutedQueryString = "select";
  frame->SetMeta(meta);

  // Runs first, because the releasing call empties the fields it would read.
  auto plain = MarshalArrow(*frame, "A");
  ASSERT_TRUE(plain.ok());
  auto releasing = MarshalArrowReleasing(*frame, "A");
  ASSERT_TRUE(releasing.ok());
  EXPECT_EQ(releasing->view(), plain->view());

  EXPECT_EQ(frame->Fields[0]->Len(), 0u);
  EXPECT_EQ(frame->Fields[1]->Len(), 0u);
  // Freeing drops the rows but keeps the field's type.
  EXPECT_EQ(frame->Fields[1]->Type(), FieldTypeNullableFloat64);
  EXPECT_EQ(shared->Len(), 3u);
  EXPECT_EQ(other->Fields[0]->Len(), 3u);

  // A frame whose fields are of unequal length is refused before anything is freed.
  auto ragged = NewFrame("r", NewField("a", nullptr, std::vector<int64_t>{1}),
                         NewField("b", nullptr, std::vector<int64_t>{1, 2}));
  EXPECT_FALSE(MarshalArrowReleasing(*ragged, "A").ok());
  EXPECT_EQ(ragged->Fields[0]->Len(), 1u);
}

}  // namespace
}  // namespace vontra::sdk::data
