/*
 * Checks the frame JSON reader, largely by round trips: a frame built in memory is written, read
 * into an empty frame and written again, and the two texts are compared. Samples gives the rows
 * for an element type, SampleField wraps them in a field whose type is picked at run time, and
 * Encode and Decode wrap the library calls. Documents written by hand cover input the writer would
 * not produce and the messages for bad input. Fields come from the schema and rows from the data,
 * so the schema must come first unless the frame already has fields.
 */
#include "sdk/data/json/json_frame_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/data/field_config.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/json/json_frame_writer.h"

namespace vontra::sdk::data {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// NaN is unequal to itself, so a test that expects it has to use std::isnan or compare written
// documents, not values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Three rows of each element type: a typical value, an edge value, and (for nullable fields) null.
template <class E>
std::vector<E> Samples();
template <>
std::vector<int8_t> Samples() {
  // SampleField replaces the middle entry with null in nullable fields, so only the first and last
  // entries are tested in both kinds of field. Put a value that matters for both at either end.
  return {-128, 127, 0};
}
template <>
std::vector<int16_t> Samples() {
  return {-32768, 32767, 0};
}
template <>
std::vector<int32_t> Samples() {
  return {std::numeric_limits<int32_t>::min(), 7, 0};
}
template <>
std::vector<int64_t> Samples() {
  // Both limits need all 64 bits. A reader that went through double would turn 9223372036854775807
  // into 9223372036854775808, so these rows catch a lossy path.
  return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0};
}
template <>
std::vector<uint8_t> Samples() {
  return {255, 1, 0};
}
template <>
std::vector<uint16_t> Samples() {
  return {65535, 1, 0};
}
template <>
std::vector<uint32_t> Samples() {
  return {4294967295u, 1, 0};
}
template <>
std::vector<uint64_t> Samples() {
  // The maximum does not fit a signed 64-bit integer, so it fails if the reader parses unsigned
  // columns as int64_t.
  return {std::numeric_limits<uint64_t>::max(), 1, 0};
}
template <>
std::vector<float> Samples() {
  // 0.1f must be written with the shortest digits for a float, 0.1, and not with the longer digits
  // of its double value. The infinity and the NaN travel as null plus a row number in entities.
  return {0.1f, -std::numeric_limits<float>::infinity(), std::nanf("")};
}
template <>
std::vector<double> Samples() {
  // The special values sit in rows 0 and 2 because row 1 becomes null in the nullable field; this
  // way a nullable column has a real null between two nulls that stand for NaN and -Inf.
  return {kNaN, 1e-300, -kInf};
}
template <>
std::vector<std::string> Samples() {
  // The last text is the UTF-8 form of U+2028, which the writer escapes; the reader has to turn
  // the escape back into the same three bytes.
  return {"<é>\n\"", "", "\xe2\x80\xa8"};
}
template <>
std::vector<bool> Samples() {
  return {true, false, true};
}
template <>
std::vector<Time> Samples() {
  // The first time splits into 1700000000123 ms and 456789 ns, so it needs the nanos channel. One
  // nanosecond before 1970 is written as -1 ms plus 999999 ns. The last one is a whole millisecond
  // and needs no nanos.
  return {Time::FromUnixNano(1'700'000'000'123'456'789), Time::FromUnixNano(-1), Time::FromUnixMilli(5)};
}
template <>
std::vector<RawJSON> Samples() {
  // An object, a number and a string, because a raw cell has to come back with its own text
  // whatever kind of JSON value it holds.
  return {{R"({"a":[1,"x"]})"}, {"-2.5e3"}, {"\"s\""}};
}
template <>
std::vector<EnumItemIndex> Samples() {
  return {EnumItemIndex{65535}, EnumItemIndex{0}, EnumItemIndex{3}};
}

