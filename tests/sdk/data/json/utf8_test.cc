#include "sdk/json/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sdk/data/field.h"
#include "sdk/data/frame.h"
#include "sdk/data/json/json_frame_writer.h"

namespace vontra::sdk::data {
namespace {

constexpr char kFFFD[] = "\xEF\xBF\xBD";

TEST(Utf8Test, EachBadByteBecomesOneReplacement) {
  const std::string r = kFFFD;
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii, longer than one eight-byte word", "plain ascii, longer than one eight-byte word"},
      {"h\xC3\xA9llo \xE6\x9D\xB1 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "h\xC3\xA9llo \xE6\x9D\xB1 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"\xFF\xFE"
       "A\xC3",
       r + r + "A" + r},                    // the blob cell of the bug report
      {"\xC0\x80", r + r},                  // overlong NUL
      {"\xE0\x9F\xBF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", r + r},
      {"\xE6\x9D", r + r},  // cut short at the end
      {"\xE6\x9D"
       "A",
       r + r + "A"},                                                  // cut short before ASCII
      {"0123456789abcdef\x80tail", "0123456789abcdef" + r + "tail"},  // after a run of whole words
      {std::string("a\0b\xC3", 4), std::string("a\0b", 3) + r},
  };
  for (const Case& c : cases) {
    std::string got = c.in;
    json::ToValidUTF8(got);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(json::ValidUTF8Prefix(got), got.size());
    EXPECT_EQ(json::ValidUTF8Prefix(c.in) == c.in.size(), c.in == c.want);
  }
}

// Every way of putting a text into a string field stores valid UTF-8, so both encodings write the
// same characters without checking again.
TEST(Utf8Test, StringFieldsHoldOnlyValidTexts) {
  const std::string bad =
      "\xFF\xFE"
      "A\xC3";
  const std::string want = std::string(kFFFD) + kFFFD + "A" + kFFFD;

  auto plain = NewField("p", nullptr, std::vector<std::string>{bad});
  auto moved = NewField("m", nullptr, std::vector<std::string>{std::string(bad)});
  auto nullable = NewField("n", nullptr, std::vector<std::optional<std::string>>{bad, std::nullopt});
  for (const auto& f : {plain, moved, nullable}) EXPECT_EQ(f->At(0), Value(want)) << f->Name;

  auto edited = NewField("e", nullptr, std::vector<std::optional<std::string>>{"a", "b", "c"});
  edited->Set(0, Value(bad));
  edited->SetConcrete(1, Value(bad));
  edited->Append(Value(bad));
  edited->Insert(0, Value(bad));
  edited->Typed<std::string>().SetValue(3, bad);
  edited->Typed<std::string>().AppendValue(bad);
  for (size_t i = 0; i < edited->Len(); ++i) EXPECT_EQ(edited->At(i), Value(want)) << i;

  // The JSON encoding carries the stored text as it is.
  auto json = FrameToJSON(*NewFrame("f", plain), IncludeDataOnly);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, "{\"data\":{\"values\":[[\"" + want + "\"]]}}");
}

}  // namespace
}  // namespace vontra::sdk::data
