/*
 * Parses CQL text and runs it against keyspaces, types and tables held in memory. Execute turns
 * the text into a statement, and the Executor made for that call runs it through the Run overload
 * for its kind, answering with a response or an rpc status error. Selects hold the engine's lock
 * shared and the other statements hold it exclusively; the private lookup helpers take no lock and
 * rely on the one their caller holds. Tables keep rows grouped by partition and sorted by
 * clustering columns, an order that Upsert maintains and that selects return when no ordering is
 * given.
 */
#include "tools/demo_gateway/cql_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <utility>
#include <variant>

#include "sdk/errors/kinds.h"
#include "tools/demo_gateway/cql_parser.h"
#include "tools/demo_gateway/cql_value.h"
#include "tools/demo_gateway/system_tables.h"

namespace vontra::tools::demo_gateway {
namespace {

namespace errors = sdk::errors;

// The numbers of gRPC's INVALID_ARGUMENT and ALREADY_EXISTS status codes.
constexpr int kInvalidArgument = 3;
constexpr int kAlreadyExists = 6;

errors::Error Invalid(std::string message) { return errors::RpcStatus(kInvalidArgument, std::move(message)); }

// Keyspace changes pass an empty name, which leaves the optional name field unset instead of set
// to an empty string.
stargate::Response SchemaChangeResponse(stargate::SchemaChange::Type change, stargate::SchemaChange::Target target,
                                        const std::string& keyspace, const std::string& name) {
  stargate::Response r;
  auto* sc = r.mutable_schema_change();
  sc->set_change_type(change);
  sc->set_target(target);
  sc->set_keyspace(keyspace);
  if (!name.empty()) sc->mutable_name()->set_value(name);
  return r;
}

// Builds a byte key from `count` cells starting at `from`. Each part is preceded by its length, so
// parts of 3 and 4 bytes give "3:...4:...", and two rows whose cells split the same bytes
// differently cannot share a key. The row must have at least from + count cells.
std::string KeyBytes(const Table::Row& row, std::size_t from, std::size_t count) {
  std::string key;
  for (std::size_t i = from; i < from + count; ++i) {
    std::string part = row[i].SerializeAsString();
    key += fmt::format("{}:", part.size());
    key += part;
  }
  return key;
}

// Whether a cell meets one condition. A null cell meets none, not even NotEqual, and null values
// are skipped. Equal and In try each value until one fits: cell 5 against [3, null, 5] passes 3,
// skips the null and returns true. The other operators decide on the first value that is not null.
// With no usable value the answer is false.
bool Matches(const stargate::Value& cell, Relation::Operator op, const std::vector<stargate::Value>& values,
             const CqlType& type) {
  using Op = Relation::Operator;
  if (IsNull(cell)) return false;
  for (const stargate::Value& v : values) {
    if (IsNull(v)) continue;
    const int c = CompareValues(cell, v, type);
    switch (op) {
      case Op::Equal:
      case Op::In:
        if (c == 0) return true;
        // Leaves only the switch, so the loop goes on to the next value of an IN list.
        break;
      case Op::Less:
        return c < 0;
      case Op::LessOrEqual:
        return c <= 0;
      case Op::Greater:
        return c > 0;
      case Op::GreaterOrEqual:
        return c >= 0;
      case Op::NotEqual:
        return c != 0;
    }
  }
  return false;
}

}  // namespace

// Returns a pointer into `columns`, valid until that vector changes. On a miss `index` keeps its
// old value; it may be null when the caller needs only the column.
const Column* Table::Find(std::string_view column, std::size_t* index) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == column) {
      if (index != nullptr) *index = i;
      return &columns[i];
    }
  }
  return nullptr;
}

