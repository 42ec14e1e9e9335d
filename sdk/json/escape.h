// JSON string escaping, written once for every JSON output of the plugin: the frame and response
// encodings, the record JSON of meta and config, the Arrow metadata texts and the log lines.
//
// The plain escaping writes the quotation mark and the backslash after a backslash, line feed,
// carriage return and tab as \n, \r and \t and every other byte below 0x20 as \u00XX; every other
// byte is copied. The options add the HTML-safe forms (<, >, & and U+2028, U+2029 as \u escapes),
// the replacement of bytes outside valid UTF-8 by \ufffd, and the short forms \b and \f.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vontra::sdk::json {

struct StringEscape {
  // <, >, & as \u003c, \u003e, \u0026 and U+2028, U+2029 as \u2028, \u2029.
  bool html = false;
  // Each byte that is not part of a valid UTF-8 sequence as \ufffd.
  bool replace_invalid_utf8 = false;
  // Backspace and form feed as \b and \f instead of \u0008 and \u000c.
  bool short_bf = false;
};

inline constexpr StringEscape kPlainEscape{};
inline constexpr StringEscape kHTMLSafeEscape{true, true, false};

// The most bytes a quoted, escaped text of `n` bytes can take (every byte as a \u escape).
constexpr size_t MaxQuotedSize(size_t n) { return n * 6 + 2; }

// Writes `s` quoted and escaped at `p`, which has room for MaxQuotedSize(s.size()) bytes, and
// returns the end of what was written.
char* WriteQuoted(char* p, std::string_view s, const StringEscape& esc);
// The two escapings of the frame encodings, without the choice made per call.
char* WritePlainQuoted(char* p, std::string_view s);
char* WriteHTMLSafeQuoted(char* p, std::string_view s);

// Appends `s` quoted and escaped.
void AppendQuoted(std::string& out, std::string_view s, const StringEscape& esc);

}  // namespace vontra::sdk::json
