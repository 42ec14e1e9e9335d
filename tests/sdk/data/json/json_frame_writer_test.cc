/*
 * Pins the exact bytes of the frame JSON writer, mostly against documents written out by hand.
 * Encode returns either the document or the error as text, so a table case needs just one
 * comparison. Later tests go below whole frames: JsonWriter's strings and numbers are compared
 * with the Append helpers on fixed and random input, and its buffer is taken through growth,
 * release and reuse. IsValidJSON has its own table of good and bad texts. The tests share no
 * state, so they can run in any order.
 */
#include "sdk/data/json/json_frame_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sdk/data/field_config.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/json/json_valid.h"
#include "sdk/data/json/json_writer.h"
#include "sdk/data/json_text.h"

namespace vontra::sdk::data {
namespace {

using ::testing::HasSubstr;

// JSON has no form for NaN or the infinities. The writer puts null in the cell and lists the row
// under entities, which many of the cases below rely on.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string Encode(const Frame& frame, FrameInclude include = IncludeAll) {
  auto json = FrameToJSON(frame, include);
  // The prefix keeps a failure from looking like a document: the comparison fails and shows the
  // message.
  if (!json.ok()) return "error: " + json.error().Message();
  return *json;
}

// Callers have to name E, because it cannot be deduced from a braced list such as {1.0, kNaN,
// std::nullopt}.
template <class E>
std::shared_ptr<Field> Nullable(std::string name, std::vector<std::optional<E>> values) {
  return NewField<E>(std::move(name), nullptr, values);
}

TEST(FrameToJSONTest, DocumentsFixedByTheirRules) {
  struct Case {
    std::string name;
    std::shared_ptr<Frame> frame;
    FrameInclude include;
    std::string want;
  };
  // Times are split by rounding down, so the remainder is never negative: -1 ns is -1 ms plus
  // 999999 ns, and the null row beside it gets 0 in nanos. Entities and nanos have one entry per
  // field, null for a field that needs none, and the key is left out if no field needs it. Row
  // numbers count from 0.
  const std::vector<Case> cases = {
      {"special float goes to entities",
       NewFrame("", Nullable<double>("", {1.0, kNaN, std::nullopt})), IncludeDataOnly,
       R"({"data":{"values":[[1,null,null]],"entities":[{"NaN":[1]}]}})"},
      {"every kind of special float, in key order",
       NewFrame("", NewField<double>("", nullptr, std::vector<double>{-kInf, kInf, 2, kNaN, kInf})),
       IncludeDataOnly, R"({"data":{"values":[[null,null,2,null,null]],"entities":[{"NaN":[3],"Inf":[1,4],"NegInf":[0]}]}})"},
      {"a 32-bit special float",
       NewFrame("", NewField<float>("", nullptr, std::vector<float>{std::numeric_limits<float>::infinity()})),
       IncludeDataOnly, R"({"data":{"values":[[null]],"entities":[{"Inf":[0]}]}})"},
      {"time below the millisecond goes to nanos",
       NewFrame("", NewField<Time>("", nullptr, std::vector<Time>{Time::FromUnixNano(1'000'500)})),
       IncludeDataOnly, R"({"data":{"values":[[1]],"nanos":[[500]]}})"},
      {"whole milliseconds have no nanos",
       NewFrame("", NewField<Time>("", nullptr, std::vector<Time>{Time::FromUnixMilli(1), Time::FromUnixMilli(-2)})),
       IncludeDataOnly, R"({"data":{"values":[[1,-2]]}})"},
      {"a time 1 ns before 1970 rounds down",
       NewFrame("", Nullable<Time>("", {Time::FromUnixNano(-1), std::nullopt})), IncludeDataOnly,
       R"({"data":{"values":[[-1,null]],"nanos":[[999999,0]]}})"},
      {"nanos and entities only for the fields that have them",
       NewFrame("", NewField<double>("", nullptr, std::vector<double>{kNaN}),
                NewField<Time>("", nullptr, std::vector<Time>{Time::FromUnixNano(7)})),
       IncludeDataOnly,
       R"({"data":{"values":[[null],[0]],"entities":[{"NaN":[0]},null],"nanos":[null,[7]]}})"},
      {"schema of a nullable float field",
       NewFrame("", Nullable<double>("value", {})), IncludeSchemaOnly,
       R"({"schema":{"fields":[{"name":"value","type":"number","typeInfo":{"frame":"float64","nullable":true}}]}})"},
      {"name and refId, absent and empty labels",
       [] {
         // Three states of labels: a null pointer leaves the key out, an empty set is written as
         // {}, and a filled one is sorted by key, so "a" comes before "z" although it was given
         // second. Label values keep <&> unescaped, unlike string cells.
         auto f = NewFrame("n", NewField<std::string>("a", nullptr, std::vector<std::string>{}),
                           NewField<bool>("b", NewLabels(), std::vector<bool>{}),
                           NewField<int8_t>("c", NewLabels({{"z", "1"}, {"a", "<&>"}}), std::vector<int8_t>{}));
         f->SetRefID("A");
         return f;
       }(),
       IncludeSchemaOnly,
       R"({"schema":{"name":"n","refId":"A","fields":[)"
       R"({"name":"a","type":"string","typeInfo":{"frame":"string"}},)"
       R"({"name":"b","type":"boolean","typeInfo":{"frame":"bool"},"labels":{}},)"
       R"({"name":"c","type":"number","typeInfo":{"frame":"int8"},"labels":{"a":"<&>","z":"1"}}]}})"},
      {"string cells are HTML-safe, names are not",
       NewFrame("", NewField<std::string>("<b>", nullptr, std::vector<std::string>{"<b>"})), IncludeAll,
       R"({"schema":{"fields":[{"name":"<b>","type":"string","typeInfo":{"frame":"string"}}]},)"
       R"("data":{"values":[["\u003cb\u003e"]]}})"},
      {"a frame without fields", NewFrame(""), IncludeAll, R"({"schema":{"fields":[]},"data":{"values":[]}})"},
      {"an include value outside 1-3", NewFrame("x", NewField<int8_t>("", nullptr, std::vector<int8_t>{1})),
       static_cast<FrameInclude>(0), "{}"},
      {"meta is written by its record rules",
       [] {
         auto f = NewFrame("");
         // Even a meta with nothing set is written, with its typeVersion of [0,0]; only a frame
         // without meta leaves the key out.
         f->SetMeta(std::make_shared<FrameMeta>());
         return f;
       }(),
       IncludeSchemaOnly, R"({"schema":{"meta":{"typeVersion":[0,0]},"fields":[]}})"},
      {"config is written by its record rules",
       NewFrame("", [] {
         auto f = NewField<double>("v", nullptr, std::vector<double>{});
         auto c = std::make_shared<FieldConfig>();
         c->Unit = "<ms>";
         f->SetConfig(c);
         return f;
       }()),
       IncludeSchemaOnly,
       R"({"schema":{"fields":[{"name":"v","type":"number","typeInfo":{"frame":"float64"},"config":{"unit":"\u003cms\u003e"}}]}})"},
  };
  for (const auto& c : cases) {
    // The case name is printed on failure, as the documents alone do not tell which rule broke.
    EXPECT_EQ(Encode(*c.frame, c.include), c.want) << c.name;
  }
}

TEST(FrameToJSONTest, CellsOfEveryKind) {
  // One row per field, since fields of different lengths are an error. Exponents have at least two
  // digits and a sign (1e-07, 1.5e+21). Raw cells keep their own spacing, as in {"a": [1, 2]}, but
  // an empty one or one with text after its value, such as "{} x", is written as null.
  auto frame = NewFrame(
      "", NewField<int64_t>("", nullptr, std::vector<int64_t>{std::numeric_limits<int64_t>::min()}),
      NewField<uint64_t>("", nullptr, std::vector<uint64_t>{std::numeric_limits<uint64_t>::max()}),
      NewField<bool>("", nullptr, std::vector<bool>{true}), Nullable<bool>("", {false}),
      NewField<EnumItemIndex>("", nullptr, std::vector<EnumItemIndex>{EnumItemIndex{65535}}),
      NewField<float>("", nullptr, std::vector<float>{0.1f}), NewField<double>("", nullptr, std::vector<double>{1e-7}),
      NewField<double>("", nullptr, std::vector<double>{1.5e21}),
      NewField<double>("", nullptr, std::vector<double>{-0.001}),
      NewField<std::string>("", nullptr, std::vector<std::string>{"a\"\\\n\x01\xff\u2028"}),
      NewField<RawJSON>("", nullptr, std::vector<RawJSON>{{R"({"a": [1, 2]})"}}), Nullable<RawJSON>("", {RawJSON{""}}),
      NewField<RawJSON>("", nullptr, std::vector<RawJSON>{{"{} x"}}));
  // The string field stored U+FFFD for the byte that is not UTF-8; it is written as the character.
  EXPECT_EQ(Encode(*frame, IncludeDataOnly),
            R"({"data":{"values":[[-9223372036854775808],[18446744073709551615],[true],[false],[65535],)"
            R"([0.1],[1e-07],[1.5e+21],[-0.001],["a\"\\\n\u0001)"
            "\xEF\xBF\xBD"
            R"(\u2028"],[{"a": [1, 2]}],[null],[null]]}})");
  // Bytes that are not UTF-8 would make the whole document unreadable; such a cell is no JSON.
  auto bad_utf8 = NewFrame("", NewField<RawJSON>("", nullptr, std::vector<RawJSON>{{"\"\xff\""}, {"\"\xc3\xa9\""}}));
  // Only the cell with the stray byte FF turns into null; the next one holds a proper two-byte
  // character and is copied unchanged.
  EXPECT_EQ(Encode(*bad_utf8, IncludeDataOnly), "{\"data\":{\"values\":[[null,\"\xc3\xa9\"]]}}");
}