// Inserts the row or replaces the one with the same primary key, and returns true only for a new
// row. The cells must be in column order, key columns first, one for each column. It takes no
// lock, so the caller must hold the engine's exclusively.
bool Table::Upsert(Row row) {
  std::string key = KeyBytes(row, 0, partition_key_size);
  // A new key is mapped to the position that the push_back on the next line fills; a known key
  // yields its existing position. The index stores positions, so partitions must not be removed or
  // reordered without rebuilding it.
  auto [it, created] = partition_index.try_emplace(key, partitions.size());
  if (created) partitions.push_back(Partition{std::move(key), {}});
  auto& rows = partitions[it->second].rows;
  // Compares clustering cells only, as all rows of a partition share the partition cells. With a
  // partition key of 2 and one clustering column, just cell 2 is compared. Without clustering
  // columns no row is less than another, so a partition holds at most one row.
  auto less = [this](const Row& a, const Row& b) {
    for (std::size_t i = partition_key_size; i < partition_key_size + clustering_size; ++i) {
      const int c = CompareValues(a[i], b[i], columns[i].type);
      if (c != 0) return c < 0;
    }
    return false;
  };
  auto pos = std::lower_bound(rows.begin(), rows.end(), row, less);
  // lower_bound gives the first row that is not less than the new one. If the new one is not less
  // than it either, their clustering keys are equal.
  if (pos != rows.end() && !less(row, *pos)) {
    *pos = std::move(row);
    return false;
  }
  // Inserting at this position keeps the partition sorted, which the next binary search depends
  // on.
  rows.insert(pos, std::move(row));
  return true;
}

std::size_t Table::RowCount() const {
  std::size_t n = 0;
  for (const auto& p : partitions) n += p.rows.size();
  return n;
}

// Runs parsed statements against the engine's keyspaces, one function per statement kind. Each
// takes the engine's lock for as long as it reads or changes them.
class CqlEngine::Executor {
 public:
  Executor(CqlEngine& engine, const stargate::QueryParameters& params) : engine_(engine), params_(params) {}

