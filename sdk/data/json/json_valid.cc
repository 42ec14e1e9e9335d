/*
 * Decides whether a text is exactly one JSON value with optional blanks around it, without
 * building anything or allocating. Document drives Value, which tracks open containers itself and
 * leaves keys and scalars to the smaller methods. They share the position p_, which moves forward
 * only; after a false it may stand in the middle of a token, so callers give up at once.
 */
#include "sdk/data/json/json_valid.h"

#include <cstddef>
#include <cstdint>

namespace vontra::sdk::data {
namespace {

class Validator {
 public:
  explicit Validator(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  bool Document() {
    SkipBlanks();
    if (!Value()) return false;
    SkipBlanks();
    // Anything left over fails: for "1 2" Value stops after the 1 and the 2 remains.
    return p_ == end_;
  }

 private:
  // Values are checked with an explicit stack of open containers instead of recursion.
  bool Value() {
    int depth = 0;
    // Entries below depth are set, true for an object and false for an array; they tell which
    // bracket closes the container and whether a key must follow a comma.
    bool in_object[kMaxJSONDepth];
    for (;;) {
      SkipBlanks();
      if (p_ == end_) return false;
      // One value, or the opening of a container.
      const unsigned char c = *p_;
      if (c == '[' || c == '{') {
        // Tested before the write below, so the index stays inside in_object; deeper nesting makes
        // the text invalid.
        if (depth == kMaxJSONDepth) return false;
        in_object[depth++] = c == '{';
        ++p_;
        SkipBlanks();
        if (p_ == end_) return false;
        if (*p_ == (c == '{' ? '}' : ']')) {
          ++p_;
          // An empty container is a finished value, so control falls through to the loop after
          // values. Without this case the closing bracket would be taken for a first element and
          // rejected.
          --depth;
        } else if (c == '{') {
          if (!Member()) return false;
          continue;
        } else {
          continue;
        }
      } else if (!Scalar()) {
        return false;
      }
      // After a value: a comma goes on inside the container, a closing bracket ends it.
      for (;;) {
        if (depth == 0) return true;
        SkipBlanks();
        if (p_ == end_) return false;
        const unsigned char next = *p_++;
        if (next == ',') {
          if (in_object[depth - 1] && !Member()) return false;
          // Back to the outer loop, which demands a value. In "[1,]" it meets the bracket, Number
          // finds no digit and the text fails.
          break;
        }
        if (next != (in_object[depth - 1] ? '}' : ']')) return false;
        // The closed container is itself a value of its parent, so the loop goes on. In "[1,{}]"
        // the depth returns to 1 after the braces, and the last bracket brings it to 0.
        --depth;
      }
    }
  }

  // A member key and its colon.
  bool Member() {
    SkipBlanks();
    if (!String()) return false;
    SkipBlanks();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  // Needs p_ before end_, which Value has checked, since it reads the byte without a test.
  bool Scalar() {
    switch (*p_) {
      case '"':
        return String();
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  bool Word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size()) return false;
    for (char c : w) {
      if (*p_++ != static_cast<unsigned char>(c)) return false;
    }
    return true;
  }

  bool Digits() {
    const unsigned char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool Number() {
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      // A leading zero stands alone: in "01" the number ends here and the caller rejects the 1.
      ++p_;
    } else if (!Digits()) {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!Digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!Digits()) return false;
    }
    return true;
  }

  static bool Hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  bool String() {
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    while (p_ != end_) {
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      // Control characters must be escaped inside a string, so a raw line break or tab fails.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (end_ - p_ < 2) return false;
        const unsigned char e = p_[1];
        if (e == 'u') {
          if (end_ - p_ < 6 || !Hex(p_[2]) || !Hex(p_[3]) || !Hex(p_[4]) || !Hex(p_[5])) return false;
          p_ += 6;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          p_ += 2;
        } else {
          return false;
        }
      } else if (c < 0x80) {
        ++p_;
      } else if (!Utf8()) {
        return false;
      }
    }
    return false;
  }

  // One valid multi-byte UTF-8 sequence (no overlong forms, surrogates or values above U+10FFFF).
  bool Utf8() {
    const size_t left = static_cast<size_t>(end_ - p_);
    const unsigned char c = p_[0];
    // Reads without a bounds check, so the test of `left` must come first in each condition below.
    auto cont = [&](size_t k) { return (p_[k] & 0xC0) == 0x80; };
    size_t len = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = left >= 2 && cont(1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // The second byte is limited further: below A0 after E0 is an overlong form, above 9F after
      // ED is a surrogate.
      if (left >= 3 && cont(1) && cont(2) && !(c == 0xE0 && p_[1] < 0xA0) && !(c == 0xED && p_[1] > 0x9F)) len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (left >= 4 && cont(1) && cont(2) && cont(3) && !(c == 0xF0 && p_[1] < 0x90) && !(c == 0xF4 && p_[1] > 0x8F)) {
        len = 4;
      }
    }
    p_ += len;
    return len != 0;
  }

  void SkipBlanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Unsigned bytes matter: with a signed char, bytes from 0x80 up would be negative and String
  // would reject them as control characters.
  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

bool IsValidJSON(std::string_view text) { return Validator(text).Document(); }

}  // namespace vontra::sdk::data
