/*
 * Checks how Quote puts text between double quotes and escapes what does not print.
 */
#include "sdk/errors/quote.h"

#include <gtest/gtest.h>

namespace vontra::sdk::errors {
namespace {

TEST(Quote, EscapesWhatDoesNotPrint) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"", R"("")"}, Case{"w3c", R"("w3c")"}, Case{" jaeger", R"(" jaeger")"},
                        Case{"say \"hi\"\\", R"("say \"hi\"\\")"}, Case{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
                        Case{std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
                        Case{"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable UTF-8 stays
                        Case{"\xc2\x85\xe2\x80\xa8\xef\xbb\xbf", R"("\u0085\u2028\ufeff")"},
                        Case{"\xff\xc3(\xed\xa0\x80", R"("\xff\xc3(\xed\xa0\x80")"}}) {  // not UTF-8
    EXPECT_EQ(Quote(c.in), c.out) << c.out;
  }
}

}  // namespace
}  // namespace vontra::sdk::errors