// Fixed-size cells are written in blocks of rows: columns that span several blocks, with nulls and
// special floats on both sides of a block's edge.
TEST(FrameToJSONTest, ColumnsLongerThanABlock) {
  // 2500 rows reach past 1024 and 2048, so the columns do not end on a multiple of 1024.
  constexpr size_t kRows = 2500;
  std::vector<std::optional<int64_t>> ints;
  std::vector<bool> bools;
  std::vector<double> floats;
  std::string want_ints, want_bools, want_floats;
  for (size_t i = 0; i < kRows; ++i) {
    // Varies sign and width: rows below 1000 are negative, row 1000 is exactly 0, and later ones
    // grow past five million, so cells of different lengths meet within a column.
    const int64_t v = static_cast<int64_t>(i * i) - 1'000'000;
    ints.push_back(i % 3 == 0 ? std::nullopt : std::optional<int64_t>(v));
    want_ints += (i % 3 == 0 ? "null" : std::to_string(v)) + ",";
    bools.push_back(i % 5 == 0);
    want_bools += i % 5 == 0 ? "true," : "false,";
    // Rows 1023 and 1024 are neighbours on both sides of the edge. The other values are multiples
    // of 0.5, which double holds exactly, so the expected text can be built from integers: row 3
    // is 1.5, and row 4 is 2 with no decimal point.
    floats.push_back(i == 1023 || i == 1024 ? std::numeric_limits<double>::quiet_NaN() : 0.5 * static_cast<double>(i));
    want_floats += i == 1023 || i == 1024 ? "null," : i == 0 ? "0," : (std::to_string(i / 2) + (i % 2 ? ".5," : ","));
  }
  // Each row added a comma, and the last one has to go before the columns are joined.
  want_ints.pop_back();
  want_bools.pop_back();
  want_floats.pop_back();
  auto frame = NewFrame("", NewField<int64_t>("", nullptr, ints), NewField<bool>("", nullptr, bools),
                        NewField<double>("", nullptr, floats));
  // The row numbers in entities count from the start of the column, not of a block: the second NaN
  // is row 1024, not row 0.
  EXPECT_EQ(Encode(*frame, IncludeDataOnly), R"({"data":{"values":[[)" + want_ints + "],[" + want_bools + "],[" +
                                                 want_floats + R"(]],"entities":[null,null,{"NaN":[1023,1024]}]}})");
}

