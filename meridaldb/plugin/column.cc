#include "meridaldb/plugin/column.h"

#include <string_view>

#include "sdk/data/vector.h"

namespace vontra::meridaldb::plugin {

namespace data = sdk::data;
namespace errors = sdk::errors;
using stargate::TypeSpec;
using stargate::Value;

namespace {

struct BasicEntry {
  const char* kind;
  data::FieldType type;
  const FieldConverter* converter;
  ColumnKind fill;
};

// Indexed by the basic type number.
const BasicEntry& Basic(int basic) {
  static const BasicEntry kTable[] = {
      {"CUSTOM", data::FieldTypeNullableString, &textConverter, ColumnKind::ProtoText},
      {"ASCII", data::FieldTypeNullableString, &asciiConverter, ColumnKind::Ascii},
      {"BIGINT", data::FieldTypeNullableInt64, &bigintConverter, ColumnKind::Bigint},
      {"BLOB", data::FieldTypeNullableString, &textConverter, ColumnKind::Blob},
      {"BOOLEAN", data::FieldTypeNullableBool, &booleanConverter, ColumnKind::Boolean},
      {"COUNTER", data::FieldTypeNullableInt64, &smallintConverter, ColumnKind::Smallint},
      {"DECIMAL", data::FieldTypeNullableFloat64, &decimalConverter, ColumnKind::Decimal},
      {"DOUBLE", data::FieldTypeNullableFloat64, &doubleConverter, ColumnKind::Double},
      {"FLOAT", data::FieldTypeNullableFloat64, &floatConverter, ColumnKind::Float},
      {"INT", data::FieldTypeNullableInt64, &integerConverter, ColumnKind::Int},
      {"TEXT", data::FieldTypeNullableString, &textConverter, ColumnKind::Text},
      {"TIMESTAMP", data::FieldTypeNullableTime, &timestampConverter, ColumnKind::Timestamp},
      {"UUID", data::FieldTypeNullableString, &uuidConverter, ColumnKind::Uuid},
      {"VARCHAR", data::FieldTypeNullableString, &textConverter, ColumnKind::Text},
      {"VARINT", data::FieldTypeNullableUint64, &varintConverter, ColumnKind::Varint},
      {"TIMEUUID", data::FieldTypeNullableString, &uuidConverter, ColumnKind::Uuid},
      {"INET", data::FieldTypeNullableString, &inetConverter, ColumnKind::Inet},
      {"DATE", data::FieldTypeNullableTime, &dateConverter, ColumnKind::Date},
      {"TIME", data::FieldTypeNullableUint64, &unsignedConverter, ColumnKind::TimeOfDay},
      {"SMALLINT", data::FieldTypeNullableInt64, &smallintConverter, ColumnKind::Smallint},
      {"TINYINT", data::FieldTypeNullableInt64, &smallintConverter, ColumnKind::Smallint},
  };
  return kTable[basic];
}
constexpr int kBasicTypes = 21;

std::shared_ptr<data::Field> EmptyField(const std::string& name, data::FieldType type) {
  return std::make_shared<data::Field>(name, nullptr, data::NewVector(type));
}

column Make(const stargate::ColumnSpec& spec, data::FieldType type, FieldConverter converter, std::string kind,
            ColumnKind fill, std::shared_ptr<data::FieldConfig> config) {
  column c;
  c.field = EmptyField(spec.name(), type);
  if (config) c.field->SetConfig(std::move(config));
  c.converter = std::move(converter);
  c.kind = std::move(kind);
  c.fill = fill;
  c.type = spec.type();
  return c;
}

// The rows' texts go into the field: moved when the rows may give them up, else copied.
void Take(std::string& out, const std::string& source, bool take) {
  if (take) {
    out.swap(const_cast<std::string&>(source));
  } else {
    out.assign(source);
  }
}

// Runs `conv` down column k over rows [begin, end), writing each element in place; one notice per
// cell that leaves an error.
template <data::FieldElement E, class Conv>
void Fill(column& c, int k, stargate::ResultSet& result, size_t begin, size_t end, std::vector<CellNotice>& notices,
          Conv&& conv) {
  auto& vec = c.field->Typed<E>();
  auto* values = vec.values().data();
  auto* valid = vec.validity().data();
  auto& rows = *result.mutable_rows();
  for (size_t r = begin; r < end; ++r) {
    const stargate::Row& row = rows[static_cast<int>(r)];
    if (k >= row.values_size()) continue;
    errors::Error err;
    if (conv(row.values(k), values[r], err)) valid[r] = 1;
    if (err) notices.push_back({r, static_cast<size_t>(k), std::move(err)});
  }
}

}  // namespace

column newBasicColumn(const stargate::ColumnSpec& spec, std::shared_ptr<data::FieldConfig> config) {
  const TypeSpec& type = spec.type();
  if (type.spec_case() == TypeSpec::kBasic) {
    const int basic = static_cast<int>(type.basic());
    if (basic >= 0 && basic < kBasicTypes) {
      const BasicEntry& e = Basic(basic);
      return Make(spec, e.type, *e.converter, e.kind, e.fill, std::move(config));
    }
    return Make(spec, data::FieldTypeNullableString, textConverter, std::to_string(basic), ColumnKind::ProtoText,
                std::move(config));
  }
  return Make(spec, data::FieldTypeNullableString, textConverter, "", ColumnKind::ProtoText, std::move(config));
}

column NewColumn(const stargate::ColumnSpec& spec) {
  const TypeSpec& type = spec.type();
  switch (type.spec_case()) {
    case TypeSpec::kList:
    case TypeSpec::kSet:
    case TypeSpec::kTuple:
      return Make(spec, data::FieldTypeNullableString, collectionConverter(type), "", ColumnKind::Collection, nullptr);
    case TypeSpec::kMap:
      return Make(spec, data::FieldTypeNullableString, mapConverter(type), "", ColumnKind::Map, nullptr);
    default: {
      auto config = std::make_shared<data::FieldConfig>();
      config->DisplayName = spec.name();
      return newBasicColumn(spec, std::move(config));
    }
  }
}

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

Converted getValue(const column& c, const Value& value) {
  const std::string_view kind = c.kind;
  const auto inner = value.inner_case();
  const auto& convert = c.converter.Converter;
  if (kind == "DATE") return convert(inner == Value::kDate ? value.date() : uint32_t{0});
  if (kind == "TEXT" || kind == "VARCHAR") {
    return convert(inner == Value::kString ? std::string_view(value.string()) : std::string_view());
  }
  if (kind == "INT" || kind == "TIMESTAMP") return convert(inner == Value::kInt ? value.int_() : int64_t{0});
  if (kind == "BOOLEAN") return convert(inner == Value::kBoolean && value.boolean());
  if (kind == "FLOAT") return convert(inner == Value::kFloat ? value.float_() : 0.0f);
  if (kind == "DOUBLE") return convert(inner == Value::kDouble ? value.double_() : 0.0);
  if (kind == "TIME") return convert(inner == Value::kTime ? value.time() : uint64_t{0});
  if (kind == "BLOB") {
    errors::Error err;
    const std::string* bytes = cell::BlobSource(value, err);
    if (!bytes) return {{}, std::move(err)};
    return convert(std::string_view(*bytes));
  }
  // DECIMAL, BIGINT, SMALLINT, TINYINT, VARINT, COUNTER and every other kind take the message.
  return convert(&value);
}

void ConvertCells(column& c, int k, stargate::ResultSet& result, size_t begin, size_t end, bool take_texts,
                  std::vector<CellNotice>& notices) {
  using data::Time;
  switch (c.fill) {
    case ColumnKind::Ascii:
      return Fill<std::string>(c, k, result, begin, end, notices, [take_texts](const Value& v, std::string& out, errors::Error&) {
        const std::string* s = cell::AsciiSource(v);
        if (s) Take(out, *s, take_texts);
        return s != nullptr;
      });
    case ColumnKind::Text:
      return Fill<std::string>(c, k, result, begin, end, notices, [take_texts](const Value& v, std::string& out, errors::Error&) {
        if (const std::string* s = cell::TextSource(v)) Take(out, *s, take_texts);
        return true;
      });
    case ColumnKind::Blob:
      return Fill<std::string>(c, k, result, begin, end, notices, [take_texts](const Value& v, std::string& out, errors::Error& err) {
        const std::string* s = cell::BlobSource(v, err);
        if (s) Take(out, *s, take_texts);
        return s != nullptr;
      });
    case ColumnKind::ProtoText: return Fill<std::string>(c, k, result, begin, end, notices, cell::ProtoText);
    case ColumnKind::Boolean: return Fill<bool>(c, k, result, begin, end, notices, cell::Boolean);
    case ColumnKind::Int: return Fill<int64_t>(c, k, result, begin, end, notices, cell::Int);
    case ColumnKind::Bigint: return Fill<int64_t>(c, k, result, begin, end, notices, cell::Bigint);
    case ColumnKind::Smallint: return Fill<int64_t>(c, k, result, begin, end, notices, cell::Smallint);
    case ColumnKind::Varint: return Fill<uint64_t>(c, k, result, begin, end, notices, cell::Varint);
    case ColumnKind::Decimal: return Fill<double>(c, k, result, begin, end, notices, cell::Decimal);
    case ColumnKind::Double: return Fill<double>(c, k, result, begin, end, notices, cell::Double);
    case ColumnKind::Float: return Fill<double>(c, k, result, begin, end, notices, cell::Float);
    case ColumnKind::Timestamp: return Fill<Time>(c, k, result, begin, end, notices, cell::Timestamp);
    case ColumnKind::Date: return Fill<Time>(c, k, result, begin, end, notices, cell::Date);
    case ColumnKind::TimeOfDay: return Fill<uint64_t>(c, k, result, begin, end, notices, cell::TimeOfDay);
    case ColumnKind::Uuid: return Fill<std::string>(c, k, result, begin, end, notices, cell::Uuid);
    case ColumnKind::Inet: return Fill<std::string>(c, k, result, begin, end, notices, cell::Inet);
    case ColumnKind::Collection:
      return Fill<std::string>(c, k, result, begin, end, notices, [&type = c.type](const Value& v, std::string& out, errors::Error& err) {
        return cell::Collection(v, type, out, err);
      });
    case ColumnKind::Map:
      return Fill<std::string>(c, k, result, begin, end, notices, [&type = c.type](const Value& v, std::string& out, errors::Error& err) {
        return cell::Map(v, type, out, err);
      });
  }
}

}  // namespace vontra::meridaldb::plugin