std::shared_ptr<Field> SampleField(FieldType type) {
  // VisitElementType calls the lambda with a value of the element type that belongs to the
  // run-time type. Only the type of the tag is used, and it selects the Samples specialization.
  return VisitElementType(type, [&](auto tag) {
    using E = decltype(tag);
    const auto samples = Samples<E>();
    std::shared_ptr<Field> field;
    if (IsNullable(type)) {
      std::vector<std::optional<E>> values(samples.begin(), samples.end());
      // A vector of optionals makes the field nullable; the other branch passes plain values. Row
      // 1 is the null row for all nullable types.
      values[1] = std::nullopt;
      field = NewField<E>("", nullptr, values);
    } else {
      field = NewField<E>("", nullptr, samples);
    }
    // The type string serves as the name, so the round trip can check the name and the type
    // against the same source.
    field->Name = ItemTypeString(type);
    return field;
  });
}

std::string Encode(const Frame& frame, FrameInclude include = IncludeAll) {
  auto json = FrameToJSON(frame, include);
  // EXPECT does not leave the function, so the next line still needs its own check before it
  // dereferences the result. The message is evaluated only if the expectation fails, when there is
  // an error to ask.
  EXPECT_TRUE(json.ok()) << json.error().Message();
  return json.ok() ? *json : "";
}

errors::Error Decode(std::string_view json, Frame& frame) { return UnmarshalFrameJSON(json, frame); }

// Reads into a fresh frame, so no fields of an earlier document can hide a missing schema. A
// document that reads well gives "no error", which then fails the caller's match.
std::string DecodeError(std::string_view json) {
  Frame frame;
  auto err = Decode(json, frame);
  return err ? err.Message() : "no error";
}

// Every field type, first in its frame (the first-column rule) and behind a time field (the typed
// rule): reading the document gives a frame that writes the same document again.
TEST(FrameJSONReaderTest, RoundTripOfEveryFieldType) {
  // The 15 element types with Samples, each plain and nullable, make up the 30 type numbers. A
  // further type needs a Samples specialization as well as a higher bound here.
  for (int t = 1; t <= 30; ++t) {
    const auto type = static_cast<FieldType>(t);
    for (bool first : {true, false}) {
      auto frame = NewFrame("frame", SampleField(type));
      frame->SetRefID("A");
      // The time field goes in front, so the sampled field is the last one in both rounds and
      // back() finds it either way.
      if (!first) frame->Fields.insert(frame->Fields.begin(), SampleField(FieldTypeTime));
      frame->Fields.back()->Labels = NewLabels({{"host", "a<b"}});
      const std::string json = Encode(*frame);

      Frame back;
      auto err = Decode(json, back);
      ASSERT_FALSE(err) << ItemTypeString(type) << ": " << err.Message() << "\n" << json;
      ASSERT_EQ(back.Fields.size(), frame->Fields.size());
      const Field& got = *back.Fields.back();
      EXPECT_EQ(got.Type(), type);
      EXPECT_EQ(got.Len(), 3u);
      EXPECT_EQ(got.Name, ItemTypeString(type));
      ASSERT_NE(got.Labels, nullptr);
      EXPECT_EQ(*got.Labels, *frame->Fields.back()->Labels);
      EXPECT_EQ(back.Name, "frame");
      EXPECT_EQ(back.RefID, "A");
      // Comparing the text also covers the cells, including NaN, which a comparison of values
      // would report as different.
      EXPECT_EQ(Encode(back), json) << ItemTypeString(type) << (first ? " first" : " behind a time field");
    }
  }
}

