// Statement: one parsed CQL statement of the demo gateway, as the parser read it and before the
// engine's keyspaces give it a meaning. Names are not looked up, literals stay terms and types name
// their user-defined types without resolving them. Plain values; any thread may read them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/demo_gateway/cql_type.h"
#include "tools/demo_gateway/cql_value.h"

namespace vontra::tools::demo_gateway {

struct QualifiedName {
  std::string keyspace;  // empty when the statement named none
  std::string name;

  bool operator==(const QualifiedName&) const = default;
};

// A column or a user type's field as declared.
struct FieldDefinition {
  std::string name;
  CqlType type;

  bool operator==(const FieldDefinition&) const = default;
};

struct Selector {
  bool count = false;  // COUNT(*) or COUNT(1); `column` is empty
  std::string column;
  std::string alias;  // the column's name when the statement gave no alias

  bool operator==(const Selector&) const = default;
};

struct Relation {
  enum class Operator { Equal, Less, LessOrEqual, Greater, GreaterOrEqual, NotEqual, In };

  std::string column;
  Operator op = Operator::Equal;
  std::vector<Term> terms;  // one, or the list of IN

  bool operator==(const Relation&) const = default;
};

struct Ordering {
  std::string column;
  bool descending = false;

  bool operator==(const Ordering&) const = default;
};

struct Select {
  bool star = false;  // SELECT *: `selectors` is empty
  std::vector<Selector> selectors;
  QualifiedName table;
  std::vector<Relation> relations;  // joined by AND
  std::vector<Ordering> orderings;
  std::optional<std::int64_t> limit;

  bool operator==(const Select&) const = default;
};

struct Insert {
  QualifiedName table;
  std::vector<std::string> columns;
  std::vector<Term> values;  // as many as `columns`
  bool if_not_exists = false;

  bool operator==(const Insert&) const = default;
};

struct Truncate {
  QualifiedName table;

  bool operator==(const Truncate&) const = default;
};

struct CreateKeyspace {
  std::string name;
  bool if_not_exists = false;
  std::map<std::string, std::string> replication;
  bool durable_writes = true;

  bool operator==(const CreateKeyspace&) const = default;
};

struct CreateType {
  QualifiedName type;
  bool if_not_exists = false;
  std::vector<FieldDefinition> fields;

  bool operator==(const CreateType&) const = default;
};

struct CreateTable {
  QualifiedName table;
  bool if_not_exists = false;
  std::vector<FieldDefinition> columns;  // in the order written
  std::vector<std::string> partition_key;
  std::vector<std::string> clustering;

  bool operator==(const CreateTable&) const = default;
};

struct DropKeyspace {
  std::string name;
  bool if_exists = false;

  bool operator==(const DropKeyspace&) const = default;
};

struct DropType {
  QualifiedName type;
  bool if_exists = false;

  bool operator==(const DropType&) const = default;
};

struct DropTable {
  QualifiedName table;
  bool if_exists = false;

  bool operator==(const DropTable&) const = default;
};

using Statement =
    std::variant<Select, Insert, Truncate, CreateKeyspace, CreateType, CreateTable, DropKeyspace, DropType, DropTable>;

}  // namespace vontra::tools::demo_gateway
