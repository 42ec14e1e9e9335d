/*
 * Tests three small text helpers: reading a boolean, comparing without regard to ASCII case, and
 * writing bytes as hex. The tables dwell on inputs just outside what is accepted.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "sdk/text/ascii_fold.h"
#include "sdk/text/hex.h"
#include "sdk/text/parse_bool.h"

namespace vontra::sdk::text {
namespace {

TEST(ParseBoolTest, TakesTheGoSpellingsOnly) {
  struct Case {
    std::string_view in;
    std::optional<bool> want;
  };
  // Words are taken in lower case, in upper case or with a capital first letter, so "tRUE" fails.
  // A result of nullopt keeps bad input apart from a valid false, and nothing is trimmed, as "
  // true" shows.
  for (const Case& c : std::vector<Case>{{"1", true},
                                         {"t", true},
                                         {"T", true},
                                         {"true", true},
                                         {"TRUE", true},
                                         {"True", true},
                                         {"0", false},
                                         {"f", false},
                                         {"F", false},
                                         {"false", false},
                                         {"FALSE", false},
                                         {"False", false},
                                         {"", std::nullopt},
                                         {"tRUE", std::nullopt},
                                         {"yes", std::nullopt},
                                         {" true", std::nullopt},
                                         {"01", std::nullopt}}) {
    EXPECT_EQ(ParseBool(c.in), c.want) << c.in;
  }
}

TEST(EqualFoldAsciiTest, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(EqualFoldAscii("TypeVersion", "typeversion"));
  EXPECT_TRUE(EqualFoldAscii("", ""));
  EXPECT_FALSE(EqualFoldAscii("type", "types"));
  // '@' and '`' sit beside the letter ranges and must not fold onto them.
  EXPECT_FALSE(EqualFoldAscii("@", "`"));
  // "[" is 0x5B and "{" is 0x7B, just past "Z" and "z". They differ by 0x20 as a letter's two
  // cases do, so folding by that bit alone would wrongly match them.
  EXPECT_FALSE(EqualFoldAscii("[", "{"));
  // The second bytes, 0x84 and 0xA4, also differ by 0x20 only.
  EXPECT_FALSE(EqualFoldAscii("\xC3\x84", "\xC3\xA4"));  // Ä and ä: not ASCII
}

TEST(HexEncodeTest, TwoLowerCaseDigitsPerByte) {
  // 0x00 and 0x0f would lose a digit if the leading zero were not written.
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff, 0x4b};
  EXPECT_EQ(HexEncode(bytes), "000fa0ff4b");
  EXPECT_EQ(HexEncode({}), "");
}

}  // namespace
}  // namespace vontra::sdk::text