TEST(FrameJSONReaderTest, ValuesSpecialFloatsAndNanosComeBack) {
  // The time field takes the first column, so the two float columns are read by the typed rule.
  // The times are written as values [1,-1] with nanos [500,999999], and the reader has to add the
  // two parts again.
  auto frame = NewFrame(
      "", NewField<Time>("t", nullptr, std::vector<Time>{Time::FromUnixNano(1'000'500), Time::FromUnixNano(-1)}),
      NewField<double>("v", nullptr, std::vector<double>{kNaN, -kInf}),
      NewField<float>("f", nullptr, std::vector<float>{std::numeric_limits<float>::infinity(), 2.5f}));
  Frame back;
  ASSERT_FALSE(Decode(Encode(*frame), back));
  EXPECT_EQ(back.Fields[0]->Typed<Time>().ValueAt(0), Time::FromUnixNano(1'000'500));
  EXPECT_EQ(back.Fields[0]->Typed<Time>().ValueAt(1), Time::FromUnixNano(-1));
  EXPECT_TRUE(std::isnan(back.Fields[1]->Typed<double>().ValueAt(0)));
  EXPECT_EQ(back.Fields[1]->Typed<double>().ValueAt(1), -kInf);
  EXPECT_EQ(back.Fields[2]->Typed<float>().ValueAt(0), std::numeric_limits<float>::infinity());
  EXPECT_EQ(back.Fields[2]->Typed<float>().ValueAt(1), 2.5f);
}

TEST(FrameJSONReaderTest, MetaAndConfigComeBack) {
  auto field = NewField<double>("v", nullptr, std::vector<double>{1});
  auto config = std::make_shared<FieldConfig>();
  config->DisplayName = "Value <ms>";
  config->SetMin(0).SetDecimals(2);
  field->SetConfig(config);
  auto frame = NewFrame("", field);
  auto meta = std::make_shared<FrameMeta>();
  meta->ExecutedQueryString = "SELECT 1";
  meta->Notices.push_back(Notice{NoticeSeverityWarning, "x", "", InspectTypeNone});
  frame->SetMeta(meta);

  Frame back;
  ASSERT_FALSE(Decode(Encode(*frame), back));
  ASSERT_NE(back.Meta, nullptr);
  // Compares the records and not the pointers, since the reader builds objects of its own.
  EXPECT_EQ(*back.Meta, *meta);
  ASSERT_NE(back.Fields[0]->Config, nullptr);
  EXPECT_EQ(*back.Fields[0]->Config, *config);
}

// The side channels may stand before or after the values they belong to.
TEST(FrameJSONReaderTest, SideChannelsInEitherOrder) {
  const std::string schema =
      R"({"schema":{"fields":[{"typeInfo":{"frame":"time.Time"}},{"typeInfo":{"frame":"float64","nullable":true}}]},)";
  // The null in row 0 of the float column is only a placeholder. The entities below name row 0 as
  // Inf, so it must end up as infinity and not as a null.
  const std::string values = R"("values":[[1,2],[null,3]])";
  const std::string nanos = R"("nanos":[[5,0],null])";
  const std::string entities = R"("entities":[null,{"Inf":[0]}])";
  Frame after;
  Frame before;
  ASSERT_FALSE(Decode(schema + R"("data":{)" + values + "," + nanos + "," + entities + "}}", after));
  // With the side channels first, the reader meets row numbers and nanoseconds before the rows
  // exist, so it has to hold them until the values have been read.
  ASSERT_FALSE(Decode(schema + R"("data":{)" + entities + "," + nanos + "," + values + "}}", before));
  EXPECT_EQ(Encode(after), Encode(before));
  // 1 ms from the values plus 5 ns from nanos gives 1'000'005 ns.
  EXPECT_EQ(after.Fields[0]->Typed<Time>().ValueAt(0), Time::FromUnixNano(1'000'005));
  EXPECT_EQ(after.Fields[1]->At(0), Value(kInf));
}

TEST(FrameJSONReaderTest, FrameWithoutFieldsComesBack) {
  Frame back;
  auto err = Decode(R"({"schema":{"name":"n","fields":[]},"data":{"values":[]}})", back);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back.Name, "n");
  EXPECT_TRUE(back.Fields.empty());
}

