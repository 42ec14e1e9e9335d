/*
 * Turns the columns of a gateway result set into typed data fields, and converts single cells on
 * request. getColumns makes one column per column spec. NewColumn and newBasicColumn pick a
 * ColumnKind from the declared type, which fixes the field's element type and two function
 * pointers, one for filling a run of rows and one for converting a lone value. Both pointers come
 * from the same cell struct, so the two routes share their conversion rules. Nulls and missing
 * cells become empty elements; a cell that reports an error leaves a CellNotice with its row and
 * column, and the remaining rows are still read.
 */
#include "meridaldb/plugin/column.h"

#include <iterator>
#include <string>
#include <type_traits>

#include "meridaldb/plugin/converters.h"
#include "meridaldb/plugin/value_json.h"
#include "sdk/data/vector.h"
#include "sdk/json/utf8.h"

namespace vontra::meridaldb::plugin {

namespace data = sdk::data;
namespace errors = sdk::errors;
using stargate::TypeSpec;
using stargate::Value;

namespace {

// A blob's bytes go into a text field, which holds UTF-8: each byte that is not becomes U+FFFD.
bool MakeText(std::string& bytes) {
  sdk::json::ToValidUTF8(bytes);
  return true;
}

// Cells whose text is the value's own string or bytes, which a column takes straight from the value
// (a text column makes a blob's bytes valid UTF-8 as it takes them).
struct StringCell {
  using E = std::string;
  // Lends the value's own string without copying it. Fill takes this route when a cell struct has
  // View; One always goes through Run, because its result must own the text.
  static bool View(const column& c, const Value& v, std::string_view& out, errors::Error& err) {
    if (!cell::Holds(v, Value::kString, c.wrong, err)) return false;
    out = v.string();
    return true;
  }
  template <class V>
  static bool Run(const column& c, V& v, std::string& out, errors::Error& err) {
    return cell::String(v, out, c.wrong, err);
  }
};
struct BlobCell {
  using E = std::string;
  static bool View(const column& c, const Value& v, std::string_view& out, errors::Error& err) {
    if (!cell::Holds(v, Value::kBytes, c.wrong, err)) return false;
    out = v.bytes();
    return true;
  }
  // The text made here goes into a standalone value and not through a text column, so the UTF-8
  // repair has to happen in this step. MakeText always returns true, which leaves the outcome to
  // cell::Blob.
  template <class V>
  static bool Run(const column& c, V& v, std::string& out, errors::Error& err) {
    return cell::Blob(v, out, c.wrong, err) && MakeText(out);
  }
};

// The other cell conversions, each with the element type of its field. `V` is a Value whose texts
// may be moved out, or a const Value whose texts are copied.
#define VONTRA_CELL(Name, Elem, call)                                                     \
  struct Name {                                                                           \
    using E = Elem;                                                                       \
    template <class V>                                                                    \
    static bool Run(const column& c, V& v, data::StorageOf<E>& out, errors::Error& err) { \
      return call;                                                                        \
    }                                                                                     \
  };
// The outer parentheses keep the commas inside one macro argument. The expression yields
// ProtoText's result and never touches err, so this conversion leaves no notice.
VONTRA_CELL(ProtoCell, std::string, ((void)c, (void)err, cell::ProtoText(v, out)))
VONTRA_CELL(BooleanCell, bool, cell::Boolean(v, out, c.wrong, err))
VONTRA_CELL(IntCell, int64_t, cell::Int(v, out, c.wrong, err))
VONTRA_CELL(VarintCell, uint64_t, cell::Varint(v, out, c.wrong, err))
VONTRA_CELL(DecimalCell, double, cell::Decimal(v, out, c.wrong, err))
VONTRA_CELL(DoubleCell, double, cell::Double(v, out, c.wrong, err))
VONTRA_CELL(FloatCell, double, cell::Float(v, out, c.wrong, err))
VONTRA_CELL(TimestampCell, data::Time, cell::Timestamp(v, out, c.wrong, err))
VONTRA_CELL(DateCell, data::Time, cell::Date(v, out, c.wrong, err))
VONTRA_CELL(TimeOfDayCell, uint64_t, cell::TimeOfDay(v, out, c.wrong, err))
VONTRA_CELL(UuidCell, std::string, cell::Uuid(v, out, c.wrong, err))
VONTRA_CELL(InetCell, std::string, cell::Inet(v, out, c.wrong, err))
VONTRA_CELL(DurationCell, std::string, cell::Duration(v, out, c.wrong, err))
VONTRA_CELL(GeometryCell, std::string, cell::Geometry(v, c.type.basic(), out, c.wrong, err))
VONTRA_CELL(CollectionCell, std::string, cell::Collection(v, c.type, out, c.wrong, err))
VONTRA_CELL(MapCell, std::string, cell::Map(v, c.type, out, c.wrong, err))
#undef VONTRA_CELL

// Runs the cell conversion down column k over rows [begin, end), appending each element: the field
// holds the rows before `begin`.
template <class Cell>
void Fill(column& c, int k, const stargate::ResultSet& result, size_t begin, size_t end,
          std::vector<CellNotice>& notices) {
  using E = typename Cell::E;
  // E must be the element type of the field that Make built from kind.type; each Kind<...> entry
  // has to pair a cell struct with its matching field type.
  auto& vec = c.field->Typed<E>();
  if constexpr (data::TextElement<E>) {
    // Texts go into the column's bytes one after another; a conversion that builds its text does
    // so in one scratch string.
    std::string text;
    // Each pass appends exactly one element, whichever branch it takes. A row that appended
    // nothing would shift all later texts up by one against the other columns.
    for (size_t r = begin; r < end; ++r) {
      const int row = static_cast<int>(r);
      // A row may carry fewer values than there are columns; the cells it lacks read as empty and
      // leave no notice.
      if (k >= result.rows(row).values_size()) {
        vec.AppendEmpty();
        continue;
      }
      const stargate::Value& v = result.rows(row).values(k);
      if (IsCqlNull(v)) {
        vec.AppendEmpty();
        continue;
      }
      errors::Error err;
      // Decided at compile time: StringCell and BlobCell offer View and skip the scratch string,
      // the other text cells go through Run.
      if constexpr (requires(std::string_view out) { Cell::View(c, v, out, err); }) {
        std::string_view bytes;
        if (Cell::View(c, v, bytes, err)) {
          vec.AppendText(bytes);
        } else {
          vec.AppendEmpty();
        }
      } else {
        // Clearing drops the previous row's text, including anything a failed conversion left
        // behind.
        text.clear();
        if (Cell::Run(c, v, text, err)) {
          vec.AppendText(text);
        } else {
          vec.AppendEmpty();
        }
      }
      // Checked apart from the conversion's return value, so a cell that yields a value can still
      // leave a notice.
      if (err) notices.push_back({r, static_cast<size_t>(k), std::move(err)});
    }
  } else {
    // Room for the whole run is added first and the pointers are taken afterwards, since growing
    // the vector may move its storage. The loop then writes at the absolute row number: with begin
    // 5000 and end 10000, a field holding 5000 elements grows to 10000 and rows 5000 to 9999 are
    // written.
    vec.Extend(static_cast<int64_t>(end - begin));
    auto* values = vec.values().data();
    auto* valid = vec.validity().data();
    for (size_t r = begin; r < end; ++r) {
      const int row = static_cast<int>(r);
      if (k >= result.rows(row).values_size()) continue;
      const stargate::Value& v = result.rows(row).values(k);
      if (IsCqlNull(v)) continue;
      errors::Error err;
      // Only a successful conversion marks its row valid. Missing, null and failed cells keep the
      // validity that Extend gave them.
      if (Cell::Run(c, v, values[r], err)) valid[r] = 1;
      if (err) notices.push_back({r, static_cast<size_t>(k), std::move(err)});
    }
  }
}

// Converts one value outside any field. Null gives an empty result without an error; a failed
// conversion gives no value, only what it wrote to the error.
template <class Cell>
Converted One(const column& c, const Value& v) {
  using E = typename Cell::E;
  Converted got;
  if (IsCqlNull(v)) return got;
  data::StorageOf<E> out{};
  if (Cell::Run(c, v, out, got.error)) got.value = data::Value(E(std::move(out)));
  return got;
}

// Binds a cell struct's two routes to plain function pointers, so choosing the conversion costs
// one indirect call per run of rows and the per-cell calls are resolved at compile time.
template <class Cell>
constexpr ColumnKind Kind(std::string_view name, data::FieldType type) {
  return {name, type, &Fill<Cell>, &One<Cell>};
}

// Entries are found by position, so their order must follow the TypeSpec::Basic numbers. An entry
// out of place would give columns another type's conversion.
struct BasicEntry {
  ColumnKind kind;
  // The type whose notice a cell of another member leaves: COUNTER and TINYINT columns share the
  // SMALLINT one.
  TypeSpec::Basic notice_as;
};

// Indexed by the basic type number.
constexpr BasicEntry kBasic[] = {
    {Kind<ProtoCell>("CUSTOM", data::FieldTypeNullableString), TypeSpec::CUSTOM},
    {Kind<StringCell>("ASCII", data::FieldTypeNullableString), TypeSpec::ASCII},
    {Kind<IntCell>("BIGINT", data::FieldTypeNullableInt64), TypeSpec::BIGINT},
    {Kind<BlobCell>("BLOB", data::FieldTypeNullableString), TypeSpec::BLOB},
    {Kind<BooleanCell>("BOOLEAN", data::FieldTypeNullableBool), TypeSpec::BOOLEAN},
    {Kind<IntCell>("COUNTER", data::FieldTypeNullableInt64), TypeSpec::SMALLINT},
    {Kind<DecimalCell>("DECIMAL", data::FieldTypeNullableFloat64), TypeSpec::DECIMAL},
    {Kind<DoubleCell>("DOUBLE", data::FieldTypeNullableFloat64), TypeSpec::DOUBLE},
    {Kind<FloatCell>("FLOAT", data::FieldTypeNullableFloat64), TypeSpec::FLOAT},
    {Kind<IntCell>("INT", data::FieldTypeNullableInt64), TypeSpec::INT},
    {Kind<StringCell>("TEXT", data::FieldTypeNullableString), TypeSpec::TEXT},
    {Kind<TimestampCell>("TIMESTAMP", data::FieldTypeNullableTime), TypeSpec::TIMESTAMP},
    {Kind<UuidCell>("UUID", data::FieldTypeNullableString), TypeSpec::UUID},
    {Kind<StringCell>("VARCHAR", data::FieldTypeNullableString), TypeSpec::VARCHAR},
    {Kind<VarintCell>("VARINT", data::FieldTypeNullableUint64), TypeSpec::VARINT},
    {Kind<UuidCell>("TIMEUUID", data::FieldTypeNullableString), TypeSpec::TIMEUUID},
    {Kind<InetCell>("INET", data::FieldTypeNullableString), TypeSpec::INET},
    {Kind<DateCell>("DATE", data::FieldTypeNullableTime), TypeSpec::DATE},
    {Kind<TimeOfDayCell>("TIME", data::FieldTypeNullableUint64), TypeSpec::TIME},
    {Kind<IntCell>("SMALLINT", data::FieldTypeNullableInt64), TypeSpec::SMALLINT},
    {Kind<IntCell>("TINYINT", data::FieldTypeNullableInt64), TypeSpec::SMALLINT},
    {Kind<DurationCell>("DURATION", data::FieldTypeNullableString), TypeSpec::DURATION},
    {Kind<GeometryCell>("LINESTRING", data::FieldTypeNullableString), TypeSpec::LINESTRING},
    {Kind<GeometryCell>("POINT", data::FieldTypeNullableString), TypeSpec::POINT},
    {Kind<GeometryCell>("POLYGON", data::FieldTypeNullableString), TypeSpec::POLYGON},
};
// Taken from the table itself, so the range check in newBasicColumn follows when an entry is
// added: 25 entries accept the numbers 0 to 24.
constexpr int kBasicTypes = static_cast<int>(std::size(kBasic));

// Untyped columns, and basic type numbers this program does not know.
constexpr ColumnKind kProtoText = Kind<ProtoCell>("", data::FieldTypeNullableString);
// Lists, sets, tuples and user-defined values.
constexpr ColumnKind kCollection = Kind<CollectionCell>("", data::FieldTypeNullableString);
constexpr ColumnKind kMap = Kind<MapCell>("", data::FieldTypeNullableString);

const errors::Error& NotACollection() {
  static const errors::Error err = errors::New("not a collection");
  return err;
}
// User-defined values share the collection conversion; only this error tells their notices apart.
const errors::Error& NotAUserDefinedValue() {
  static const errors::Error err = errors::New("not a user-defined value");
  return err;
}

column Make(const stargate::ColumnSpec& spec, const ColumnKind& kind, errors::Error wrong,
            std::shared_ptr<data::FieldConfig> config) {
  column c;
  c.field = std::make_shared<data::Field>(spec.name(), nullptr, data::NewVector(kind.type));
  if (config) c.field->SetConfig(std::move(config));
  // The column keeps a pointer, so `kind` must outlive it. Callers pass table entries or namespace
  // constants, never a temporary.
  c.kind = &kind;
  c.type = spec.type();
  c.wrong = std::move(wrong);
  return c;
}

}  // namespace

column newBasicColumn(const stargate::ColumnSpec& spec, std::shared_ptr<data::FieldConfig> config) {
  const TypeSpec& type = spec.type();
  if (type.spec_case() == TypeSpec::kBasic) {
    const int basic = static_cast<int>(type.basic());
    if (basic >= 0 && basic < kBasicTypes) {
      const BasicEntry& e = kBasic[basic];
      return Make(spec, e.kind, ErrWrongMember(e.notice_as), std::move(config));
    }
  }
  // The error stays empty because ProtoCell never reads it.
  return Make(spec, kProtoText, {}, std::move(config));
}

// Basic, untyped and user-defined columns also get their name as display name; lists, sets, tuples
// and maps get no field config.
column NewColumn(const stargate::ColumnSpec& spec) {
  const TypeSpec& type = spec.type();
  switch (type.spec_case()) {
    case TypeSpec::kList:
    case TypeSpec::kSet:
    case TypeSpec::kTuple:
      return Make(spec, kCollection, NotACollection(), nullptr);
    case TypeSpec::kMap:
      return Make(spec, kMap, NotACollection(), nullptr);
    case TypeSpec::kUdt: {
      auto config = std::make_shared<data::FieldConfig>();
      config->DisplayName = spec.name();
      return Make(spec, kCollection, NotAUserDefinedValue(), std::move(config));
    }
    default: {
      auto config = std::make_shared<data::FieldConfig>();
      config->DisplayName = spec.name();
      return newBasicColumn(spec, std::move(config));
    }
  }
}

// Both vectors follow the order of the result's columns, and that index is also the position of a
// column's cell in each row. Each field is shared between its column and the second vector, so
// rows filled in later through the column show up in both. No rows are read here.
std::pair<std::vector<column>, std::vector<std::shared_ptr<data::Field>>> getColumns(
    const stargate::ResultSet& result) {
  std::vector<column> columns;
  std::vector<std::shared_ptr<data::Field>> fields;
  columns.reserve(static_cast<size_t>(result.columns_size()));
  fields.reserve(static_cast<size_t>(result.columns_size()));
  for (const stargate::ColumnSpec& spec : result.columns()) {
    columns.push_back(NewColumn(spec));
    fields.push_back(columns.back().field);
  }
  return {std::move(columns), std::move(fields)};
}

// Reads the column's type and error but leaves its field untouched, so it can be called whether or
// not the column has been filled.
Converted getValue(const column& c, const Value& value) { return c.kind->one(c, value); }

}  // namespace vontra::meridaldb::plugin
