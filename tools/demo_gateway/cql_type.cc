/*
 * Maps CQL type names to protobuf basic types and turns a CqlType into its wire form or back into
 * CQL text. Both conversions walk the type tree recursively: kind selects which of the other
 * members count, and the nested types convert themselves first. The only shared state is the name
 * table, built on first use and read-only afterwards.
 */
#include "tools/demo_gateway/cql_type.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace vontra::tools::demo_gateway {
namespace {

// The map is allocated once and never freed, so lookups made during static destruction still find
// it. Keys are lower case and matched exactly, so callers must fold case first.
const std::map<std::string, stargate::TypeSpec::Basic>& Names() {
  static const auto* names = new std::map<std::string, stargate::TypeSpec::Basic>{
      {"ascii", stargate::TypeSpec::ASCII},
      {"bigint", stargate::TypeSpec::BIGINT},
      {"blob", stargate::TypeSpec::BLOB},
      {"boolean", stargate::TypeSpec::BOOLEAN},
      {"counter", stargate::TypeSpec::COUNTER},
      {"decimal", stargate::TypeSpec::DECIMAL},
      {"double", stargate::TypeSpec::DOUBLE},
      {"float", stargate::TypeSpec::FLOAT},
      {"int", stargate::TypeSpec::INT},
      {"text", stargate::TypeSpec::TEXT},
      {"timestamp", stargate::TypeSpec::TIMESTAMP},
      {"uuid", stargate::TypeSpec::UUID},
      {"varchar", stargate::TypeSpec::VARCHAR},
      {"varint", stargate::TypeSpec::VARINT},
      {"timeuuid", stargate::TypeSpec::TIMEUUID},
      {"inet", stargate::TypeSpec::INET},
      {"date", stargate::TypeSpec::DATE},
      {"time", stargate::TypeSpec::TIME},
      {"smallint", stargate::TypeSpec::SMALLINT},
      {"tinyint", stargate::TypeSpec::TINYINT},
      {"duration", stargate::TypeSpec::DURATION},
      {"linestring", stargate::TypeSpec::LINESTRING},
      {"point", stargate::TypeSpec::POINT},
      {"polygon", stargate::TypeSpec::POLYGON},
  };
  return *names;
}

}  // namespace

// Leaves *out untouched when the name is unknown.
bool BasicTypeByName(const std::string& name, stargate::TypeSpec::Basic* out) {
  auto it = Names().find(name);
  if (it == Names().end()) return false;
  *out = it->second;
  return true;
}

// params.at() throws std::out_of_range when a List, Set or Map lacks its element types, so whoever
// builds the type must fill params first.
stargate::TypeSpec CqlType::ToSpec() const {
  stargate::TypeSpec spec;
  switch (kind) {
    case Kind::Basic:
      spec.set_basic(basic);
      break;
    case Kind::List:
      *spec.mutable_list()->mutable_element() = params.at(0).ToSpec();
      break;
    case Kind::Set:
      *spec.mutable_set()->mutable_element() = params.at(0).ToSpec();
      break;
    case Kind::Map:
      *spec.mutable_map()->mutable_key() = params.at(0).ToSpec();
      *spec.mutable_map()->mutable_value() = params.at(1).ToSpec();
      break;
    case Kind::Tuple:
      for (const CqlType& p : params) *spec.mutable_tuple()->add_elements() = p.ToSpec();
      break;
    case Kind::Udt:
      // The wire form keys fields by name, so declaration order is lost here and udt_name is not
      // sent.
      for (const auto& [name, type] : fields) (*spec.mutable_udt()->mutable_fields())[name] = type.ToSpec();
      break;
  }
  return spec;
}

std::string CqlType::ToString() const {
  auto join = [this] {
    std::string s;
    for (const CqlType& p : params) s += (s.empty() ? "" : ", ") + p.ToString();
    return s;
  };
  switch (kind) {
    case Kind::Basic: {
      if (basic == stargate::TypeSpec::CUSTOM) return "'custom'";
      std::string name = stargate::TypeSpec::Basic_Name(basic);
      // The lambda takes unsigned char because std::tolower is undefined for negative char values.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      return name;
    }
    case Kind::List:
      return "list<" + join() + ">";
    case Kind::Set:
      return "set<" + join() + ">";
    case Kind::Map:
      return "map<" + join() + ">";
    case Kind::Tuple:
      return "tuple<" + join() + ">";
    case Kind::Udt:
      return udt_name;
  }
  return "?";
}

}  // namespace vontra::tools::demo_gateway
