// CqlEngine: the demo gateway's in-memory database. It keeps keyspaces, user-defined types and
// tables, and executes the small subset of CQL that the demo and the tests send: SELECT (columns,
// aliases, COUNT(*), WHERE with comparisons and IN joined by AND, ORDER BY, LIMIT), INSERT,
// TRUNCATE, CREATE/DROP KEYSPACE, TYPE and TABLE, and reads of system_schema.keyspaces, .tables
// and .columns. Results come one page at a time. Safe for concurrent use from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sdk/errors/result.h"
#include "stargate/query.pb.h"
#include "tools/demo_gateway/cql_type.h"

namespace vontra::tools::demo_gateway {

struct Column {
  std::string name;
  CqlType type;
};

struct Table {
  using Row = std::vector<stargate::Value>;
  struct Partition {
    std::string key;        // the partition key's values, serialized
    std::vector<Row> rows;  // in clustering order
  };

  std::string keyspace;
  std::string name;
  std::vector<Column> columns;  // partition key, clustering columns, then the others by name
  std::size_t partition_key_size = 1;
  std::size_t clustering_size = 0;
  std::vector<Partition> partitions;  // in the order they were first written
  std::unordered_map<std::string, std::size_t> partition_index;

  const Column* Find(std::string_view column, std::size_t* index = nullptr) const;
  // Inserts or replaces the row with the same primary key; returns false when it existed.
  bool Upsert(Row row);
  std::size_t RowCount() const;
};

struct Keyspace {
  std::map<std::string, std::string> replication;
  bool durable_writes = true;
  std::map<std::string, CqlType> types;
  std::map<std::string, std::shared_ptr<Table>> tables;
};

class CqlEngine {
 public:
  // The page size used when a query does not give one (the real gateway's default).
  static constexpr int kDefaultPageSize = 100;
  explicit CqlEngine(int default_page_size = kDefaultPageSize) : default_page_size_(default_page_size) {}

  // Parses and executes one statement. Errors are errors::RpcStatus values with the gRPC code the
  // gateway answers with (3 for a bad statement).
  sdk::errors::Result<stargate::Response> Execute(std::string_view cql, const stargate::QueryParameters& params = {});

  // Adds rows to a table directly, bypassing the parser (for bulk sample data).
  sdk::errors::Error BulkInsert(std::string_view keyspace, std::string_view table, std::vector<Table::Row> rows);

  void set_default_page_size(int n) { default_page_size_ = n; }

 private:
  class Executor;

  mutable std::shared_mutex mu_;
  std::map<std::string, Keyspace> keyspaces_;
  int default_page_size_;
};

}  // namespace vontra::tools::demo_gateway