// A data-only document fills the fields that an earlier schema document created.
TEST(FrameJSONReaderTest, DataDocumentAfterSchemaDocument) {
  auto frame = NewFrame("x", NewField<std::string>("s", nullptr, std::vector<std::string>{"a", "b"}));
  Frame back;
  // The schema alone creates the field with its type and no rows. The second call must get the
  // same frame, because a data-only document does not say what its columns are.
  ASSERT_FALSE(Decode(Encode(*frame, IncludeSchemaOnly), back));
  EXPECT_EQ(back.Fields[0]->Len(), 0u);
  ASSERT_FALSE(Decode(Encode(*frame, IncludeDataOnly), back));
  EXPECT_EQ(Encode(back), Encode(*frame));
}

TEST(FrameJSONReaderTest, FirstColumnConversions) {
  struct Case {
    std::string frame_type;
    std::string values;
    std::string want;  // the values array written back, or the error message
  };
  // Integer columns narrower than 64 bits are lenient in first place. Fractions are cut toward
  // zero (1.9 gives 1, -1.5 gives -1), strings may have a base prefix ("0x10" is 16, "017" is
  // octal 15), and what does not fit wraps: 300 - 256 = 44 for int8, and 65537.7 gives 65537 -
  // 65536 = 1 for enum. A null becomes 0 if the field is not nullable. The int64 columns are
  // strict instead: they refuse that null and the fraction 1.5.
  const std::vector<Case> cases = {
      {R"("*int8")", R"([1.9,"2",null,-1.5,"0x10","-0b11","017","0o17",300])", "[1,2,null,-1,16,-3,15,15,44]"},
      {R"("*int8")", "[true]", "unable to convert int64 in json [bool]"},
      {R"("*int8")", R"([[1]])", "unable to convert int64 in json [array]"},
      {R"("*int8")", R"(["abc"])", R"(parsing "abc": invalid syntax)"},
      {R"("int8")", "[null,1]", "[0,1]"},
      {R"("enum")", "[65537.7]", "[1]"},
      {R"("int64")", "[-9223372036854775808,9223372036854775807]", "[-9223372036854775808,9223372036854775807]"},
      {R"("int64")", "[null]", "readArray[int64]: row 0: null in a field that is not nullable"},
      {R"("*int64")", "[null,1.5]", "readArray[*int64]: row 1: expected an integer"},
      {R"("uint64")", R"([18446744073709551615,"0x10",null])", "[18446744073709551615,16,0]"},
      {R"("uint64")", R"(["zz"])", "readArrayOfNumbers[uint64]: cannot parse string"},
      {R"("float32")", R"([0.1,"1.5",null])", "[0.1,1.5,0]"},
      {R"("*float64")", R"(["NaN",{}])", "unable to convert float64 in json [object]"},
      {R"("*float64")", R"(["x"])", R"(parsing "x": invalid syntax)"},
      {R"("string")", R"(["a",1000000,2.5,true,[1, 2],null])", R"(["a","1e+06","2.5","true","[1, 2]",""])"},
      {R"("*string")", R"(["a\"b" , "plain" ,"\u00e9x" ,null])", R"(["a\"b","plain","éx",null])"},
      {R"("*bool")", "[true,null,false]", "[true,null,false]"},
      {R"("bool")", "[1]", "unable to convert bool in json [number]"},
      {R"("time.Time")", "[1.9,-1.9]", "[1,-1]"},
      {R"("*time.Time")", R"(["2020-01-01"])", "error reading time"},
      {R"("time.Time")", "[1e300]", "readArray[time.Time]: row 0: time out of range"},
      {R"("json.RawMessage")", R"([{"a" : 1}, null, "x"])", R"([{"a" : 1},null,"x"])"},
      {R"("*json.RawMessage")", "[null,[]]", "[null,[]]"},
  };
  for (const auto& c : cases) {
    // One field and one column, so each case goes through the first-column rule. The frame type
    // keeps its own quotes in the table.
    const std::string json = R"({"schema":{"fields":[{"typeInfo":{"frame":)" + c.frame_type +
                             R"(}}]},"data":{"values":[)" + c.values + "]}}";
    Frame frame;
    std::string got;
    if (auto err = Decode(json, frame)) {
      got = err.Message();
      EXPECT_THAT(got, HasSubstr("at offset")) << "errors tell where they happened";
    } else {
      const std::string doc = Encode(frame, IncludeDataOnly);
      const std::string prefix = R"({"data":{"values":[)";
      // Cuts the prefix and the closing "]}}", which leaves the column:
      // {"data":{"values":[[1,2]]}} gives [1,2]. This holds only while a case produces no entities
      // or nanos, since those would follow the values.
      got = doc.substr(prefix.size(), doc.size() - prefix.size() - 3);
    }
    // A prefix match lets the error cases leave out the offset that ends each message.
    EXPECT_THAT(got, StartsWith(c.want)) << c.frame_type << " " << c.values;
  }
}

