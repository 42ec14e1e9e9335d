// Writes one Arrow file per corpus frame into the directory given as the only argument, for
// check_arrow.mjs to read with an independent Arrow reader. The frames here and the expectations
// there describe the same data.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "sdk/data/arrow/arrow_encoding.h"
#include "sdk/data/field.h"
#include "sdk/data/field_config.h"
#include "sdk/data/frame.h"
#include "sdk/data/frame_meta.h"

namespace {

using namespace vontra::sdk::data;

// The "types" frame: every field type, ten rows; nullable twins are null at rows 1 and 8.
constexpr size_t kTypesRows = 10;

// Builds a fixed set of frames, encodes each with MarshalArrow and writes it to its own file.
// Sample gives the value for one row of the "types" frame, choosing by element type at compile
// time; the other builders spell out their data. Nothing depends on the clock or on random
// numbers, so every run describes the same data, and a changed value here needs the same change in
// the reader's expectations. main builds all the frames first, then encodes and writes them in
// order, stopping at the first failure.
template <class E>
E Sample(size_t i) {
  if constexpr (std::is_same_v<E, std::string>) {
    if (i == 0) return "";
    if (i == 3) return "h\xC3\xA9llo";
    std::string s = "s";
    s += std::to_string(i);
    return s;
  } else if constexpr (std::is_same_v<E, RawJSON>) {
    return RawJSON{i == 0 ? "" : "[1," + std::to_string(i) + "]"};
  } else if constexpr (std::is_same_v<E, bool>) {
    return i % 3 == 0;
  } else if constexpr (std::is_same_v<E, Time>) {
    // Row 0 is 5 ns before the epoch and row 1 is 999,999,996 ns after it, so both negative times
    // and single nanoseconds have to survive.
    return Time::FromUnixNano(static_cast<int64_t>(i) * 1'000'000'001 - 5);
  } else if constexpr (std::is_same_v<E, EnumItemIndex>) {
    // Row 9 gives 63000, which is above the signed 16-bit maximum of 32767.
    return EnumItemIndex(i * 7000);
  } else if constexpr (std::is_floating_point_v<E>) {
    // The special values sit at rows 0, 2 and 9, clear of the null rows 1 and 8, so nullable
    // fields carry them too. The added 0.25 is exact in binary, also for float.
    if (i == 0) return -std::numeric_limits<E>::infinity();
    if (i == 2) return std::numeric_limits<E>::quiet_NaN();
    if (i == 9) return std::numeric_limits<E>::infinity();
    return static_cast<E>(i) + E(0.25);
  } else {
    // The limits also avoid the null rows. In between, the largest value is 8 * 3 = 24, which fits
    // even an 8-bit integer.
    if (i == 0) return std::numeric_limits<E>::min();
    if (i == 9) return std::numeric_limits<E>::max();
    return static_cast<E>(i * 3);
  }
}

std::shared_ptr<Frame> TypesFrame() {
  auto frame = NewFrame("types");
  frame->SetRefID("T");
  // Walks the numeric values of FieldType, so the upper bound has to stay in step with that
  // enumeration.
  for (int t = 1; t <= 30; ++t) {
    const auto type = static_cast<FieldType>(t);
    std::shared_ptr<Field> field = NewFieldFromFieldType(type, kTypesRows);
    field->Name = std::string(ItemTypeString(type));
    // The type is known only at run time. The visitor calls the lambda with a tag of the matching
    // element type, which selects the right Typed and Sample.
    VisitElementType(type, [&](auto tag) {
      using E = decltype(tag);
      auto& v = field->Typed<E>();
      for (size_t i = 0; i < kTypesRows; ++i) {
        if (IsNullable(type) && (i == 1 || i == 8)) {
          v.SetNull(i);
        } else {
          v.SetValue(i, Sample<E>(i));
        }
      }
    });
    frame->Fields.push_back(field);
  }
  return frame;
}

// The "long" frame: 1000 rows, a null every seventh row.
std::shared_ptr<Frame> LongFrame() {
  constexpr int kRows = 1000;
  std::vector<Time> times;
  std::vector<std::optional<double>> values;
  std::vector<std::optional<int64_t>> counts;
  std::vector<std::optional<std::string>> hosts;
  std::vector<bool> up;
  for (int i = 0; i < kRows; ++i) {
    // Nulls fall on rows 3, 10, 17 and so on, 143 in all. A step of 7 drifts against the 8 bits of
    // a byte, so the validity bitmap has no repeating byte.
    const bool null = i % 7 == 3;
    // The extra 123 ns per row make a reader that rounds to milliseconds or microseconds visible.
    times.push_back(Time::FromUnixNano(1'700'000'000'000'000'000 + int64_t{i} * 1'000'123));
    // Eighths are exact in binary, so the reader can compare for equality: row 5 is 0.625.
    values.push_back(null ? std::nullopt : std::optional<double>(i / 8.0));
    counts.push_back(null ? std::nullopt : std::optional<int64_t>(i - 500));
    // Hosts have a null rhythm of their own, starting at row 0. The names repeat after 13 and mix
    // characters of one, two and three bytes, so byte offsets differ from character counts.
    hosts.push_back(i % 5 == 0 ? std::nullopt
                               : std::optional<std::string>("h\xC3\xB6st-" + std::to_string(i % 13) + "-\xE6\x9D\xB1"));
    // True on odd rows and multiples of 11: row 2 is false, row 22 is true.
    up.push_back(i % 2 == 1 || i % 11 == 0);
  }
  return NewFrame("long", NewField("time", nullptr, times), NewField("value", nullptr, values),
                  NewField("count", nullptr, counts), NewField("host", nullptr, hosts), NewField("up", nullptr, up));
}

std::shared_ptr<Frame> ResponseFrame() {
  auto frame =
      NewFrame("response", NewField("value", nullptr, std::vector<std::optional<double>>{1.5, std::nullopt, 3}));
  frame->SetRefID("A");
  return frame;
}

// With no rows, the schema is all a reader gets. The first field has an empty label set and the
// second has none, and the frame name is empty.
std::shared_ptr<Frame> NoRowsFrame() {
  auto frame = NewFrame("", NewField("time", NewLabels(), std::vector<Time>{}),
                        NewField("text", nullptr, std::vector<std::optional<std::string>>{}));
  frame->SetRefID("B");
  return frame;
}

// A text that is not UTF-8 (a blob's bytes): the field stores U+FFFD for each bad byte.
std::shared_ptr<Frame> InvalidUtf8Frame() {
  // The literal is split because A is a hex digit and would be read as part of \xFE. FF, FE and
  // the final C3, which lacks its second byte, are each bad, so the stored text is three U+FFFD
  // with an A before the last.
  return NewFrame("invalid_utf8", NewField("blob", nullptr,
                                           std::vector<std::optional<std::string>>{"\xFF\xFE"
                                                                                   "A\xC3",
                                                                                   std::nullopt}));
}

// Names, labels, config and meta with texts that need escaping; empty and absent labels; an empty
// and a repeated field name.
std::shared_ptr<Frame> MetadataFrame() {
  auto meta = std::make_shared<FrameMeta>();
  meta->ExecutedQueryString = "SELECT * FROM t WHERE a < 5 AND b = 'x'\f";
  meta->PreferredVisualization = "table";
  // The bytes E2 80 A8 are U+2028, a line separator that is legal inside JSON strings but that
  // some writers escape.
  meta->Notices.push_back(Notice{NoticeSeverityWarning, "bad\b \xE2\x80\xA8", "", InspectTypeData});
  auto config = std::make_shared<FieldConfig>();
  // Split for the same reason as any hex escape before a hex digit: C would otherwise join \xB0.
  config->DisplayName =
      "Temp \xC2\xB0"
      "C";
  config->Unit = "celsius";
  // This minimum and the interval below lie on either side of the point where JavaScript switches
  // to exponents: it prints 0.00001 in full and the other as 1e-7.
  config->SetDecimals(2).SetMin(0.00001);
  config->Interval = 1e-7;

  auto value = NewField("value", NewLabels({{"host", "a<b>&c"}, {"a\"b", "c\\d\x01"}}), std::vector<double>{20.5, -3});
  value->SetConfig(config);
  auto frame = NewFrame("r\xC3\xA9sum\xC3\xA9 \"x\" <&>", value,
                        NewField("", NewLabels(), std::vector<std::optional<std::string>>{"x", std::nullopt}),
                        NewField("dup", nullptr, std::vector<int32_t>{1, 2}),
                        NewField("dup", nullptr, std::vector<std::optional<bool>>{std::nullopt, false}));
  frame->SetRefID("A\tB");
  frame->SetMeta(meta);
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output dir>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  // The overload with an error code does not throw, and a directory that already exists is not an
  // error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  // The first item of each pair becomes the file name, which need not match the frame's own name:
  // "no_fields" holds a frame called "nothing".
  const std::pair<const char*, std::shared_ptr<Frame>> corpus[] = {
      {"response", ResponseFrame()},
      {"types", TypesFrame()},
      {"long", LongFrame()},
      {"no_rows", NoRowsFrame()},
      {"no_fields", NewFrame("nothing")},
      {"metadata", MetadataFrame()},
      {"invalid_utf8", InvalidUtf8Frame()},
  };
  for (const auto& [name, frame] : corpus) {
    // The result holds either the bytes or an error, so it is checked before the bytes are used.
    auto bytes = MarshalArrow(*frame);
    if (!bytes.ok()) {
      std::fprintf(stderr, "%s: %s\n", name, bytes.error().Message().c_str());
      return 1;
    }
    const std::string path = dir + "/" + name + ".arrow";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (!out) {
      std::fprintf(stderr, "%s: cannot write\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
