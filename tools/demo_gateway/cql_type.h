// CqlType: the type of a column or of a collection's elements in the demo gateway's keyspaces,
// with its wire form (stargate::TypeSpec) and its CQL text. Plain values; any thread may read them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "stargate/query.pb.h"

namespace vontra::tools::demo_gateway {

struct CqlType {
  enum class Kind { Basic, List, Set, Map, Tuple, Udt };

  Kind kind = Kind::Basic;
  stargate::TypeSpec::Basic basic = stargate::TypeSpec::TEXT;
  std::vector<CqlType> params;  // List/Set: element; Map: key, value; Tuple: elements
  std::string udt_name;
  std::vector<std::pair<std::string, CqlType>> fields;  // Udt, in declaration order

  static CqlType Basic(stargate::TypeSpec::Basic b) { return CqlType{Kind::Basic, b, {}, {}, {}}; }

  bool operator==(const CqlType&) const = default;

  stargate::TypeSpec ToSpec() const;
  std::string ToString() const;
};

// The basic type of a CQL type name ("int", "text", ...); false for other names.
bool BasicTypeByName(const std::string& name, stargate::TypeSpec::Basic* out);

}  // namespace vontra::tools::demo_gateway
