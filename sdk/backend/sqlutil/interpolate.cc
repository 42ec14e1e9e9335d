#include "sdk/backend/sqlutil/interpolate.h"

#include <re2/re2.h>
#include <string.h>  // memmem

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vontra::sdk::data::sqlutil {
namespace {

constexpr char kUnclosedCall[] = "failed to parse macro arguments (missing close bracket?)";

// Limits that keep hostile or broken statements from exhausting the process. Nested calls that
// copy their arguments ($__timeFilter($__timeFilter(...))) double the text at every level, and
// deeply nested argument lists make every call span nearly the whole text: a few hundred bytes
// would otherwise ask for terabytes. Ordinary statements stay far below both limits.
//
// The text may grow to 16 MiB (or stay as long as it already was): more than the host or the
// gateway accept in one message anyway.
constexpr std::size_t kMaxTextSize = std::size_t{16} << 20;
// Scanning and copying may touch a fixed allowance plus a multiple of the statement's length.
constexpr std::size_t kWorkAllowance = std::size_t{256} << 20;
constexpr std::size_t kWorkPerInputByte = 64;

class Limits {
 public:
  Limits(std::size_t max_text, std::size_t work) : max_text_(max_text), work_left_(work), work_(work) {}
  static Limits None() {
    constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
    return Limits(kAll, kAll);
  }
  static Limits For(std::size_t statement_size) {
    const std::size_t room = std::numeric_limits<std::size_t>::max() - kWorkAllowance;
    const std::size_t per_byte = statement_size > room / kWorkPerInputByte ? room : statement_size * kWorkPerInputByte;
    return Limits(std::max(kMaxTextSize, statement_size), kWorkAllowance + per_byte);
  }

  std::size_t max_text() const { return max_text_; }
  errors::Error TextTooLarge() const {
    return errors::Errorf("macro expansion too large: the statement would exceed {} bytes", max_text_);
  }

  // False once the work done passes the limit.
  bool Spend(std::size_t bytes) {
    if (bytes > work_left_) {
      work_left_ = 0;
      return false;
    }
    work_left_ -= bytes;
    return true;
  }
  errors::Error WorkExceeded() const {
    return errors::Errorf("macro expansion too large: it would process more than {} bytes of text", work_);
  }

 private:
  std::size_t max_text_;
  std::size_t work_left_;
  std::size_t work_;
};

// ---- UTF-8, read the way the argument parser needs it --------------------------------------------

constexpr char32_t kReplacementChar = 0xFFFD;

struct Rune {
  char32_t value;
  std::size_t width;
};

// One code point at `i`. A malformed sequence yields the replacement character and advances by a
// single byte, so every byte of the input is accounted for exactly once.
Rune decodeRune(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < left && byte(i + k) >= lo && byte(i + k) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F)), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    // E0 excludes overlong forms, ED excludes the surrogates.
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2)) {
      return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F)), 3};
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 excludes overlong forms, F4 caps the range at U+10FFFF.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3)) {
      return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                                    (byte(i + 3) & 0x3F)),
              4};
    }
  }
  return {kReplacementChar, 1};
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The start of the last code point of well-formed UTF-8 text.
std::size_t lastRuneStart(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
  return i;
}

// Trims Unicode white space from both ends; `s` is well-formed UTF-8 (the parser guarantees it).
std::string trimSpace(const std::string& s) {
  std::string_view v = s;
  while (!v.empty()) {
    const Rune r = decodeRune(v, 0);
    if (!isSpace(r.value)) break;
    v.remove_prefix(r.width);
  }
  while (!v.empty()) {
    const std::size_t start = lastRuneStart(v);
    if (!isSpace(decodeRune(v, start).value)) break;
    v.remove_suffix(v.size() - start);
  }
  return std::string(v);
}

void appendRune(std::string& out, std::string_view s, const Rune& r, std::size_t i) {
  if (r.value == kReplacementChar && r.width == 1) {
    out += "\xEF\xBF\xBD";
  } else {
    out.append(s.substr(i, r.width));
  }
}

// ---- finding and replacing calls -----------------------------------------------------------------

