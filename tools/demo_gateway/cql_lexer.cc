/*
 * Splits a CQL statement into tokens in one left-to-right pass. The loop in Tokenize skips white
 * space and comments, then tries the token forms in a fixed order at the current position and
 * moves past the one that matches. The order matters, as several forms can begin with a digit or a
 * letter: UUID, blob, duration, number, then identifier. The two length functions only measure and
 * leave the position to the loop. The first error ends the scan, and no tokens are returned.
 */
#include "tools/demo_gateway/cql_lexer.h"

#include <cctype>

namespace vontra::tools::demo_gateway {
namespace {

namespace errors = sdk::errors;

// The cast keeps bytes above 127 from reaching the ctype functions as negative values, which would
// be undefined behaviour.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsIdentPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Length of a UUID literal at the start of `s`, or 0.
std::size_t UuidLength(std::string_view s) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  std::size_t pos = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (pos >= s.size() || s[pos] != '-') return 0;
      ++pos;
    }
    for (int i = 0; i < kGroups[g]; ++i, ++pos) {
      if (pos >= s.size() || !IsHex(s[pos])) return 0;
    }
  }
  // One more letter, digit or underscore after the last group means a longer word, which is no
  // UUID.
  if (pos < s.size() && IsIdentPart(s[pos])) return 0;
  return pos;
}

// Length of a duration literal at the start of `s`: quantities with units, as 1h30m or 2mo3d, which
// ParseDuration reads; or 0. No unit has an e, so 1e3 stays a number.
std::size_t DurationLength(std::string_view s) {
  const auto unit_letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E'; };
  std::size_t pos = 0;
  // A turn needs digits and then a unit: 1h30m takes two turns and gives 5, while 12 has no unit
  // and gives 0, which leaves it to the number branch.
  while (pos < s.size() && IsDigit(s[pos])) {
    while (pos < s.size() && IsDigit(s[pos])) ++pos;
    const std::size_t unit = pos;
    while (pos < s.size() && unit_letter(s[pos])) ++pos;
    if (pos == unit) return 0;
  }
  if (pos < s.size() && IsIdentPart(s[pos])) return 0;
  return pos;
}

}  // namespace

errors::Result<std::vector<Token>> Tokenize(std::string_view cql) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const std::size_t n = cql.size();
  while (true) {
    while (i < n && std::isspace(static_cast<unsigned char>(cql[i]))) ++i;
    if (i >= n) break;
    const std::size_t start = i;
    std::string_view rest = cql.substr(i);
    if (rest.starts_with("--") || rest.starts_with("//")) {
      while (i < n && cql[i] != '\n') ++i;
      continue;
    }
    if (rest.starts_with("/*")) {
      std::size_t close = cql.find("*/", i + 2);
      if (close == std::string_view::npos) return errors::New("unterminated comment");
      i = close + 2;
      continue;
    }
    Token t;
    t.offset = start;
    // Must come first: 123e4567-... would otherwise start as the number 123e4567, and a UUID
    // beginning with a letter as an identifier.
    if (std::size_t len = UuidLength(rest); len > 0) {
      t.kind = Token::Kind::Uuid;
      t.text = std::string(rest.substr(0, len));
      i += len;
    } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
      // Blobs are tried before durations, because 0xab also has the shape of digits followed by
      // unit letters.
      i += 2;
      while (i < n && IsHex(cql[i])) ++i;
      t.kind = Token::Kind::Blob;
      t.text = std::string(cql.substr(start + 2, i - start - 2));
    } else if (std::size_t len = DurationLength(rest); len > 0) {
      t.kind = Token::Kind::Duration;
      for (char c : rest.substr(0, len))
        t.text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      i += len;
    } else if (IsDigit(cql[i]) || (cql[i] == '.' && i + 1 < n && IsDigit(cql[i + 1]))) {
      while (i < n && IsDigit(cql[i])) ++i;
      if (i < n && cql[i] == '.') {
        ++i;
        while (i < n && IsDigit(cql[i])) ++i;
      }
      if (i < n && (cql[i] == 'e' || cql[i] == 'E')) {
        // The exponent is taken only when a digit follows, so 2e is the number 2 and then the
        // identifier e.
        std::size_t j = i + 1;
        if (j < n && (cql[j] == '+' || cql[j] == '-')) ++j;
        if (j < n && IsDigit(cql[j])) {
          i = j;
          while (i < n && IsDigit(cql[i])) ++i;
        }
      }
      t.kind = Token::Kind::Number;
      t.text = std::string(cql.substr(start, i - start));
    } else if (IsIdentStart(cql[i])) {
      while (i < n && IsIdentPart(cql[i])) ++i;
      t.kind = Token::Kind::Identifier;
      for (char c : cql.substr(start, i - start)) {
        t.text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      }
    } else if (cql[i] == '\'' || cql[i] == '"') {
      const char quote = cql[i++];
      t.kind = quote == '\'' ? Token::Kind::String : Token::Kind::QuotedName;
      while (true) {
        if (i >= n) {
          return errors::Errorf("unterminated {} starting at position {}", quote == '\'' ? "string" : "quoted name",
                                start);
        }
        if (cql[i] == quote) {
          // A doubled quote stands for one, so 'it''s' gives it's; a single one ends the literal.
          if (i + 1 < n && cql[i + 1] == quote) {
            t.text.push_back(quote);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text.push_back(cql[i++]);
      }
    } else {
      static constexpr std::string_view kTwo[] = {"<=", ">=", "!="};
      t.kind = Token::Kind::Symbol;
      // Two-character symbols are tried first, so that <= does not become < and =.
      for (std::string_view two : kTwo) {
        if (rest.starts_with(two)) t.text = std::string(two);
      }
      if (t.text.empty()) {
        static constexpr std::string_view kOne = "(),;.*=<>[]{}:-+?";
        if (kOne.find(cql[i]) == std::string_view::npos) {
          return errors::Errorf("unexpected character '{}' at position {}", cql[i], start);
        }
        t.text = std::string(1, cql[i]);
      }
      i += t.text.size();
    }
    tokens.push_back(std::move(t));
  }
  // The End token is present even for empty input, and the parser relies on it to stop.
  Token end;
  end.offset = n;
  tokens.push_back(std::move(end));
  return tokens;
}

}  // namespace vontra::tools::demo_gateway