// Texts behind the first field: plain ones, blanks around them, escapes, nulls.
TEST(FrameJSONReaderTest, TextsBehindTheFirstField) {
  const std::string json =
      R"({"schema":{"fields":[{"typeInfo":{"frame":"int8"}},{"typeInfo":{"frame":"string","nullable":true}}]},)"
      R"("data":{"values":[[1,2,3,4],[ "plain" , "a\"b\\c","\u00e9\n", null ]]}})";
  Frame frame;
  ASSERT_FALSE(Decode(json, frame));
  const auto& texts = frame.Fields[1]->Typed<std::string>();
  ASSERT_EQ(texts.Len(), 4u);
  EXPECT_EQ(texts.View(0), "plain");
  EXPECT_EQ(texts.View(1), "a\"b\\c");
  EXPECT_EQ(texts.View(2), "\xC3\xA9\n");
  EXPECT_TRUE(frame.Fields[1]->NilAt(3));
}

TEST(FrameJSONReaderTest, BadInputFailsWithAMessage) {
  // Two fields, so a case can break the first column or the one behind it. The second is int8 and
  // strict there: 128 is out of range and "1" is no integer, while a first column would wrap or
  // convert them.
  const std::string schema2 =
      R"({"schema":{"fields":[{"typeInfo":{"frame":"float64"}},{"typeInfo":{"frame":"int8","nullable":true}}]},)";
  struct Case {
    std::string json;
    std::string want;
  };
  // The first column sets the number of rows. After [1,2], a second column [1] ends too early and
  // fails with "expected array"; after [1], a second column [1,2] fails with "expected close
  // array".
  const std::vector<Case> cases = {
      {R"({"data":{"values":[[1]]}})", "fields is nil, malformed key order or frame without schema"},
      {R"({"schema":{"fields":[]},"data":{"values":[[1]]}})", "fields is nil"},
      {R"({"schema":{"fields":[]},"extra":1})", "bind l1: unexpected field: extra"},
      {schema2 + R"("data":{"values":[[1],[1]],"more":[]}})", "read data: unexpected field: more"},
      {schema2 + R"("data":{"values":[[1,2],[1]]}})", "expected array"},
      {schema2 + R"("data":{"values":[[1],[1,2]]}})", "expected close array"},
      {schema2 + R"("data":{"values":[[1],[1],[1]]}})", "read values: more value arrays than the 2 fields"},
      {schema2 + R"("data":{"values":[[1],["1"]]}})", "readArray[*int8]: row 0: expected an integer"},
      {schema2 + R"("data":{"values":[[1],[128]]}})", "readArray[*int8]: row 0: value out of range"},
      {schema2 + R"("data":{"values":[[1],{"a":1}]}})", "read values: field 1: expected an array"},
      {schema2 + R"("data":{"values":{}}})", "read values: expected an array"},
      {schema2 + R"("data":[]})", "read data: expected an object"},
      {schema2 + R"("data":{"values":[[1],[1]],"entities":[{"NaN":[1]}]}})",
       "read entities: row 1 is outside field 0 of 1 rows"},
      {schema2 + R"("data":{"values":[[1],[1]],"entities":[null,{"NaN":[0]}]}})",
       "read entities: field 1 is not a float field"},
      {schema2 + R"("data":{"values":[[1],[1]],"entities":[null,null,null]}})",
       "read entities: more entries than the 2 fields"},
      {schema2 + R"("data":{"values":[[1],[1]],"entities":[{"NaN":["0"]}]}})",
       "read entities: field 0: expected a row number"},
      {schema2 + R"("data":{"values":[[1],[1]],"nanos":[[1]]}})", "read nanos: field 0 is not a time field"},
      {R"({"schema":{"fields":[{"typeInfo":{"frame":"time.Time"}}]},"data":{"values":[[1]],"nanos":[[1,2]]}})",
       "read nanos: 2 numbers for field 0 of 1 rows"},
      {R"({"schema":{"fields":[{"typeInfo":{"frame":"int128"}}]}})", "unknown field type: int128"},
      {R"({"schema":{"fields":[{"name":"x"}]}})", "read schema: field 0 has no typeInfo frame type"},
      {R"({"schema":{"fields":[{"typeInfo":{"frame":1}}]}})",
       "read schema: field 0: typeInfo frame: expected a string"},
      {R"({"schema":{"fields":[{"typeInfo":{"frame":"int8","nullable":"yes"}}]}})",
       "typeInfo nullable: expected true or false"},
      {R"({"schema":{"name":5}})", "read schema: name: expected a string"},
      {R"({"schema":{"fields":[{"typeInfo":{"frame":"int8"},"labels":{"a":1}}]}})",
       "read schema: label a: expected a string"},
      {R"({"schema":{"fields":{}}})", "read schema: fields: expected an array"},
      {R"({"schema":{"meta":{"notices":[{"severity":"loud"}]}}})", "unrecognized notice severity loud"},
      {R"([])", "read frame: expected an object"},
      {R"({"schema":{"fields":[]}} {})", "more data after the document"},
      {"", "invalid JSON"},
      {R"({"schema":{"name":"x)", "invalid JSON"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(DecodeError(c.json), HasSubstr(c.want)) << c.json;
  }
  // Pins the offset itself: byte 18 opens the list of columns and byte 19 is the bracket of the
  // first column, where the reader finds that it has no field to fill.
  EXPECT_EQ(DecodeError(R"({"data":{"values":[[1]]}})"),
            "fields is nil, malformed key order or frame without schema, at offset 19");
}

