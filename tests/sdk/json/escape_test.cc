#include "sdk/json/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace vontra::sdk::json {
namespace {

std::string Esc(std::string_view s, const StringEscape& e) {
  std::string out;
  AppendQuoted(out, s, e);
  return out;
}

TEST(EscapeTest, Escapings) {
  struct Case {
    std::string in;
    std::string plain;
    std::string html;
  };
  const Case cases[] = {
      {"abc", R"("abc")", R"("abc")"},
      {"\"\\", R"("\"\\")", R"("\"\\")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {std::string("\b\f\x01\x1f\0", 5), R"("\u0008\u000c\u0001\u001f\u0000")", R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"<b>&", R"("<b>&")", R"("\u003cb\u003e\u0026")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\xe2\x80\xa8\xe2\x80\xa9\"", R"("\u2028\u2029")"},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\"", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
      // Invalid UTF-8: a lone continuation byte, a truncated sequence, a surrogate, an overlong form.
      {"a\x80z", "\"a\x80z\"", R"("a\ufffdz")"},
      {"\xe2\x80", "\"\xe2\x80\"", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", "\"\xed\xa0\x80\"", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\xaf", "\"\xc0\xaf\"", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Esc(c.in, kPlainEscape), c.plain) << c.in;
    EXPECT_EQ(Esc(c.in, kHTMLSafeEscape), c.html) << c.in;
  }
  // The other choices: the log lines' short \b and \f, and HTML-safe text that keeps invalid bytes.
  EXPECT_EQ(Esc("\b\f<\x80", StringEscape{true, true, true}), R"("\b\f\u003c\ufffd")");
  EXPECT_EQ(Esc("<\x80\xe2\x80\xa8", StringEscape{true, false, false}), "\"\\u003c\x80\\u2028\"");
  EXPECT_EQ(Esc("<\x80", StringEscape{false, true, false}), R"("<\ufffd")");
}

// Texts are checked eight bytes at a time, the last word overlapping the one before it: a byte
// that needs a look is found at every place inside and across those words.
TEST(EscapeTest, SpecialBytesAtEveryOffset) {
  struct Case {
    std::string byte;
    std::string plain;
    std::string html;
  };
  const Case cases[] = {
      {"\"", R"(\")", R"(\")"},
      {"\\", R"(\\)", R"(\\)"},
      {"\x01", R"(\u0001)", R"(\u0001)"},
      {"\x1f", R"(\u001f)", R"(\u001f)"},
      {"<", "<", R"(\u003c)"},
      {"&", "&", R"(\u0026)"},
      {"\xff", "\xff", R"(\ufffd)"},
      {"\xe2\x80\xa9", "\xe2\x80\xa9", R"(\u2029)"},
      {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
      // Neighbours of the classes' edges copy as they are.
      {" ", " ", " "},
      {"\x7f", "\x7f", "\x7f"},
  };
  for (const auto& c : cases) {
    for (size_t n = 1; n <= 26; ++n) {
      for (size_t at = 0; at < n; ++at) {
        const std::string head(at, 'a');
        // A space right after a control byte takes the borrow of the word check.
        const std::string tail(n - at - 1, ' ');
        const std::string in = head + c.byte + tail;
        ASSERT_EQ(Esc(in, kPlainEscape), '"' + head + c.plain + tail + '"') << n << " " << at;
        ASSERT_EQ(Esc(in, kHTMLSafeEscape), '"' + head + c.html + tail + '"') << n << " " << at;
      }
    }
  }
  // Two escapes in one word, and a text that needs none, of every length around a word.
  EXPECT_EQ(Esc("abc<de>fghij", kHTMLSafeEscape), R"("abc\u003cde\u003efghij")");
  for (size_t n = 0; n <= 24; ++n)
    EXPECT_EQ(Esc(std::string(n, 'x'), kHTMLSafeEscape), '"' + std::string(n, 'x') + '"');
}

// The pointer form writes the same bytes and stays within the room it asks for.
TEST(EscapeTest, WorstCaseFitsTheRoom) {
  const std::string worst(64, '\x01');
  std::string buf(MaxQuotedSize(worst.size()) + 1, '#');
  char* end = WriteHTMLSafeQuoted(buf.data(), worst);
  EXPECT_EQ(static_cast<size_t>(end - buf.data()), MaxQuotedSize(worst.size()));
  EXPECT_EQ(buf.back(), '#');
}

}  // namespace
}  // namespace vontra::sdk::json
