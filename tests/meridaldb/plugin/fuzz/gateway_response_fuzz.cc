// Fuzz target: the gateway's answer as raw bytes. Whatever parses as a response goes through the
// result-set conversion in each format and through both encodings; every Arrow file must read back
// through the host simulator's reader, every JSON text must be well formed, and every text in a
// string field must be valid UTF-8. The mutation driver (tests/support) or libFuzzer runs it.
#include <string>
#include <string_view>

#include "meridaldb/plugin/framer.h"
#include "sdk/data/arrow/arrow_encoding.h"
#include "sdk/data/field.h"
#include "sdk/data/json/json_frame_writer.h"
#include "tests/meridaldb/plugin/stargate_values.h"
#include "tests/support/fuzz_checks.h"
#include "tests/support/fuzz_driver.h"

namespace {

namespace data = vontra::sdk::data;
namespace plugin = vontra::meridaldb::plugin;
using namespace vontra::meridaldb::plugin::testing;  // NOLINT: the value builders
using vontra::meridaldb::models::FormatValue;
namespace sqlutil = vontra::sdk::data::sqlutil;

// A frame of more cells than this is the frame budget's concern, not this target's: it would only
// make each run slow.
constexpr long long kMaxCells = 200'000;

using vontra::fuzz::Fail;

void CheckEncodings(const data::Frame& frame) {
  for (const auto& field : frame.Fields) {
    if (const auto* texts = data::AsTyped<std::string>(field->vector())) {
      for (size_t i = 0; i < texts->Len(); ++i) vontra::fuzz::CheckUTF8(texts->View(i), field->Name);
    }
  }
  auto arrow = data::MarshalArrow(frame);
  if (!arrow.ok()) Fail("the Arrow encoding failed", arrow.error().Message());
  if (vontra::fuzz::CheckArrowReadsBack(arrow->view()) != frame.Fields.size())
    Fail("the Arrow file lost columns", frame.Name);
  auto json = data::FrameToJSON(frame, data::IncludeAll);
  if (!json.ok()) Fail("the JSON encoding failed", json.error().Message());
  vontra::fuzz::CheckJSON(*json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  vontra::fuzz::SilenceProtobufLogs();
  stargate::Response response;
  if (!response.ParseFromArray(bytes, static_cast<int>(size))) return -1;
  const auto& rs = response.result_set();
  if (static_cast<long long>(rs.columns_size()) * rs.rows_size() > kMaxCells) return -1;

  static const FormatValue kFormats[] = {FormatValue::FromOption(sqlutil::FormatTable),
                                         FormatValue::FromOption(sqlutil::FormatLogs),
                                         FormatValue::FromOption(sqlutil::FormatTimeSeries)};
  for (const FormatValue& format : kFormats) {
    auto frame = plugin::Frame(response, "select * from t", format, "select * from t");
    if (frame.ok()) CheckEncodings(**frame);
  }
  // Taking the texts over is the path the data source uses.
  auto taken = plugin::Frame(std::move(response), "select * from t order by ts", kFormats[2], "executed");
  if (taken.ok()) CheckEncodings(**taken);
  return 0;
}

std::vector<std::string> FuzzSeeds() {
  std::vector<stargate::Response> seeds;
  seeds.push_back(Result(
      {Col("ascii", Basic(TypeSpec::ASCII)), Col("text", Basic(TypeSpec::TEXT)), Col("blob", Basic(TypeSpec::BLOB)),
       Col("bigint", Basic(TypeSpec::BIGINT)), Col("bool", Basic(TypeSpec::BOOLEAN)),
       Col("decimal", Basic(TypeSpec::DECIMAL)), Col("double", Basic(TypeSpec::DOUBLE)),
       Col("float", Basic(TypeSpec::FLOAT)), Col("int", Basic(TypeSpec::INT)), Col("ts", Basic(TypeSpec::TIMESTAMP)),
       Col("uuid", Basic(TypeSpec::UUID)), Col("varint", Basic(TypeSpec::VARINT)), Col("inet", Basic(TypeSpec::INET)),
       Col("date", Basic(TypeSpec::DATE)), Col("time", Basic(TypeSpec::TIME)), Col("tiny", Basic(TypeSpec::TINYINT))},
      {{Str("a"), Str("h\xC3\xA9llo"),
        Bytes("\xFF\xFE"
              "A\xC3"),
        Int(-7), Bool(true), Decimal(2, "\x04\xD2"), Dbl(1.5), Flt(2.5f), Int(42), Int(1700000000000),
        Uuid(std::string(16, '\x11')), Varint("\x01\x00"), Inet("\x7F\x00\x00\x01"), Date((1u << 31) + 19000),
        TimeOfDay(3600000000000), Int(-3)},
       {Null(), Unset(), Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null(),
        Null(), Null()},
       {Str("short row")}}));
  seeds.push_back(
      Result({Col("list", ListOf(Basic(TypeSpec::BLOB))), Col("set", SetOf(Basic(TypeSpec::INT))),
              Col("map", MapOf(Basic(TypeSpec::TEXT), Basic(TypeSpec::DOUBLE))),
              Col("tuple", TupleOf({Basic(TypeSpec::INT), Basic(TypeSpec::TEXT)})),
              Col("udt", UdtOf({{"a", Basic(TypeSpec::INT)}, {"b", ListOf(Basic(TypeSpec::TEXT))}}))},
             {{Coll({Bytes("\x80"), Bytes("ok")}), Coll({Int(1), Int(2)}), Coll({Str("k"), Dbl(0.5), Str("odd")}),
               Coll({Int(1), Str("x")}), Udt({{"a", Int(1)}, {"b", Coll({Str("y")})}})},
              {Null(), Coll({}), Coll({}), Coll({Int(1)}), Udt({})}}));
  // A long time series: reshaped into a wide one when the format asks for it.
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 6; ++i) {
    rows.push_back({Int(1700000000000 + 1000 * (i / 2)), Str(i % 2 ? "host-a" : "h\xC3\xB6st-b"), Dbl(i * 0.5),
                    Bytes(i % 3 ? "\xC3" : "b")});
  }
  seeds.push_back(Result({Col("time", Basic(TypeSpec::TIMESTAMP)), Col("host", Basic(TypeSpec::TEXT)),
                          Col("value", Basic(TypeSpec::DOUBLE)), Col("tag", Basic(TypeSpec::BLOB))},
                         std::move(rows)));
  seeds.back().mutable_result_set()->mutable_paging_state()->set_value("\x01\x02");
  std::vector<std::string> out;
  for (const auto& r : seeds) out.push_back(r.SerializeAsString());
  return out;
}