errors::Result<std::vector<MacroMatch>> findMatches(std::string_view text, std::string_view name, Limits& limits) {
  std::vector<MacroMatch> matches;
  const std::string literal = "$__" + std::string(name);
  // Most statements use few macros: skip compiling a pattern for names that cannot match.
  if (!limits.Spend(text.size())) return limits.WorkExceeded();
  if (::memmem(text.data(), text.size(), literal.data(), literal.size()) == nullptr) return matches;

  // Latin-1 makes every byte a literal character: the text need not be valid UTF-8, and \b is the
  // ASCII word boundary either way.
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  const RE2 pattern("\\$__" + RE2::QuoteMeta(name) + "\\b", options);
  if (!pattern.ok()) return errors::Errorf("cannot search for macro $__{}: {}", name, pattern.error());

  if (!limits.Spend(text.size())) return limits.WorkExceeded();
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece found;
  std::size_t pos = 0;
  std::size_t kept = 0;
  while (pos < text.size() && pattern.Match(input, pos, text.size(), RE2::UNANCHORED, &found, 1)) {
    const std::size_t start = static_cast<std::size_t>(found.data() - text.data());
    const std::size_t end = start + found.size();
    ParsedArgs parsed = parseArgs(text.substr(end));
    if (parsed.consumed < 0) return errors::New(kUnclosedCall);
    const auto consumed = static_cast<std::size_t>(parsed.consumed);
    if (!limits.Spend(consumed)) return limits.WorkExceeded();
    // Nested calls overlap, so the calls kept can add up to far more than the text itself.
    kept += consumed;
    if (kept > limits.max_text()) return limits.TextTooLarge();
    matches.push_back({std::string(text.substr(start, end - start + consumed)), std::move(parsed.args)});
    pos = end;
  }
  return matches;
}

// Replaces every occurrence of `from` (never empty) in `text` with `to`.
errors::Error replaceAll(std::string& text, std::string_view from, std::string_view to, Limits& limits) {
  if (!limits.Spend(text.size())) return limits.WorkExceeded();
  std::vector<std::size_t> at;
  for (std::size_t pos = 0; pos + from.size() <= text.size();) {
    const void* hit = ::memmem(text.data() + pos, text.size() - pos, from.data(), from.size());
    if (hit == nullptr) break;
    at.push_back(static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()));
    pos = at.back() + from.size();
  }
  if (at.empty()) return {};

  const std::size_t kept = text.size() - at.size() * from.size();
  if (to.size() != 0 && at.size() > (limits.max_text() - std::min(kept, limits.max_text())) / to.size()) {
    return limits.TextTooLarge();
  }
  const std::size_t size = kept + at.size() * to.size();
  if (size > limits.max_text()) return limits.TextTooLarge();
  if (!limits.Spend(size)) return limits.WorkExceeded();

  std::string out;
  out.reserve(size);
  std::size_t copied = 0;
  for (const std::size_t pos : at) {
    out.append(text, copied, pos - copied);
    out.append(to);
    copied = pos + from.size();
  }
  out.append(text, copied);
  text = std::move(out);
  return {};
}

}  // namespace

ParsedArgs parseArgs(std::string_view rest) {
  if (rest.empty() || rest.front() != '(') return {};
  std::vector<std::string> args;
  std::string current;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < rest.size();) {
    const Rune r = decodeRune(rest, i);
    switch (r.value) {
      case '(':
        if (depth++ > 0) current += '(';
        break;
      case ')':
        if (depth == 1) {
          args.push_back(trimSpace(current));
          return {std::move(args), static_cast<std::ptrdiff_t>(i + 1)};
        }
        --depth;
        current += ')';
        break;
      case ',':
        if (depth == 1) {
          args.push_back(trimSpace(current));
          current.clear();
        } else {
          current += ',';
        }
        break;
      default:
        appendRune(current, rest, r, i);
    }
    i += r.width;
  }
  return {{}, -1};
}

errors::Result<std::vector<MacroMatch>> getMacroMatches(std::string_view text, std::string_view name) {
  Limits limits = Limits::None();
  return findMatches(text, name, limits);
}

errors::Result<std::string> Interpolate(const Query& query, const Macros& macros) {
  // The default table with the caller's macros in place of those of the same name, read in
  // place rather than merged into a copy.
  const Macros& defaults = DefaultMacros();
  std::vector<const Macros::value_type*> order;
  order.reserve(defaults.size() + macros.size());
  for (const auto& entry : macros) {
    if (!entry.second) throw std::invalid_argument("macro \"" + entry.first + "\" has no function");
    order.push_back(&entry);
  }
  for (const auto& entry : defaults) {
    if (!macros.contains(entry.first)) order.push_back(&entry);
  }
  // Longest first, so that a name that begins another ("interval", "interval_ms") never eats the
  // longer one's calls; equal lengths in the order of their names for a stable result.
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    if (a->first.size() != b->first.size()) return a->first.size() > b->first.size();
    return a->first < b->first;
  });

  Limits limits = Limits::For(query.RawSQL.size());
  std::string sql = query.RawSQL;
  Query call = query;
  call.RawSQL.clear();
  for (const auto* entry : order) {
    auto matches = findMatches(sql, entry->first, limits);
    if (!matches.ok()) return matches.error();
    for (const MacroMatch& match : *matches) {
      // Each macro sees the text as expanded so far; lend it instead of copying it for every call.
      call.RawSQL.swap(sql);
      errors::Result<std::string> expansion = entry->second(call, match.args);
      call.RawSQL.swap(sql);
      if (!expansion.ok()) return expansion.error();
      if (errors::Error err = replaceAll(sql, match.full, *expansion, limits)) return err;
    }
  }
  return sql;
}

}  // namespace vontra::sdk::data::sqlutil
