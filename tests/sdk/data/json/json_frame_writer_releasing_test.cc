#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "sdk/data/field.h"
#include "sdk/data/frame.h"
#include "sdk/data/json/json_frame_writer.h"
#include "sdk/data/json/json_writer.h"

namespace vontra::sdk::data {
namespace {

// A frame whose fields each take a different road through the writer: a text column, a float column
// with entities and a time column with nanos (both read again after the values), and a column that
// another frame shares.
struct Fixture {
  std::shared_ptr<Field> shared = NewField("n", nullptr, std::vector<int64_t>{7, 8, 9});
  std::shared_ptr<Frame> frame = NewFrame(
      "f", NewField("s", nullptr, std::vector<std::string>{"a", "bb", "ccc"}),
      NewField("x", nullptr, std::vector<double>{1, std::numeric_limits<double>::quiet_NaN(), 3}),
      NewField("t", nullptr, std::vector<Time>{Time::FromUnixNano(1'000'500), Time::FromUnixMilli(2), Time{}}), shared);
  std::shared_ptr<Frame> other = NewFrame("g", shared);
};

std::string Written(JsonWriter& w) { return std::string(w.Release().view()); }

TEST(WriteFrameJSONReleasing, WritesTheSameDocumentAndFreesOnlyWhatNothingReadsAgain) {
  for (FrameInclude include : {IncludeAll, IncludeDataOnly, IncludeSchemaOnly}) {
    SCOPED_TRACE(include);
    Fixture fx;
    JsonWriter plain, releasing;
    ASSERT_FALSE(WriteFrameJSON(plain, *fx.frame, include, "A"));
    ASSERT_FALSE(WriteFrameJSONReleasing(releasing, *fx.frame, include, "A"));
    EXPECT_EQ(Written(releasing), Written(plain));

    const bool data = include != IncludeSchemaOnly;
    EXPECT_EQ(fx.frame->Fields[0]->Len(), data ? 0u : 3u);
    EXPECT_EQ(fx.frame->Fields[0]->Type(), FieldTypeString);
    EXPECT_EQ(fx.frame->Fields[1]->Len(), 3u);  // its entities come after every column's values
    EXPECT_EQ(fx.frame->Fields[2]->Len(), 3u);  // and its nanos after those
    EXPECT_EQ(fx.shared->Len(), 3u);
  }
}

}  // namespace
}  // namespace vontra::sdk::data
