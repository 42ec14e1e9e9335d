/*
 * Checks the translation of well-known binary geometries into well-known text. A row holds the
 * bytes, the column's type and the exact text or error message expected; Check passes the first
 * two to GeometryText and compares the outcome with the last. Well-formed geometries are run in
 * both byte orders. Malformed ones are made by cutting or extending a good point, or by giving the
 * Wkb builder types, counts or coordinates that do not fit.
 */
#include "meridaldb/plugin/well_known_binary.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/meridaldb/plugin/stargate_values.h"

namespace vontra::meridaldb::plugin {
namespace {

using namespace testing;  // NOLINT: the value builders

// Well-known binary has no separate form for an empty point, so a pair of NaN coordinates stands
// for it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct WkbCase {
  const char* name;
  std::string wkb;
  // The type the column declares, which may differ from the geometry in the bytes; a mismatch is
  // an error.
  TypeSpec::Basic column;
  std::string want;  // the text, or the error's text when `fails`
  bool fails = false;
};

void Check(const WkbCase& c) {
  auto got = GeometryText(c.wkb, c.column);
  if (c.fails) {
    ASSERT_FALSE(got.ok()) << c.name << ": wrote " << *got;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
  } else {
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(GeometryTextTest, WritesTheWellKnownTextInBothByteOrders) {
  // Both rings end with a copy of their first point, and the text is expected to repeat it too.
  const std::vector<Xy> square = {{0, 0}, {4, 0}, {4, 4}, {0, 0}};
  const std::vector<Xy> hole = {{1, 1}, {2, 1}, {1, 2}, {1, 1}};
  for (bool big : {false, true}) {
    // Built anew in each round because the bytes depend on `big`; the expected text does not. A
    // line without points or a polygon without rings gives EMPTY, whereas a ring without points is
    // an error in the next test.
    const WkbCase cases[] = {
        {"point", WkbPoint(1, 2, big), TypeSpec::POINT, "POINT (1 2)"},
        {"fractions", WkbPoint(1.5, -2.25, big), TypeSpec::POINT, "POINT (1.5 -2.25)"},
        {"shortest round trip", WkbPoint(0.1, 1e21, big), TypeSpec::POINT, "POINT (0.1 1e+21)"},
        {"empty point", WkbPoint(kNaN, kNaN, big), TypeSpec::POINT, "POINT EMPTY"},
        {"line", WkbLine({{1, 2}, {3, 4}, {-5.5, 6}}, big), TypeSpec::LINESTRING, "LINESTRING (1 2, 3 4, -5.5 6)"},
        {"empty line", WkbLine({}, big), TypeSpec::LINESTRING, "LINESTRING EMPTY"},
        {"polygon", WkbPolygon({square}, big), TypeSpec::POLYGON, "POLYGON ((0 0, 4 0, 4 4, 0 0))"},
        {"polygon with a hole", WkbPolygon({square, hole}, big), TypeSpec::POLYGON,
         "POLYGON ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 1 2, 1 1))"},
        {"empty polygon", WkbPolygon({}, big), TypeSpec::POLYGON, "POLYGON EMPTY"},
    };
    for (const auto& c : cases) Check(c);
  }
}

TEST(GeometryTextTest, MalformedBytesFailNamingTheFault) {
  // These are 21 bytes: one for the order, four for the type and two doubles. Keeping 3 cuts into
  // the type, and keeping 20 cuts into the second coordinate.
  const std::string point = WkbPoint(1, 2);
  // A point takes 16 bytes, so 2 points need 32 and fail with 16 left; a ring takes at least the 4
  // bytes of its count, so 3 rings need 12 and fail with 4 left. Type 0x20000001 is reported in
  // decimal, 536870913, and is not taken for a point despite its low bits. NaN passes as the pair
  // of an empty point, but beside a 1 in a line string it fails as infinity does.
  const WkbCase cases[] = {
      {"no bytes", "", TypeSpec::POINT, "invalid well-known binary: no bytes", true},
      {"byte order 2", "\x02" + point.substr(1), TypeSpec::POINT,
       "invalid well-known binary: byte order 2 is neither 0 nor 1", true},
      {"truncated type", point.substr(0, 3), TypeSpec::POINT, "invalid well-known binary: truncated", true},
      {"truncated point", point.substr(0, point.size() - 1), TypeSpec::POINT, "invalid well-known binary: truncated",
       true},
      {"multipoint", Wkb().U32(4).U32(0).bytes(), TypeSpec::POINT,
       "invalid well-known binary: geometry type 4 is not a 2-D point, line string or polygon", true},
      {"3-D point", Wkb().U32(1001).F64(1).F64(2).F64(3).bytes(), TypeSpec::POINT,
       "invalid well-known binary: geometry type 1001 is not a 2-D point, line string or polygon", true},
      {"extended code with a flag", Wkb().U32(0x20000001).U32(4326).F64(1).F64(2).bytes(), TypeSpec::POINT,
       "invalid well-known binary: geometry type 536870913 is not a 2-D point, line string or polygon", true},
      {"another geometry than the column's", WkbLine({{1, 2}}), TypeSpec::POINT,
       "invalid well-known binary: a LINESTRING in a POINT column", true},
      // Counts are checked against the bytes left before anything is taken for them.
      {"point count beyond the bytes", Wkb().U32(2).U32(0xFFFFFFFF).F64(1).F64(2).bytes(), TypeSpec::LINESTRING,
       "invalid well-known binary: 4294967295 points need more than the 16 bytes left", true},
      {"ring count beyond the bytes", Wkb().U32(3).U32(3).U32(0).bytes(), TypeSpec::POLYGON,
       "invalid well-known binary: 3 rings need more than the 4 bytes left", true},
      {"ring's point count beyond the bytes", Wkb().U32(3).U32(1).U32(2).F64(0).F64(0).bytes(), TypeSpec::POLYGON,
       "invalid well-known binary: 2 points need more than the 16 bytes left", true},
      {"ring without points", Wkb().U32(3).U32(1).U32(0).bytes(), TypeSpec::POLYGON,
       "invalid well-known binary: a polygon ring without points", true},
      {"infinite coordinate", WkbPoint(std::numeric_limits<double>::infinity(), 0), TypeSpec::POINT,
       "invalid well-known binary: a coordinate is not a finite number", true},
      {"one NaN coordinate", WkbLine({{kNaN, 1}}), TypeSpec::LINESTRING,
       "invalid well-known binary: a coordinate is not a finite number", true},
      {"bytes after the geometry", point + "xy", TypeSpec::POINT,
       "invalid well-known binary: 2 bytes after the geometry", true},
  };
  for (const auto& c : cases) Check(c);
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