// Every proper prefix of a good document is a truncated one and must fail, never crash.
TEST(FrameJSONReaderTest, TruncatedDocumentsFail) {
  // The nullable time brings nanos and the nullable float brings entities, so the cuts also fall
  // inside both side channels.
  auto frame = NewFrame("n", SampleField(FieldTypeNullableTime), SampleField(FieldTypeNullableFloat64),
                        SampleField(FieldTypeString), SampleField(FieldTypeJSON));
  const std::string json = Encode(*frame);
  for (size_t n = 0; n < json.size(); ++n) {
    Frame back;
    EXPECT_TRUE(Decode(json.substr(0, n), back)) << "prefix of " << n << " bytes read without error";
  }
}

// A document in a string with spare capacity is read where it lies. What lies past its end (here
// digits, which would lengthen a number read through the end) changes nothing: each document, good,
// bad or cut short, gives what its padded copy gives.
TEST(FrameJSONReaderTest, DocumentsReadInPlace) {
  auto frame = NewFrame("n", SampleField(FieldTypeNullableTime), SampleField(FieldTypeNullableFloat64),
                        SampleField(FieldTypeInt64), SampleField(FieldTypeString));
  // Calls FrameToJSON directly because Encode returns a copy of the text, and a copied string need
  // not keep the spare capacity this test is about.
  auto written = FrameToJSON(*frame, IncludeAll);
  ASSERT_TRUE(written.ok());
  const std::string json = std::move(written).value();
  ASSERT_GE(json.capacity(), json.size() + kJsonReadPadding) << "FrameToJSON leaves the room to read in place";
  // The second document stops right after a digit and the third has a stray number as its last
  // byte; in both, the end of the input decides how the number reads.
  std::vector<std::string> docs = {
      json, R"({"schema":{"fields":[{"typeInfo":{"frame":"int64"}}]},"data":{"values":[[1,2)",
      R"({"schema":{"fields":[{"typeInfo":{"frame":"int64"}}]},"data":{"values":[[12]]}} 3)"};
  for (size_t n = 0; n < json.size(); n += 7) docs.push_back(json.substr(0, n));
  for (const std::string& doc : docs) {
    // Appending and then shrinking keeps the buffer, so the sevens stay in memory behind the
    // terminating zero while size() is that of the document. The assertion below checks that the
    // capacity did survive.
    std::string roomy = doc + std::string(kJsonReadPadding, '7');
    roomy.resize(doc.size());
    ASSERT_GE(roomy.capacity(), roomy.size() + kJsonReadPadding);
    Frame copied;
    Frame in_place;
    // A string_view cannot tell what room lies behind it, so this call provides the padded-copy
    // result; the next one passes the string, whose capacity can be seen. Both must agree on the
    // message too, offset included.
    const auto want = UnmarshalFrameJSON(std::string_view(doc), copied);
    const auto got = UnmarshalFrameJSON(roomy, in_place);
    ASSERT_EQ(got ? got.Message() : "", want ? want.Message() : "") << doc;
    if (!want) {
      EXPECT_EQ(Encode(in_place), Encode(copied)) << doc;
    }
  }
  Frame back;
  ASSERT_FALSE(FrameJSONReader().ReadFrame(json, back));
  EXPECT_EQ(Encode(back), json);
}