  // Resolves all names and values first, then filters, sorts, limits and cuts out one page. The
  // shared lock stays held to the end because `rows` points into the table until the cells are
  // copied into the response.
  errors::Result<stargate::Response> Run(const Select& select) {
    std::shared_lock lock(engine_.mu_);
    auto found = FindTable(select.table);
    if (!found.ok()) return found.error();
    const Table& table = **found;

    // Resolve the columns and the values of the conditions.
    std::vector<std::size_t> rel_columns;
    std::vector<std::vector<stargate::Value>> rel_values;
    // rel_columns and rel_values run parallel to select.relations. Converting the terms here, by
    // column type, reports a bad value even if the table is empty and spares the scan a conversion
    // for each row.
    for (const Relation& rel : select.relations) {
      std::size_t idx = 0;
      const Column* col = table.Find(rel.column, &idx);
      if (col == nullptr) return Invalid(fmt::format("Undefined column name {}", rel.column));
      std::vector<stargate::Value> values;
      for (const Term& term : rel.terms) {
        auto v = ValueFromTerm(term, col->type);
        if (!v.ok()) return Invalid(fmt::format("Invalid value for column {}: {}", rel.column, v.error().Message()));
        values.push_back(std::move(*v));
      }
      rel_columns.push_back(idx);
      rel_values.push_back(std::move(values));
    }
    std::vector<std::pair<std::size_t, bool>> order_columns;
    for (const Ordering& o : select.orderings) {
      std::size_t idx = 0;
      if (table.Find(o.column, &idx) == nullptr) return Invalid(fmt::format("Undefined column name {}", o.column));
      order_columns.emplace_back(idx, o.descending);
    }
    const auto& selectors = select.selectors;
    const bool counting = std::any_of(selectors.begin(), selectors.end(), [](const Selector& s) { return s.count; });
    // A count yields a single row, so it has to be the only selector.
    if (counting && selectors.size() > 1) return Invalid("COUNT(*) cannot be selected with other columns here");
    // Table column positions in output order. It stays empty for a count.
    std::vector<std::size_t> projection;
    if (select.star) {
      for (std::size_t i = 0; i < table.columns.size(); ++i) projection.push_back(i);
    } else if (!counting) {
      for (const Selector& s : selectors) {
        std::size_t idx = 0;
        if (table.Find(s.column, &idx) == nullptr) return Invalid(fmt::format("Undefined column name {}", s.column));
        projection.push_back(idx);
      }
    }

    // Pointers keep filtering and sorting cheap; only the cells of the returned page are copied.
    std::vector<const Table::Row*> rows;
    for (const auto& partition : table.partitions) {
      for (const auto& row : partition.rows) {
        bool keep = true;
        // Conditions are joined by AND, and the scan of a row stops at the first that fails.
        // Without conditions each row is kept. Partitions are visited in the order they were first
        // inserted.
        for (std::size_t r = 0; r < select.relations.size() && keep; ++r) {
          keep =
              Matches(row[rel_columns[r]], select.relations[r].op, rel_values[r], table.columns[rel_columns[r]].type);
        }
        if (keep) rows.push_back(&row);
      }
    }
    if (!order_columns.empty()) {
      // The sort is stable, so rows that tie on the ordering columns stay in storage order and
      // pages cut by separate requests line up while the data is unchanged.
      std::stable_sort(rows.begin(), rows.end(), [&](const Table::Row* a, const Table::Row* b) {
        for (const auto& [idx, desc] : order_columns) {
          const int c = CompareValues((*a)[idx], (*b)[idx], table.columns[idx].type);
          // The first column that differs decides, with the comparison turned round for a
          // descending one.
          if (c != 0) return desc ? c > 0 : c < 0;
        }
        return false;
      });
    }
    // The limit comes before paging and so bounds the whole result: limit 5 with page size 2 gives
    // pages of 2, 2 and 1 rows.
    if (select.limit && rows.size() > static_cast<std::size_t>(*select.limit)) {
      rows.resize(static_cast<std::size_t>(*select.limit));
    }

    stargate::Response response;
    stargate::ResultSet* rs = response.mutable_result_set();
    if (counting) {
      auto* col = rs->add_columns();
      col->set_name(selectors[0].alias);
      col->mutable_type()->set_basic(stargate::TypeSpec::BIGINT);
      rs->add_rows()->add_values()->set_int_(static_cast<std::int64_t>(rows.size()));
      return response;
    }
    for (std::size_t i = 0; i < projection.size(); ++i) {
      const Column& column = table.columns[projection[i]];
      auto* col = rs->add_columns();
      col->set_name(select.star ? column.name : selectors[i].alias);
      *col->mutable_type() = column.type.ToSpec();
    }

    // One page, from the offset that the paging state carries.
    std::size_t offset = 0;
    // The state is the decimal index of the next row, so the engine remembers nothing between
    // pages and runs the select again for each. The number must use up the whole text: "12x" is
    // refused.
    if (params_.has_paging_state() && !params_.paging_state().value().empty()) {
      const std::string& state = params_.paging_state().value();
      if (std::from_chars(state.data(), state.data() + state.size(), offset).ptr != state.data() + state.size()) {
        return Invalid("Invalid value for the paging state");
      }
    }
    // A positive page size in the request replaces the engine's default. If the resulting size is
    // zero or less, the rest of the rows come in one page.
    std::int64_t page = engine_.default_page_size_;
    if (params_.has_page_size() && params_.page_size().value() > 0) page = params_.page_size().value();
    std::size_t end = rows.size();
    // With 25 rows and page size 10, offset 10 ends at 20 and hands out state "20"; offset 20
    // would reach 30, so it ends at 25 without a state, which marks the last page. The strict
    // comparison avoids an extra empty page when the rows end exactly at a page boundary.
    if (page > 0 && offset + static_cast<std::size_t>(page) < rows.size()) {
      end = offset + static_cast<std::size_t>(page);
      rs->mutable_paging_state()->set_value(std::to_string(end));
    }
    // An offset beyond the last row gives an empty page, not an error.
    for (std::size_t r = std::min(offset, rows.size()); r < end; ++r) {
      auto* out = rs->add_rows();
      for (std::size_t idx : projection) *out->add_values() = (*rows[r])[idx];
    }
    return response;
  }

