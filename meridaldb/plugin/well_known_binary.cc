/*
 * Turns the binary form of a point, line string or polygon into text in one forward pass.
 * GeometryText reads the byte order and the geometry code, checks the code against the column,
 * then appends the coordinates through AppendPoint and AppendPoints. They all share one Reader,
 * which keeps the position and the byte order, so ByteOrder has to run before a number is read. An
 * error ends the pass, and the text built so far is dropped.
 */
#include "meridaldb/plugin/well_known_binary.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vontra::meridaldb::plugin {

namespace errors = sdk::errors;
using stargate::TypeSpec;

namespace {

// Geometry codes of well-known binary.
constexpr uint32_t kPoint = 1;
constexpr uint32_t kLineString = 2;
constexpr uint32_t kPolygon = 3;
// Two doubles of 8 bytes, x and y.
constexpr size_t kPointBytes = 16;
// The least a polygon ring can take: its own point count, with no points after it.
constexpr size_t kCountBytes = 4;

const char* NameOf(uint32_t code) {
  switch (code) {
    case kPoint:
      return "POINT";
    case kLineString:
      return "LINESTRING";
    default:
      return "POLYGON";
  }
}

// Types other than POINT and LINESTRING count as polygons, so the caller has to pass a geometry
// column's type.
uint32_t CodeOf(TypeSpec::Basic type) {
  switch (type) {
    case TypeSpec::POINT:
      return kPoint;
    case TypeSpec::LINESTRING:
      return kLineString;
    default:
      return kPolygon;
  }
}

errors::Error Invalid(std::string_view why) { return errors::Errorf("invalid well-known binary: {}", why); }

// Reads the input front to back in the byte order its first byte gives.
class Reader {
 public:
  // Keeps a view, not a copy: the bytes must outlive the reader.
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  size_t left() const { return rest_.size(); }

  errors::Error ByteOrder() {
    if (rest_.empty()) return Invalid("no bytes");
    const auto order = static_cast<uint8_t>(rest_[0]);
    if (order > 1) return errors::Errorf("invalid well-known binary: byte order {} is neither 0 nor 1", order);
    little_ = order == 1;
    rest_.remove_prefix(1);
    return {};
  }

  // On false, neither the position nor `out` has changed.
  bool U32(uint32_t& out) {
    if (rest_.size() < 4) return false;
    uint32_t v;
    // Copied rather than read through a pointer: after the single order byte the numbers sit at
    // unaligned offsets.
    std::memcpy(&v, rest_.data(), 4);
    // Swaps only when input and machine differ: 00 00 00 02 in big-endian input loads as
    // 0x02000000 on a little-endian machine and becomes 2.
    out = (std::endian::native == std::endian::little) == little_ ? v : __builtin_bswap32(v);
    rest_.remove_prefix(4);
    return true;
  }

  bool F64(double& out) {
    if (rest_.size() < 8) return false;
    uint64_t v;
    std::memcpy(&v, rest_.data(), 8);
    if ((std::endian::native == std::endian::little) != little_) v = __builtin_bswap64(v);
    out = std::bit_cast<double>(v);
    rest_.remove_prefix(8);
    return true;
  }

  // A count of items of `item_bytes` each, bounded by the bytes left so that nothing is taken for
  // items that are not there.
  errors::Error Count(uint32_t& n, size_t item_bytes, const char* what) {
    if (!U32(n)) return Invalid("truncated");
    // Widened to 64 bits so that the product cannot wrap. Three points need 48 bytes, so a count
    // of 3 with 40 bytes left fails here, before any is read.
    if (static_cast<uint64_t>(n) * item_bytes > rest_.size()) {
      return errors::Errorf("invalid well-known binary: {} {} need more than the {} bytes left", n, what, rest_.size());
    }
    return {};
  }

 private:
  std::string_view rest_;
  bool little_ = true;
};

void AppendNumber(std::string& out, double v) {
  // The shortest form of a double takes at most 24 characters, so the conversion always fits.
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

// "x y" of one point.
errors::Error AppendPoint(Reader& in, std::string& out) {
  double x = 0, y = 0;
  if (!in.F64(x) || !in.F64(y)) return Invalid("truncated");
  if (!std::isfinite(x) || !std::isfinite(y)) return Invalid("a coordinate is not a finite number");
  AppendNumber(out, x);
  out.push_back(' ');
  AppendNumber(out, y);
  return {};
}

// "(x y, x y, ...)" of `n` points already bounded by the input.
errors::Error AppendPoints(Reader& in, uint32_t n, std::string& out) {
  out.push_back('(');
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    if (errors::Error err = AppendPoint(in, out)) return err;
  }
  out.push_back(')');
  return {};
}

}  // namespace

errors::Result<std::string> GeometryText(std::string_view wkb, TypeSpec::Basic column_type) {
  Reader in(wkb);
  if (errors::Error err = in.ByteOrder()) return err;
  uint32_t code = 0;
  if (!in.U32(code)) return Invalid("truncated");
  if (code != kPoint && code != kLineString && code != kPolygon) {
    return errors::Errorf("invalid well-known binary: geometry type {} is not a 2-D point, line string or polygon",
                          code);
  }
  const uint32_t want = CodeOf(column_type);
  if (code != want) {
    return errors::Errorf("invalid well-known binary: a {} in a {} column", NameOf(code), NameOf(want));
  }

  // Room for the usual text at once: a coordinate takes up to 24 characters and its separator 2.
  std::string out;
  // Two points in a line string leave 36 bytes here, which reserves 16 + 4 * 26 = 120 characters.
  out.reserve(16 + (in.left() / 8) * 26);
  out += NameOf(code);
  out.push_back(' ');
  errors::Error err;
  switch (code) {
    case kPoint: {
      // An empty point is written as two NaNs.
      Reader peek = in;
      double x = 0, y = 0;
      // Reading through the copy leaves `in` at the coordinates. If just one is NaN or the input
      // is short, AppendPoint reads them again and reports the error.
      if (peek.F64(x) && peek.F64(y) && std::isnan(x) && std::isnan(y)) {
        in = peek;
        out += "EMPTY";
        break;
      }
      out.push_back('(');
      err = AppendPoint(in, out);
      out.push_back(')');
      break;
    }
    case kLineString: {
      uint32_t n = 0;
      if ((err = in.Count(n, kPointBytes, "points"))) break;
      if (n == 0) {
        out += "EMPTY";
        break;
      }
      err = AppendPoints(in, n, out);
      break;
    }
    case kPolygon: {
      uint32_t rings = 0;
      // This bounds only the number of rings; the points of each ring are checked by its own count
      // below.
      if ((err = in.Count(rings, kCountBytes, "rings"))) break;
      if (rings == 0) {
        out += "EMPTY";
        break;
      }
      out.push_back('(');
      for (uint32_t r = 0; r < rings && !err; ++r) {
        if (r > 0) out += ", ";
        uint32_t n = 0;
        if ((err = in.Count(n, kPointBytes, "points"))) break;
        // Zero rings make an empty polygon, but a ring that is present must have points.
        if (n == 0) {
          err = Invalid("a polygon ring without points");
          break;
        }
        err = AppendPoints(in, n, out);
      }
      out.push_back(')');
      break;
    }
  }
  // Comes before the check for leftover bytes, so that a geometry that failed midway reports its
  // own error.
  if (err) return err;
  if (in.left() > 0) return errors::Errorf("invalid well-known binary: {} bytes after the geometry", in.left());
  return out;
}

}  // namespace vontra::meridaldb::plugin