TEST(FramesFromJSONTest, ListsOfFrames) {
  auto a = NewFrame("a", SampleField(FieldTypeInt8));
  auto b = NewFrame("b", SampleField(FieldTypeNullableString));
  // The null pointer is written as null and must come back as a null entry, so that later frames
  // keep their positions in the list.
  const std::string json = *FramesToJSON({a, nullptr, b});
  auto frames = FramesFromJSON(json);
  ASSERT_TRUE(frames.ok()) << frames.error().Message();
  ASSERT_EQ(frames->size(), 3u);
  EXPECT_EQ((*frames)[1], nullptr);
  EXPECT_EQ(*FramesToJSON(*frames), json);

  EXPECT_THAT(FramesFromJSON("{}").error().Message(), HasSubstr("read frames: expected an array"));
  EXPECT_THAT(FramesFromJSON("[1]").error().Message(), HasSubstr("read frames: expected a frame object"));
  // One bad frame fails the whole list, even though the frame before it reads well.
  EXPECT_THAT(FramesFromJSON(R"([{"schema":{}},{"x":1}])").error().Message(),
              HasSubstr("bind l1: unexpected field: x"));
}

// A reader of its own keeps its buffers between documents and reads each one afresh.
TEST(FrameJSONReaderTest, ReusedReader) {
  FrameJSONReader reader;
  for (int i = 0; i < 3; ++i) {
    // The names and types differ between rounds, so anything left over from the previous document
    // would show in the text written back.
    auto frame = NewFrame(std::to_string(i), SampleField(static_cast<FieldType>(20 + i)));
    const std::string json = Encode(*frame);
    Frame back;
    ASSERT_FALSE(reader.ReadFrame(json, back));
    EXPECT_EQ(Encode(back), json);
  }
  // A document that ends inside its object must still fail after three good ones; buffers kept
  // from them must not complete it.
  EXPECT_TRUE(reader.ReadFrame("{", *NewFrame("")));
}

}  // namespace
}  // namespace vontra::sdk::data