  // Builds a full-width row of nulls and fills in the named columns, so the order in the statement
  // need not match the table's. Columns and values are read in step, so there must be a value for
  // each named column. Nothing is stored until all cells have been converted and the key checked.
  errors::Result<stargate::Response> Run(const Insert& insert) {
    std::unique_lock lock(engine_.mu_);
    if (insert.table.keyspace == "system_schema") return Invalid("system_schema tables cannot be modified");
    auto found = FindTable(insert.table);
    if (!found.ok()) return found.error();
    Table& table = **found;
    Table::Row row(table.columns.size(), NullValue());
    for (std::size_t i = 0; i < insert.columns.size(); ++i) {
      const std::string& name = insert.columns[i];
      std::size_t idx = 0;
      const Column* col = table.Find(name, &idx);
      if (col == nullptr) return Invalid(fmt::format("Undefined column name {}", name));
      auto v = ValueFromTerm(insert.values[i], col->type);
      if (!v.ok()) return Invalid(fmt::format("Invalid value for column {}: {}", name, v.error().Message()));
      row[idx] = std::move(*v);
    }
    // CreateTable puts the key columns first, so checking the leading cells covers the whole
    // primary key. Other cells may stay null.
    for (std::size_t i = 0; i < table.partition_key_size + table.clustering_size; ++i) {
      if (IsNull(row[i])) return Invalid(fmt::format("Missing mandatory PRIMARY KEY part {}", table.columns[i].name));
    }
    // Answers with one boolean [applied] row: true if the row was stored, false if its key was
    // taken and the old row was left alone. The partition is found through the index, then full
    // keys are compared. Check and insert share one exclusive lock, so no other insert can come
    // between them.
    if (insert.if_not_exists) {
      const std::string key = KeyBytes(row, 0, table.partition_key_size);
      bool exists = false;
      if (auto it = table.partition_index.find(key); it != table.partition_index.end()) {
        for (const auto& r : table.partitions[it->second].rows) {
          exists = exists || KeyBytes(r, 0, table.partition_key_size + table.clustering_size) ==
                                 KeyBytes(row, 0, table.partition_key_size + table.clustering_size);
        }
      }
      if (!exists) table.Upsert(std::move(row));
      stargate::Response response;
      auto* rs = response.mutable_result_set();
      auto* col = rs->add_columns();
      col->set_name("[applied]");
      col->mutable_type()->set_basic(stargate::TypeSpec::BOOLEAN);
      rs->add_rows()->add_values()->set_boolean(!exists);
      return response;
    }
    table.Upsert(std::move(row));
    return stargate::Response();
  }

  // Rows and index must be emptied together: an index entry left behind would send the next Upsert
  // to a partition that is gone. The columns and key sizes stay.
  errors::Result<stargate::Response> Run(const Truncate& truncate) {
    std::unique_lock lock(engine_.mu_);
    if (truncate.table.keyspace == "system_schema") return Invalid("system_schema tables cannot be modified");
    auto found = FindTable(truncate.table);
    if (!found.ok()) return found.error();
    (*found)->partitions.clear();
    (*found)->partition_index.clear();
    return stargate::Response();
  }

  errors::Result<stargate::Response> Run(const CreateKeyspace& create) {
    std::unique_lock lock(engine_.mu_);
    // Names beginning with "system" count as taken, so no statement can create a keyspace that
    // hides the built-in system_schema.
    if (engine_.keyspaces_.count(create.name) > 0 || create.name.starts_with("system")) {
      if (create.if_not_exists) return stargate::Response();
      return errors::RpcStatus(kAlreadyExists, fmt::format("Keyspace {} already exists", create.name));
    }
    Keyspace& ks = engine_.keyspaces_[create.name];
    ks.replication = create.replication;
    ks.durable_writes = create.durable_writes;
    return SchemaChangeResponse(stargate::SchemaChange::CREATED, stargate::SchemaChange::KEYSPACE, create.name, "");
  }

  // Fields are resolved against types already in the keyspace, so a nested type must be created
  // first and a type cannot contain itself. It is stored only once all fields resolve, so a
  // failure changes nothing.
  errors::Result<stargate::Response> Run(const CreateType& create) {
    const QualifiedName& name = create.type;
    std::unique_lock lock(engine_.mu_);
    auto ks = FindKeyspace(name.keyspace);
    if (!ks.ok()) return ks.error();
    if ((*ks)->types.count(name.name) > 0) {
      if (create.if_not_exists) return stargate::Response();
      return errors::RpcStatus(kAlreadyExists, fmt::format("A user type {} already exists", name.name));
    }
    CqlType udt;
    udt.kind = CqlType::Kind::Udt;
    udt.udt_name = name.name;
    for (const FieldDefinition& field : create.fields) {
      auto resolved = Resolve(field.type, **ks);
      if (!resolved.ok()) return resolved.error();
      udt.fields.emplace_back(field.name, std::move(*resolved));
    }
    (*ks)->types[name.name] = std::move(udt);
    return SchemaChangeResponse(stargate::SchemaChange::CREATED, stargate::SchemaChange::TYPE, name.keyspace,
                                name.name);
  }

