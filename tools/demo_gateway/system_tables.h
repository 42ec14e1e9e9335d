// The demo gateway's schema tables: system_schema.keyspaces, .tables and .columns, made as fresh
// snapshots of the engine's keyspaces for each statement that reads them. The caller holds the
// engine's lock while a snapshot is made; the snapshot is then its own.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tools/demo_gateway/cql_engine.h"

namespace vontra::tools::demo_gateway {

// A snapshot of system_schema.<name>, or null when there is no such schema table.
std::shared_ptr<Table> SystemSchemaTable(const std::string& name, const std::map<std::string, Keyspace>& keyspaces);

}  // namespace vontra::tools::demo_gateway