TEST(FrameToJSONTest, Failures) {
  auto ragged = NewFrame("", NewField<int8_t>("", nullptr, std::vector<int8_t>{1, 2, 3}),
                         NewField<int8_t>("", nullptr, std::vector<int8_t>{1, 2}));
  auto r = FrameToJSON(*ragged, IncludeAll);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "frame has different field lengths, field 0 is len 3 but field 1 is len 2");

  auto missing = NewFrame("", NewField<int8_t>("", nullptr, std::vector<int8_t>{}));
  // Added to the list directly, to get a null entry. It has to be reported for each include value,
  // even for schema only, where no cells are read.
  missing->Fields.push_back(nullptr);
  for (FrameInclude include : {IncludeAll, IncludeDataOnly, IncludeSchemaOnly}) {
    auto m = FrameToJSON(*missing, include);
    ASSERT_FALSE(m.ok()) << include;
    EXPECT_EQ(m.error().Message(), "frame's field at index 1 is nil");
  }

  auto field = NewField<double>("", nullptr, std::vector<double>{});
  auto config = std::make_shared<FieldConfig>();
  // An infinite cell can move to entities, but a config has no such side channel, so writing it
  // must fail.
  config->Interval = kInf;
  field->SetConfig(config);
  auto bad_config = FrameToJSON(*NewFrame("", field), IncludeAll);
  ASSERT_FALSE(bad_config.ok());
  EXPECT_THAT(bad_config.error().Message(), HasSubstr("unsupported value: +Inf"));
}