  // Lays the columns out as partition key, clustering columns, then the rest by name. Columns z,
  // id, ts, a with partition key id and clustering ts become id, ts, a, z, with both key sizes 1.
  // Upsert and the insert checks find the key cells by this layout.
  errors::Result<stargate::Response> Run(const CreateTable& create) {
    const QualifiedName& name = create.table;
    std::unique_lock lock(engine_.mu_);
    auto ks = FindKeyspace(name.keyspace);
    if (!ks.ok()) return ks.error();
    if ((*ks)->tables.count(name.name) > 0) {
      if (create.if_not_exists) return stargate::Response();
      return errors::RpcStatus(
          kAlreadyExists,
          fmt::format("Cannot add already existing table \"{}\" to keyspace \"{}\"", name.name, name.keyspace));
    }
    auto table = std::make_shared<Table>();
    table->keyspace = name.keyspace;
    table->name = name.name;
    std::vector<FieldDefinition> columns = create.columns;
    // Moves one key column from the working copy to the table. Erasing it there leaves just the
    // non-key columns for the sort below, and makes a column named twice in the key fail the
    // second time. An empty error means success.
    auto take = [&](const std::string& key) -> errors::Error {
      auto it = std::find_if(columns.begin(), columns.end(), [&](const FieldDefinition& c) { return c.name == key; });
      if (it == columns.end()) return Invalid(fmt::format("Unknown definition {} referenced in PRIMARY KEY", key));
      table->columns.push_back(Column{std::move(it->name), std::move(it->type)});
      columns.erase(it);
      return {};
    };
    for (const auto& k : create.partition_key) {
      if (auto err = take(k)) return err;
    }
    for (const auto& k : create.clustering) {
      if (auto err = take(k)) return err;
    }
    std::sort(columns.begin(), columns.end(),
              [](const FieldDefinition& a, const FieldDefinition& b) { return a.name < b.name; });
    for (auto& c : columns) table->columns.push_back(Column{std::move(c.name), std::move(c.type)});
    for (auto& c : table->columns) {
      auto resolved = Resolve(std::move(c.type), **ks);
      if (!resolved.ok()) return resolved.error();
      c.type = std::move(*resolved);
    }
    // The table enters the keyspace only after this point, so an unknown key column or type leaves
    // no half-made table behind.
    table->partition_key_size = create.partition_key.size();
    table->clustering_size = create.clustering.size();
    (*ks)->tables[name.name] = std::move(table);
    return SchemaChangeResponse(stargate::SchemaChange::CREATED, stargate::SchemaChange::TABLE, name.keyspace,
                                name.name);
  }

  // Erasing the entry removes the keyspace's types and tables with it.
  errors::Result<stargate::Response> Run(const DropKeyspace& drop) {
    std::unique_lock lock(engine_.mu_);
    auto it = engine_.keyspaces_.find(drop.name);
    if (it == engine_.keyspaces_.end()) {
      if (drop.if_exists) return stargate::Response();
      return Invalid(fmt::format("Cannot drop non existing keyspace '{}'.", drop.name));
    }
    engine_.keyspaces_.erase(it);
    return SchemaChangeResponse(stargate::SchemaChange::DROPPED, stargate::SchemaChange::KEYSPACE, drop.name, "");
  }

  // Removes only the named definition. Tables and types that use it keep the copy that Resolve put
  // into them.
  errors::Result<stargate::Response> Run(const DropType& drop) {
    const QualifiedName& name = drop.type;
    std::unique_lock lock(engine_.mu_);
    auto ks = FindKeyspace(name.keyspace);
    // IF EXISTS covers a missing keyspace as well. The response is then empty, with no schema
    // change, as nothing was dropped. The explicit Result gives both branches of the conditional
    // one type.
    if (!ks.ok()) return drop.if_exists ? errors::Result<stargate::Response>(stargate::Response()) : ks.error();
    if ((*ks)->types.erase(name.name) == 0) {
      if (drop.if_exists) return stargate::Response();
      return Invalid(fmt::format("No user type named {} exists.", name.name));
    }
    return SchemaChangeResponse(stargate::SchemaChange::DROPPED, stargate::SchemaChange::TYPE, name.keyspace,
                                name.name);
  }

