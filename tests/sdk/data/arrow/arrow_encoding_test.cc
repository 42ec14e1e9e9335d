#include "sdk/data/arrow/arrow_encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "sdk/data/arrow/arrow_table.h"
#include "sdk/data/field.h"
#include "sdk/data/field_config.h"
#include "sdk/data/frame.h"
#include "sdk/data/frame_meta.h"
#include "tests/sdk/data/arrow/arrow_file_check.h"

namespace vontra::sdk::data {
namespace {

using testing::BitmapBits;
using testing::BufferValues;
using testing::ColumnBuffers;
using ::testing::ElementsAre;
using ::testing::Pair;
using testing::ParseArrowFile;
using testing::ParsedFile;

ParsedFile Encode(const Frame& frame) {
  auto bytes = MarshalArrow(frame);
  EXPECT_TRUE(bytes.ok()) << bytes.error().Message();
  if (!bytes.ok()) return {};
  auto owner = std::make_shared<const std::string>(bytes->view());
  ParsedFile file = ParseArrowFile(*owner);
  file.owner = owner;
  return file;
}

TEST(ArrowEncodingTest, NullableFloatFrame) {
  auto frame = NewFrame("response",
                        NewField<double>("value", nullptr, std::vector<std::optional<double>>{1.5, std::nullopt, 3}));
  frame->SetRefID("A");
  const ParsedFile file = Encode(*frame);

  EXPECT_THAT(file.schema.metadata, ElementsAre(Pair("name", "response"), Pair("refId", "A")));
  ASSERT_EQ(file.schema.fields.size(), 1u);
  const ArrowField& f = file.schema.fields[0];
  EXPECT_EQ(f.name, "value");
  EXPECT_TRUE(f.type == ArrowType::Float64());
  EXPECT_TRUE(f.nullable);
  EXPECT_THAT(f.metadata, ElementsAre(Pair("tstype", "number")));
  ASSERT_EQ(file.batches.size(), 1u);
  EXPECT_EQ(file.batches[0].rows, 3);
  EXPECT_THAT(file.batches[0].nodes, ElementsAre(Pair(3, 1)));
  const auto buffers = ColumnBuffers(file, file.batches[0], 0);
  EXPECT_THAT(BitmapBits(buffers[0], 3), ElementsAre(1, 0, 1));
  EXPECT_THAT(BufferValues<double>(buffers[1]), ElementsAre(1.5, 0, 3));
}

TEST(ArrowEncodingTest, FramesWithoutRowsAreSchemaOnlyFiles) {
  auto no_rows = NewFrame("empty", NewField<std::string>("s", NewLabels({{"a", "b"}}), std::vector<std::string>{}),
                          NewFieldFromFieldType(FieldTypeNullableInt64, 0));
  const ParsedFile file = Encode(*no_rows);
  EXPECT_TRUE(file.batches.empty());
  ASSERT_EQ(file.schema.fields.size(), 2u);
  EXPECT_TRUE(file.schema.fields[0].type == ArrowType::Utf8());
  EXPECT_THAT(file.schema.fields[0].metadata, ElementsAre(Pair("labels", R"({"a":"b"})"), Pair("tstype", "string")));
  EXPECT_TRUE(file.schema.fields[1].nullable);

  const ParsedFile no_fields = Encode(Frame("bare"));
  EXPECT_TRUE(no_fields.batches.empty());
  EXPECT_TRUE(no_fields.schema.fields.empty());
  EXPECT_THAT(no_fields.schema.metadata, ElementsAre(Pair("name", "bare"), Pair("refId", "")));
}

struct TypeCase {
  FieldType type;
  ArrowType arrow;
  const char* tstype;
};

TEST(ArrowEncodingTest, EveryFieldTypeMapsToItsArrowType) {
  const TypeCase cases[] = {
      {FieldTypeInt8, ArrowType::Int(8, true), "number"},     {FieldTypeInt16, ArrowType::Int(16, true), "number"},
      {FieldTypeInt32, ArrowType::Int(32, true), "number"},   {FieldTypeInt64, ArrowType::Int(64, true), "number"},
      {FieldTypeUint8, ArrowType::Int(8, false), "number"},   {FieldTypeUint16, ArrowType::Int(16, false), "number"},
      {FieldTypeUint32, ArrowType::Int(32, false), "number"}, {FieldTypeUint64, ArrowType::Int(64, false), "number"},
      {FieldTypeFloat32, ArrowType::Float32(), "number"},     {FieldTypeFloat64, ArrowType::Float64(), "number"},
      {FieldTypeString, ArrowType::Utf8(), "string"},         {FieldTypeBool, ArrowType::Bool(), "boolean"},
      {FieldTypeTime, ArrowType::TimestampNanos(), "time"},   {FieldTypeJSON, ArrowType::Binary(), "other"},
      {FieldTypeEnum, ArrowType::Int(16, false), "enum"},
  };
  Frame frame("types");
  for (const TypeCase& c : cases) {
    frame.Fields.push_back(NewFieldFromFieldType(c.type, 1));
    frame.Fields.push_back(NewFieldFromFieldType(NullableType(c.type), 1));
  }
  const ParsedFile file = Encode(frame);
  ASSERT_EQ(file.schema.fields.size(), 30u);
  for (size_t k = 0; k < 30; ++k) {
    const TypeCase& c = cases[k / 2];
    SCOPED_TRACE(String(frame.Fields[k]->Type()));
    EXPECT_TRUE(file.schema.fields[k].type == c.arrow);
    EXPECT_EQ(file.schema.fields[k].nullable, k % 2 == 1);
    EXPECT_THAT(file.schema.fields[k].metadata, ElementsAre(Pair("tstype", c.tstype)));
  }
  ASSERT_EQ(file.batches.size(), 1u);
  // Nullable fields of one null each.
  for (size_t k = 0; k < 30; ++k) EXPECT_EQ(file.batches[0].nodes[k].second, k % 2) << k;
}

// Ten rows per type with extremes and specials; nullable twins have nulls at rows 1 and 8, so the
// bitmap spans two bytes.
constexpr size_t kRows = 10;
bool IsNullRow(size_t i) { return i == 1 || i == 8; }

template <class E>
E Sample(size_t i) {
  if constexpr (std::is_same_v<E, std::string>) {
    return i == 0 ? "" : i == 3 ? "h\xC3\xA9llo" : "s" + std::to_string(i);
  } else if constexpr (std::is_same_v<E, RawJSON>) {
    return RawJSON{i == 0 ? "" : "[1," + std::to_string(i) + "]"};
  } else if constexpr (std::is_same_v<E, bool>) {
    return i % 3 == 0;
  } else if constexpr (std::is_same_v<E, Time>) {
    return Time::FromUnixNano(static_cast<int64_t>(i) * 1'000'000'001 - 5);  // row 0 is before 1970
  } else if constexpr (std::is_same_v<E, EnumItemIndex>) {
    return EnumItemIndex(i * 7000);
  } else if constexpr (std::is_floating_point_v<E>) {
    if (i == 0) return -std::numeric_limits<E>::infinity();
    if (i == 2) return std::numeric_limits<E>::quiet_NaN();
    if (i == 9) return std::numeric_limits<E>::infinity();
    return static_cast<E>(i) + E(0.25);
  } else {
    if (i == 0) return std::numeric_limits<E>::min();
    if (i == 9) return std::numeric_limits<E>::max();
    return static_cast<E>(i * 3);
  }
}

template <class E>
std::shared_ptr<Field> SampleField(bool nullable) {
  std::shared_ptr<Field> field = NewFieldFromFieldType(nullable ? NullableType(FieldTypeOf<E>) : FieldTypeOf<E>, kRows);
  auto& v = field->Typed<E>();
  for (size_t i = 0; i < kRows; ++i) {
    if (nullable && IsNullRow(i)) {
      v.SetNull(i);
    } else {
      v.SetValue(i, Sample<E>(i));
    }
  }
  return field;
}

template <class E>
void CheckColumn(const ParsedFile& file, size_t c, bool nullable) {
  const auto& batch = file.batches[0];
  const auto buffers = ColumnBuffers(file, batch, c);
  ASSERT_FALSE(buffers.empty());
  std::vector<int> valid(kRows, 1);
  if (nullable) {
    for (size_t i = 0; i < kRows; ++i) valid[i] = IsNullRow(i) ? 0 : 1;
    EXPECT_EQ(buffers[0].length, 2);
    EXPECT_EQ(BitmapBits(buffers[0], kRows), valid);
    EXPECT_EQ(static_cast<uint8_t>(buffers[0].bytes[1]) & 0xFC, 0) << "bits past the last row are set";
  } else {
    EXPECT_EQ(buffers[0].length, 0);
  }
  if constexpr (std::is_same_v<E, std::string> || std::is_same_v<E, RawJSON>) {
    const auto offsets = BufferValues<int32_t>(buffers[1]);
    ASSERT_EQ(offsets.size(), kRows + 1);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[kRows], buffers[2].length);
    for (size_t i = 0; i < kRows; ++i) {
      const std::string_view got = buffers[2].bytes.substr(offsets[i], offsets[i + 1] - offsets[i]);
      if (valid[i]) {
        const E want = Sample<E>(i);
        if constexpr (std::is_same_v<E, RawJSON>) {
          EXPECT_EQ(got, want.text) << i;
        } else {
          EXPECT_EQ(got, want) << i;
        }
      } else {
        EXPECT_EQ(got, "") << "null slot " << i << " has bytes";
      }
    }
  } else if constexpr (std::is_same_v<E, bool>) {
    const auto bits = BitmapBits(buffers[1], kRows);
    for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(bits[i], valid[i] && Sample<bool>(i)) << i;
  } else {
    const auto values = BufferValues<StorageOf<E>>(buffers[1]);
    ASSERT_EQ(values.size(), kRows);
    for (size_t i = 0; i < kRows; ++i) {
      if (!valid[i]) continue;
      const StorageOf<E> want = Sample<E>(i);
      EXPECT_EQ(std::memcmp(&values[i], &want, sizeof want), 0) << "row " << i;
    }
  }
}

TEST(ArrowEncodingTest, EveryFieldTypeKeepsItsValuesAndNulls) {
  Frame frame("all");
  for (int t = 1; t <= 30; ++t) {
    const auto type = static_cast<FieldType>(t);
    frame.Fields.push_back(
        VisitElementType(type, [&](auto tag) { return SampleField<decltype(tag)>(IsNullable(type)); }));
  }
  auto bytes = MarshalArrow(frame);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  const ParsedFile file = ParseArrowFile(bytes->view());
  ASSERT_EQ(file.batches.size(), 1u);
  EXPECT_EQ(file.batches[0].rows, static_cast<int64_t>(kRows));
  for (size_t c = 0; c < 30; ++c) {
    const FieldType type = frame.Fields[c]->Type();
    SCOPED_TRACE(String(type));
    EXPECT_EQ(file.batches[0].nodes[c].second, IsNullable(type) ? 2 : 0);
    VisitElementType(type, [&](auto tag) { CheckColumn<decltype(tag)>(file, c, IsNullable(type)); });
  }
}

TEST(ArrowEncodingTest, TimesAreNanosecondsSinceTheEpoch) {
  auto frame = NewFrame("t", NewField<Time>("time", nullptr, std::vector<Time>{Time::FromUnix(1, 0)}));
  const ParsedFile file = Encode(*frame);
  ASSERT_EQ(file.batches.size(), 1u);
  EXPECT_THAT(BufferValues<int64_t>(ColumnBuffers(file, file.batches[0], 0)[1]), ElementsAre(1'000'000'000));
}

TEST(ArrowEncodingTest, NullableColumnWithoutNullsHasNoBitmap) {
  auto frame = NewFrame("n", NewField<int32_t>("v", nullptr, std::vector<std::optional<int32_t>>{1, 2, 3}));
  const ParsedFile file = Encode(*frame);
  ASSERT_EQ(file.batches.size(), 1u);
  EXPECT_THAT(file.batches[0].nodes, ElementsAre(Pair(3, 0)));
  EXPECT_EQ(ColumnBuffers(file, file.batches[0], 0)[0].length, 0);
  EXPECT_TRUE(file.schema.fields[0].nullable);
}

TEST(ArrowEncodingTest, LabelsMetadata) {
  struct Case {
    std::shared_ptr<Labels> labels;
    std::optional<std::string> want;  // absent: no "labels" key
  } cases[] = {
      {nullptr, std::nullopt},
      {NewLabels(), "{}"},
      {NewLabels({{"b", "2"}, {"a", "1"}}), R"({"a":"1","b":"2"})"},
      // Plain escaping plus the HTML-sensitive characters; backspace stays \u0008 and bytes that
      // are not UTF-8 pass unchanged.
      {NewLabels({{"k", "<&>\xE2\x80\xA8\b\"\\\n\xFF"}}),
       "{\"k\":\"\\u003c\\u0026\\u003e\\u2028\\u0008\\\"\\\\\\n\xFF\"}"},
  };
  for (const Case& c : cases) {
    auto frame = NewFrame("l", NewField<int8_t>("v", c.labels, std::vector<int8_t>{1}));
    const ParsedFile file = Encode(*frame);
    ASSERT_EQ(file.schema.fields.size(), 1u);
    const auto& md = file.schema.fields[0].metadata;
    if (c.want) {
      EXPECT_THAT(md, ElementsAre(Pair("labels", *c.want), Pair("tstype", "number")));
    } else {
      EXPECT_THAT(md, ElementsAre(Pair("tstype", "number")));
    }
  }
}

// Meta and config JSON differ from the JSON frame encoding in two ways: \b and \f, and negative
// exponents without a leading zero for plain numbers (a ConfFloat64 keeps its own form).
TEST(ArrowEncodingTest, MetaAndConfigMetadata) {
  auto meta = std::make_shared<FrameMeta>();
  meta->ExecutedQueryString = "a<b\f\"c\"\xE2\x80\xA8";
  meta->Notices.push_back(Notice{NoticeSeverityWarning, "x\by", "", InspectTypeNone});
  QueryStat stat;
  stat.DisplayName = "n";
  stat.Value = 1e-7;
  meta->Stats.push_back(stat);
  auto config = std::make_shared<FieldConfig>();
  config->DisplayName = "<d>";
  config->Unit = "ms";
  config->SetMin(0.00001);
  config->Interval = 1e-7;

  auto field = NewField<double>("v", NewLabels({{"host", "a"}}), std::vector<double>{1});
  field->SetConfig(config);
  auto frame = NewFrame("m", field);
  frame->SetMeta(meta).SetRefID("Q");
  const ParsedFile file = Encode(*frame);

  EXPECT_THAT(file.schema.metadata,
              ElementsAre(Pair("meta",
                               "{\"typeVersion\":[0,0],\"stats\":[{\"displayName\":\"n\",\"value\":1e-7}],"
                               "\"notices\":[{\"severity\":\"warning\",\"text\":\"x\\by\"}],"
                               "\"executedQueryString\":\"a\\u003cb\\f\\\"c\\\"\\u2028\"}"),
                          Pair("name", "m"), Pair("refId", "Q")));
  ASSERT_EQ(file.schema.fields.size(), 1u);
  EXPECT_THAT(file.schema.fields[0].metadata,
              ElementsAre(Pair("config", R"({"displayName":"\u003cd\u003e","unit":"ms","min":1e-05,"interval":1e-7})"),
                          Pair("labels", R"({"host":"a"})"), Pair("tstype", "number")));
}

TEST(ArrowEncodingTest, MetadataThatCannotBeWrittenFailsTheEncoding) {
  auto config = std::make_shared<FieldConfig>();
  config->Interval = std::numeric_limits<double>::quiet_NaN();
  auto with_config = NewFrame("c", NewField<double>("v", nullptr, std::vector<double>{1}));
  with_config->Fields[0]->SetConfig(config);
  auto bad_config = MarshalArrow(*with_config);
  ASSERT_FALSE(bad_config.ok());
  EXPECT_EQ(bad_config.error().Message(), "unsupported value: NaN");

  auto meta = std::make_shared<FrameMeta>();
  QueryStat stat;
  stat.Value = std::numeric_limits<double>::infinity();
  meta->Stats.push_back(stat);
  auto with_meta = NewFrame("m");
  with_meta->SetMeta(meta);
  auto bad_meta = MarshalArrow(*with_meta);
  ASSERT_FALSE(bad_meta.ok());
  EXPECT_EQ(bad_meta.error().Message(), "unsupported value: +Inf");
}

// Short values go through a fixed-size copy, long ones past the gathering buffer straight out.
TEST(ArrowEncodingTest, TextOfEveryLengthKeepsItsBytes) {
  std::vector<std::string> texts;
  for (size_t len : {0, 1, 15, 16, 17, 40, 16383, 16384, 70000, 3}) {
    std::string t(len, 'a');
    for (size_t i = 0; i < len; ++i) t[i] = static_cast<char>('a' + (i * 7 + len) % 26);
    texts.push_back(t);
  }
  std::string shrunk(100, 'z');
  shrunk.resize(5);  // a short text in a long buffer
  texts.push_back(shrunk);
  for (int i = 0; i < 3000; ++i) texts.push_back(std::to_string(i * 7919));  // many flushes
  auto frame = NewFrame("t", NewField<std::string>("s", nullptr, texts));
  const ParsedFile file = Encode(*frame);
  ASSERT_EQ(file.batches.size(), 1u);
  const auto buffers = ColumnBuffers(file, file.batches[0], 0);
  const auto offsets = BufferValues<int32_t>(buffers[1]);
  ASSERT_EQ(offsets.size(), texts.size() + 1);
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(buffers[2].bytes.substr(offsets[i], offsets[i + 1] - offsets[i]), texts[i]) << "row " << i;
  }
}

// A text set to null in the middle of a column leaves no bytes behind: the file is that of a column
// built with the null.
TEST(ArrowEncodingTest, TextSetToNullLeavesNoBytes) {
  auto counted = NewFrame(
      "t", NewField<std::string>("s", nullptr, std::vector<std::optional<std::string>>{"one", std::nullopt, "three"}));
  auto written = NewFrame("t", NewFieldFromFieldType(FieldTypeNullableString, 0));
  written->Fields[0]->Name = "s";
  auto& vec = written->Fields[0]->Typed<std::string>();
  for (const char* text : {"one", "set to null later", "three"}) vec.AppendValue(text);
  vec.SetNull(1);
  auto a = MarshalArrow(*counted);
  auto b = MarshalArrow(*written);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  const ParsedFile file = Encode(*written);
  ASSERT_EQ(file.batches.size(), 1u);
  EXPECT_EQ(ColumnBuffers(file, file.batches[0], 0)[2].bytes, "onethree");
}

// MarshalArrow writes into an output buffer, MarshalArrowTo into a string: the same file, also with
// one huge text among short ones, or texts, numbers and JSON side by side.
TEST(ArrowEncodingTest, BufferAndStringOutputsWriteTheSameFile) {
  std::vector<std::optional<std::string>> skewed(5000, std::string("x"));
  skewed[4321] = std::string(3 << 20, 'y');  // far past what a sample of the rows suggests
  skewed[17] = std::nullopt;
  std::vector<std::string> many;
  for (int i = 0; i < 70000; ++i) many.push_back(std::string(static_cast<size_t>(i % 23), 'a' + i % 26));
  std::vector<RawJSON> json(70000, RawJSON{"{\"k\":[1,2,3]}"});
  const std::vector<std::pair<std::string, std::shared_ptr<Frame>>> cases = {
      {"skewed", NewFrame("t", NewField<std::string>("s", nullptr, skewed))},
      {"two text columns and a number between",
       NewFrame("t", NewField<std::string>("a", nullptr, many),
                NewField<int64_t>("n", nullptr, std::vector<int64_t>(many.size(), 42)),
                NewField<RawJSON>("j", nullptr, json))},
      {"all null",
       NewFrame("t", NewField<std::string>("s", nullptr, std::vector<std::optional<std::string>>(9, std::nullopt)))},
  };
  for (const auto& [name, frame] : cases) {
    auto measured = MarshalArrow(*frame, "R");
    std::string counted;
    ASSERT_TRUE(measured.ok()) << name << ": " << measured.error().Message();
    ASSERT_FALSE(MarshalArrowTo(*frame, "R", &counted)) << name;
    EXPECT_TRUE(measured->view() == counted) << name;
    ParseArrowFile(counted);
  }
}

TEST(ArrowEncodingTest, JSONValuesAreWrittenAsTheirBytes) {
  auto frame = NewFrame("j", NewField<RawJSON>("j", nullptr, std::vector<RawJSON>{{"[1,2]"}}));
  const ParsedFile file = Encode(*frame);
  ASSERT_EQ(file.batches.size(), 1u);
  const auto buffers = ColumnBuffers(file, file.batches[0], 0);
  EXPECT_THAT(BufferValues<int32_t>(buffers[1]), ElementsAre(0, 5));
  EXPECT_EQ(buffers[2].bytes, "[1,2]");
}

TEST(ArrowEncodingTest, MalformedFramesFailWithoutBytes) {
  auto ragged = NewFrame("r", NewField<int64_t>("a", nullptr, std::vector<int64_t>{1, 2, 3}),
                         NewField<int64_t>("b", nullptr, std::vector<int64_t>{1, 2}));
  std::string out = "left over";
  auto err = MarshalArrowTo(*ragged, &out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "frame has different field lengths, field 0 is len 3 but field 1 is len 2");
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(MarshalArrow(*ragged).ok());

  Frame nil_field("n");
  nil_field.Fields.push_back(nullptr);
  EXPECT_EQ(MarshalArrow(nil_field).error().Message(), "frame's field at index 0 is nil");
}

TEST(ArrowEncodingTest, FramesEncodeInOrderAndStopAtAnAbsentFrame) {
  auto a = NewFrame("a", NewField<int8_t>("v", nullptr, std::vector<int8_t>{1}));
  auto b = NewFrame("b");
  auto files = MarshalArrow(Frames{a, b});
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 2u);
  EXPECT_THAT(ParseArrowFile((*files)[0].view()).schema.metadata, ElementsAre(Pair("name", "a"), Pair("refId", "")));
  EXPECT_THAT(ParseArrowFile((*files)[1].view()).schema.metadata, ElementsAre(Pair("name", "b"), Pair("refId", "")));

  auto failed = MarshalArrow(Frames{a, nullptr, b});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "frame can not be nil");
}

TEST(ArrowEncodingTest, OutputIsReservedOnceAndReused) {
  std::vector<std::optional<std::string>> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back(i % 7 == 0 ? std::nullopt : std::optional(std::string(i % 40, 'x')));
  auto frame = NewFrame("big", NewField<std::string>("s", nullptr, texts),
                        NewFieldFromFieldType(FieldTypeNullableTime, texts.size()));
  std::string out;
  ASSERT_FALSE(MarshalArrowTo(*frame, &out));
  EXPECT_EQ(out.capacity(), out.size()) << "the file outgrew its planned size";
  const char* data = out.data();
  ASSERT_FALSE(MarshalArrowTo(*frame, &out));
  EXPECT_EQ(out.data(), data) << "a second encoding did not reuse the buffer";
  ParseArrowFile(out);
}

}  // namespace
}  // namespace vontra::sdk::data