TEST(FramesToJSONTest, ListOfDocuments) {
  auto a = NewFrame("a");
  auto b = NewFrame("b", NewField<int8_t>("", nullptr, std::vector<int8_t>{1}));
  // A null frame keeps its place as null, so positions in the list stay the same. The nameless
  // field of b has no "name" key at all.
  auto r = FramesToJSON({a, nullptr, b});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(
      *r,
      R"([{"schema":{"name":"a","fields":[]},"data":{"values":[]}},null,)"
      R"({"schema":{"name":"b","fields":[{"type":"number","typeInfo":{"frame":"int8"}}]},"data":{"values":[[1]]}}])");
  EXPECT_EQ(*FramesToJSON({}), "[]");
}

// The encoder writes cells with its own buffer primitives; they must give the very bytes of the
// shared text helpers.
TEST(JsonWriterTest, AgreesWithTheTextHelpers) {
  // The text with a NUL gives its length, or it would end up empty. The bad UTF-8 covers an
  // overlong form (C0 AF), a surrogate (ED A0 80), a code point above U+10FFFF (F4 90 80 80) and a
  // character cut short (E2 80). The last text is a real backslash followed by u0041, which must
  // be escaped and not taken for an escape.
  std::vector<std::string> texts = {"",
                                    "plain",
                                    "<a href=\"x\">&amp;</a>",
                                    "tab\there\r\n",
                                    std::string("\0\x1f\x7f", 3),
                                    "\xe2\x80\xa8\xe2\x80\xa9",
                                    "\xc3\xa9\xf0\x9f\x98\x80",
                                    "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80",
                                    "\xe2\x80",
                                    "\\u0041"};
  // The fixed seed gives the same texts and numbers on each run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 2000; ++i) {
    std::string s(rng() % 12, '\0');
    // Keeps the low byte of each random number, so any byte can occur, valid UTF-8 or not.
    for (char& c : s) c = static_cast<char>(rng());
    texts.push_back(s);
  }
  for (const auto& s : texts) {
    JsonWriter w;
    w.PlainString(s);
    std::string plain;
    AppendPlainString(plain, s);
    EXPECT_EQ(w.View(), plain);
    // The writer appends, so without this the second comparison would still see the plain string.
    w.Clear();
    w.HtmlString(s);
    std::string html;
    AppendHTMLSafeString(html, s);
    EXPECT_EQ(w.View(), html);
  }

  // Holds both zeros, the smallest positive double (5e-324), the largest finite one, and pairs
  // just around 1e-6 and 1e21, where a change between decimal and exponent form would show.
  std::vector<double> numbers = {0.0,
                                 -0.0,
                                 1,
                                 -1,
                                 1.5,
                                 100,
                                 0.001,
                                 1e-6,
                                 9.999999e-7,
                                 1e21,
                                 9.99999e20,
                                 1e-7,
                                 123456789012345678.0,
                                 5e-324,
                                 1.7976931348623157e308,
                                 0.1,
                                 1.0 / 3};
  for (int i = 0; i < 20000; ++i) {
    double d;
    uint64_t bits = rng();
    // Copies raw bits, so the numbers spread over the whole range of exponents. Patterns that are
    // NaN or infinite are dropped in the next line, as this test covers finite numbers only.
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) numbers.push_back(d);
    // The random shift varies the magnitude, and dividing by 1000 gives values with up to three
    // decimals.
    numbers.push_back(static_cast<double>(static_cast<int64_t>(rng() >> (rng() % 64))) / 1000.0);
    // Short decimals near the limits of the encoder's fast path (2^40, 1e-6, 1e12).
    const double scale[] = {1, 10, 1e3, 1e6, 1e9, 1e12, 1e15, 1e18};
    // The numerator lies below a power of two between 2^1 and 2^45, so it falls on both sides of
    // 2^40.
    numbers.push_back(static_cast<double>(rng() % (uint64_t{1} << (1 + rng() % 45))) / scale[rng() % 8]);
    // Runs from 1e-6 down through zero to about -1e-6 in steps of 1e-12, so it hits tiny values of
    // both signs.
    numbers.push_back(-static_cast<double>(rng() % 2'000'000) / 1e12 + 1e-6);
  }
  for (double d : numbers) {
    JsonWriter w;
    w.Double(d);
    std::string want;
    AppendFloat64(want, d);
    EXPECT_EQ(w.View(), want) << d;
    const float f = static_cast<float>(d);
    // A large double such as 1e300 becomes infinite as a float, and there is no number text to
    // compare for it.
    if (!std::isfinite(f)) continue;
    w.Clear();
    w.Float(f);
    // AppendFloat32 adds to the string, so the text of the double has to go first.
    want.clear();
    AppendFloat32(want, f);
    EXPECT_EQ(w.View(), want) << f;
  }
}

