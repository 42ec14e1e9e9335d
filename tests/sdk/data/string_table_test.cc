/*
 * Checks the text table that StringTable draws from a Frame: two heading lines, then a grid with a
 * header block and the rows. Sample supplies four fields of different element types. The two
 * arguments limit columns and rows, and the tests compare whole tables because widths, padding and
 * the "..." markers depend on each other.
 */
#include "sdk/data/string_table.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sdk/data/frame.h"

namespace vontra::sdk::data {
namespace {

std::shared_ptr<Frame> Sample() {
  // Times are nanoseconds, so the second is 1.5 s. Labels are given as b, a to show that they
  // print sorted, and the missing value and the NaN must stay distinct.
  return NewFrame("resp", NewField("t", nullptr, std::vector<Time>{Time{0}, Time{1'500'000'000}, Time{3'000'000'000}}),
                  NewField("v", NewLabels({{"b", "2"}, {"a", "1"}}),
                           std::vector<std::optional<double>>{1e6, std::nullopt, std::nan("")}),
                  NewField("s", nullptr, std::vector<std::string>{"x", "yé", "z"}),
                  NewField("j", nullptr, std::vector<RawJSON>{{"[1,2]"}, {"{}"}, {"null"}}));
}

TEST(StringTableTest, WholeFrame) {
  // Columns are as wide as their widest line in characters (yé is two), cells by element type.
  auto text = Sample()->StringTable(-1, -1);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "Name: resp\n"
            "Dimensions: 4 Fields by 3 Rows\n"
            "+------------------------+------------------+----------------+-------------------------+\n"
            "| Name: t                | Name: v          | Name: s        | Name: j                 |\n"
            "| Labels:                | Labels: a=1, b=2 | Labels:        | Labels:                 |\n"
            "| Type: []time.Time      | Type: []*float64 | Type: []string | Type: []json.RawMessage |\n"
            "+------------------------+------------------+----------------+-------------------------+\n"
            "| 1970-01-01T00:00:00Z   | 1e+06            | x              | [1,2]                   |\n"
            "| 1970-01-01T00:00:01.5Z | null             | y\xc3\xa9             | {}                      |\n"
            "| 1970-01-01T00:00:03Z   | NaN              | z              | null                    |\n"
            "+------------------------+------------------+----------------+-------------------------+\n");
}

TEST(StringTableTest, Limits) {
  auto frame = Sample();
  // Two columns: field 0 and the "...+3 field..." column; two rows: one real row, one of "...".
  auto text = frame->StringTable(2, 2);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "Name: resp\n"
            "Dimensions: 4 Fields by 3 Rows\n"
            "+----------------------+----------------+\n"
            "| Name: t              | ...+3 field... |\n"
            "| Labels:              |                |\n"
            "| Type: []time.Time    |                |\n"
            "+----------------------+----------------+\n"
            "| 1970-01-01T00:00:00Z | ...            |\n"
            "| ...                  | ...            |\n"
            "+----------------------+----------------+\n");
  auto header_only = frame->StringTable(-1, 0);
  ASSERT_TRUE(header_only.ok());
  // Two heading lines, then a border, three header lines and a closing border. With no rows, no
  // second closing border follows.
  EXPECT_EQ(std::count(header_only->begin(), header_only->end(), '\n'), 2 + 5);
  // A row limit at or above the row count writes every row.
  EXPECT_EQ(*frame->StringTable(0, 3), *frame->StringTable(-5, 100));
  // 1 is refused because its only column would be the summary. 2 still leaves room for one field
  // beside it, and 0 or less means no limit.
  EXPECT_EQ(frame->StringTable(1, 1).error().Message(),
            "maxFields must be less than 0 (unlimited) or greather than 2, got 1");
  // One field now has four rows and the others three, so no table can be drawn. This spoils the
  // frame and therefore comes last.
  frame->Fields[0]->Append(Time{1});
  EXPECT_FALSE(frame->StringTable(-1, -1).ok());
  // Without fields only the heading remains, with no grid.
  EXPECT_EQ(*NewFrame("e")->StringTable(-1, -1), "Name: e\nDimensions: 0 Fields by 0 Rows\n");
}

}  // namespace
}  // namespace vontra::sdk::data