  errors::Result<stargate::Response> Run(const DropTable& drop) {
    const QualifiedName& name = drop.table;
    std::unique_lock lock(engine_.mu_);
    auto ks = FindKeyspace(name.keyspace);
    if (!ks.ok()) return drop.if_exists ? errors::Result<stargate::Response>(stargate::Response()) : ks.error();
    // erase returns how many entries it removed, so lookup and removal are one step.
    if ((*ks)->tables.erase(name.name) == 0) {
      if (drop.if_exists) return stargate::Response();
      return Invalid(fmt::format("Table '{}.{}' doesn't exist", name.keyspace, name.name));
    }
    return SchemaChangeResponse(stargate::SchemaChange::DROPPED, stargate::SchemaChange::TABLE, name.keyspace,
                                name.name);
  }

 private:
  // The keyspace of `name`, which must exist.
  errors::Result<Keyspace*> FindKeyspace(const std::string& name) {
    // There is no default keyspace, so an unqualified name is refused. The pointer returned below
    // leads into the engine's map and may be used only while the lock is held.
    if (name.empty()) {
      return Invalid("No keyspace has been specified. Name the table as keyspace.table");
    }
    auto it = engine_.keyspaces_.find(name);
    if (it == engine_.keyspaces_.end()) return Invalid(fmt::format("Keyspace '{}' does not exist", name));
    return &it->second;
  }

  errors::Result<std::shared_ptr<Table>> FindTable(const QualifiedName& name) {
    // Tables of system_schema are not looked up in keyspaces_ but obtained through SystemTable.
    // The shared pointer serves both cases and keeps the table alive as long as the caller keeps
    // the result.
    if (name.keyspace == "system_schema") return SystemTable(name.name);
    auto ks = FindKeyspace(name.keyspace);
    if (!ks.ok()) return ks.error();
    auto it = (*ks)->tables.find(name.name);
    if (it == (*ks)->tables.end()) return Invalid(fmt::format("unconfigured table {}", name.name));
    return it->second;
  }

  errors::Result<std::shared_ptr<Table>> SystemTable(const std::string& name) {
    if (auto table = SystemSchemaTable(name, engine_.keyspaces_)) return table;
    return Invalid(fmt::format("unconfigured table {}", name));
  }

  // `type` with the user-defined types it names replaced by their definitions in `ks`.
  errors::Result<CqlType> Resolve(CqlType type, const Keyspace& ks) {
    // A stored definition had its own fields resolved when it was created, so it is returned as it
    // is. For other kinds the loop resolves each type parameter in turn, which reaches user types
    // nested at any depth, such as inside a list in a map.
    if (type.kind == CqlType::Kind::Udt) {
      auto it = ks.types.find(type.udt_name);
      if (it == ks.types.end()) return Invalid(fmt::format("Unknown type {}", type.udt_name));
      return it->second;
    }
    for (CqlType& p : type.params) {
      auto r = Resolve(std::move(p), ks);
      if (!r.ok()) return r.error();
      p = std::move(*r);
    }
    return type;
  }

  // Both are references, so an Executor must not outlive the Execute call that made it.
  CqlEngine& engine_;
  const stargate::QueryParameters& params_;
};

// Parsing needs no lock, so a syntax error returns without touching the engine's data. The visit
// picks the overload by statement type; a new kind of statement needs its own Run.
errors::Result<stargate::Response> CqlEngine::Execute(std::string_view cql, const stargate::QueryParameters& params) {
  auto statement = ParseStatement(cql);
  if (!statement.ok()) return statement.error();
  Executor executor(*this, params);
  return std::visit([&](const auto& s) { return executor.Run(s); }, *statement);
}

// Stores ready-made rows without the parser. Callers supply each row in the table's column order,
// with cells of the column types and no null in the key. One exclusive lock covers the batch, so
// no select sees part of it while it runs. A row of the wrong width stops the batch, and the rows
// before it stay stored.
errors::Error CqlEngine::BulkInsert(std::string_view keyspace, std::string_view table, std::vector<Table::Row> rows) {
  std::unique_lock lock(mu_);
  auto ks = keyspaces_.find(std::string(keyspace));
  if (ks == keyspaces_.end()) return Invalid(fmt::format("Keyspace '{}' does not exist", keyspace));
  auto t = ks->second.tables.find(std::string(table));
  if (t == ks->second.tables.end()) return Invalid(fmt::format("unconfigured table {}", table));
  for (auto& row : rows) {
    if (row.size() != t->second->columns.size()) return Invalid("row width does not match the table");
    t->second->Upsert(std::move(row));
  }
  return {};
}

}  // namespace vontra::tools::demo_gateway