// A document that grows through many buffers keeps its bytes in order, is handed over whole, and
// the writer then starts again from nothing.
TEST(JsonWriterTest, GrowsTruncatesAndHandsItsOutputOver) {
  JsonWriter w;
  std::string want;
  // Adds up to 1,288,890 bytes in very small pieces, so the buffer has to grow many times without
  // losing or reordering any.
  for (int i = 0; i < 200'000; ++i) {
    w.Int(i);
    w.Char(',');
    want += std::to_string(i) + ",";
  }
  ASSERT_EQ(w.View(), want);
  // The output copied out reads the same.
  EXPECT_EQ(w.ToString(), want);
  // The buffer now belongs to out, so its view stays good while the writer is used again below.
  const memory::OutputBuffer out = w.Release();
  EXPECT_EQ(out.view(), want);
  EXPECT_EQ(w.Size(), 0u);
  EXPECT_EQ(w.Capacity(), 0u);

  w.Raw("xxxxx");
  // Leaves "xxx". The comma then makes it "xxx,", the first DropTrailing removes it, and the
  // second finds no comma at the end and must change nothing.
  w.Truncate(3);
  w.Char(',');
  w.DropTrailing(',');
  w.DropTrailing(',');
  EXPECT_EQ(w.View(), "xxx");
}

TEST(IsValidJSONTest, Cases) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Blanks are fine around a value, but a second value or a stray bracket after it is not. Strings
  // must be UTF-8 without bare control characters. The last two cases fix the limit on nesting:
  // kMaxJSONDepth brackets are accepted and one more is refused.
  const std::vector<Case> cases = {
      {"0", true},
      {"-0.5e+10", true},
      {" {\"a\": [1, true, null, \"x\"]} ", true},
      {"[]", true},
      {"{}", true},
      {"\"\\u00e9\\n\"", true},
      {"\"\xc3\xa9\"", true},
      {"[[[[]]]]", true},
      {"", false},
      {" ", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"1e", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\"}", false},
      {"{1:2}", false},
      {"[1 2]", false},
      {"tru", false},
      {"nul", false},
      {"\"abc", false},
      {"\"\\x\"", false},
      {"\"\\u12\"", false},
      {std::string("\"\x01\""), false},
      {"\"\xff\"", false},
      {"\"\xed\xa0\x80\"", false},
      {"{} x", false},
      {"[1]]", false},
      {"[", false},
      {"]", false},
      {std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']'), true},
      {std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidJSON(c.text), c.valid) << c.text;
  }
}

}  // namespace
}  // namespace vontra::sdk::data
