/*
 * Converts geometry text to binary in one left-to-right pass. A small reader keeps a position in
 * the text and yields words, punctuation and numbers, while the Put helpers append little-endian
 * fields to an output string. The entry point checks the keyword against the column's type, writes
 * the byte-order mark and type code, then has Points parse each coordinate list. A mismatch at any
 * step drops the partial output and returns an error that quotes the whole text.
 */
#include "tools/demo_gateway/geometry_literal.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vontra::tools::demo_gateway {

namespace errors = sdk::errors;

namespace {

class WktReader {
 public:
  explicit WktReader(std::string_view text) : text_(text) {}

  // The next word, upper-cased; empty when none follows.
  std::string Word() {
    SkipSpace();
    std::string word;
    // Stops at the first character that is not a letter, so 'POINT(1 2)' and 'POINT (1 2)' both
    // yield POINT.
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) {
      word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_++]))));
    }
    return word;
  }

  bool Accept(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // An upper-cased word that is next, without taking it.
  bool PeekWord(std::string_view word) {
    WktReader copy = *this;
    return copy.Word() == word;
  }

  bool Number(double& out) {
    SkipSpace();
    // from_chars skips no leading space, hence the call above. It also reads "inf" and "nan",
    // which the finite test turns away.
    const auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), out);
    if (ec != std::errc() || !std::isfinite(out)) return false;
    pos_ = static_cast<std::size_t>(end - text_.data());
    return true;
  }

  bool AtEnd() {
    SkipSpace();
    return pos_ == text_.size();
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void PutF64(std::string& out, double d) {
  const auto v = std::bit_cast<std::uint64_t>(d);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// "(x y, x y, ...)" as a count and the points.
bool Points(WktReader& in, std::string& out) {
  if (!in.Accept('(')) return false;
  // The count precedes the points in the binary but is known only at the closing parenthesis, so
  // the coordinates wait here.
  std::vector<double> xy;
  do {
    double x = 0, y = 0;
    if (!in.Number(x) || !in.Number(y)) return false;
    xy.push_back(x);
    xy.push_back(y);
  } while (in.Accept(','));
  if (!in.Accept(')')) return false;
  PutU32(out, static_cast<std::uint32_t>(xy.size() / 2));
  for (double d : xy) PutF64(out, d);
  return true;
}

}  // namespace

errors::Result<std::string> WellKnownBinaryFromText(std::string_view text, stargate::TypeSpec::Basic type) {
  const auto bad = [&] {
    return errors::Errorf("invalid {} literal '{}'", stargate::TypeSpec::Basic_Name(type), text);
  };
  WktReader in(text);
  if (in.Word() != stargate::TypeSpec::Basic_Name(type)) return bad();
  std::string out(1, '\1');  // little-endian
  const bool empty = in.PeekWord("EMPTY");
  if (empty) in.Word();
  switch (type) {
    case stargate::TypeSpec::POINT: {
      PutU32(out, 1);
      if (empty) {
        PutF64(out, std::numeric_limits<double>::quiet_NaN());
        PutF64(out, std::numeric_limits<double>::quiet_NaN());
        break;
      }
      std::string points;
      // Points writes a 4-byte count and 16 bytes per pair, so 20 bytes means exactly one point. A
      // point's binary has no count, so those 4 bytes are cut off.
      if (!Points(in, points) || points.size() != 4 + 16) return bad();
      out += points.substr(4);
      break;
    }
    case stargate::TypeSpec::LINESTRING:
      PutU32(out, 2);
      if (empty) {
        PutU32(out, 0);
      } else if (!Points(in, out)) {
        return bad();
      }
      break;
    case stargate::TypeSpec::POLYGON: {
      PutU32(out, 3);
      if (empty) {
        PutU32(out, 0);
        break;
      }
      if (!in.Accept('(')) return bad();
      // Collected apart from `out` because the number of rings must be written ahead of them.
      std::string rings;
      std::uint32_t n = 0;
      do {
        if (!Points(in, rings)) return bad();
        ++n;
      } while (in.Accept(','));
      if (!in.Accept(')')) return bad();
      PutU32(out, n);
      out += rings;
      break;
    }
    default:
      return bad();
  }
  // Rejects text left after a complete geometry, as in 'POINT (1 2) 3'.
  if (!in.AtEnd()) return bad();
  return out;
}

}  // namespace vontra::tools::demo_gateway
