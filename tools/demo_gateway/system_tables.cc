/*
 * Builds the schema tables as ordinary Table objects from the engine's keyspace map, so that they
 * can be read like other tables. The requested name selects one of three layouts; each sets the
 * columns first and then adds rows whose cells follow that column order. The built-in system
 * keyspaces are listed only under keyspaces, not under tables or columns.
 */
#include "tools/demo_gateway/system_tables.h"

#include <cstddef>
#include <cstdint>

namespace vontra::tools::demo_gateway {
namespace {

stargate::Value TextValue(std::string s) {
  stargate::Value v;
  v.set_string(std::move(s));
  return v;
}

}  // namespace

std::shared_ptr<Table> SystemSchemaTable(const std::string& name, const std::map<std::string, Keyspace>& keyspaces) {
  auto text = CqlType::Basic(stargate::TypeSpec::TEXT);
  auto table = std::make_shared<Table>();
  table->keyspace = "system_schema";
  table->name = name;
  static const char* kSystemKeyspaces[] = {"system", "system_auth", "system_distributed", "system_schema",
                                           "system_traces"};
  if (name == "keyspaces") {
    CqlType replication;
    replication.kind = CqlType::Kind::Map;
    replication.params = {text, text};
    table->columns = {{"keyspace_name", text},
                      {"durable_writes", CqlType::Basic(stargate::TypeSpec::BOOLEAN)},
                      {"replication", replication}};
    // A map value is a flat collection in which keys and values alternate, so a replication map
    // with one entry becomes two elements.
    auto add = [&](const std::string& ks, bool durable, const std::map<std::string, std::string>& repl) {
      stargate::Value d;
      d.set_boolean(durable);
      stargate::Value r;
      for (const auto& [k, v] : repl) {
        *r.mutable_collection()->add_elements() = TextValue(k);
        *r.mutable_collection()->add_elements() = TextValue(v);
      }
      table->Upsert({TextValue(ks), d, r});
    };
    for (const char* ks : kSystemKeyspaces) {
      add(ks, true, {{"class", "org.apache.cassandra.locator.LocalStrategy"}});
    }
    for (const auto& [ks, def] : keyspaces) add(ks, def.durable_writes, def.replication);
    return table;
  }
  if (name == "tables") {
    table->columns = {{"keyspace_name", text}, {"table_name", text}};
    table->clustering_size = 1;
    for (const auto& [ks, def] : keyspaces) {
      for (const auto& [t, _] : def.tables) table->Upsert({TextValue(ks), TextValue(t)});
    }
    return table;
  }
  if (name == "columns") {
    table->columns = {{"keyspace_name", text},
                      {"table_name", text},
                      {"column_name", text},
                      {"kind", text},
                      {"position", CqlType::Basic(stargate::TypeSpec::INT)},
                      {"type", text}};
    table->clustering_size = 2;
    for (const auto& [ks, def] : keyspaces) {
      for (const auto& [t, tab] : def.tables) {
        // A column's index tells its role, as partition key columns come first, then clustering
        // columns, then the rest. Positions restart at 0 for the clustering columns, and regular
        // ones get -1. For demo.metrics, host is partition_key 0, ts is clustering 1 - 1 = 0 and
        // value is regular -1.
        for (std::size_t i = 0; i < tab->columns.size(); ++i) {
          const bool pk = i < tab->partition_key_size;
          const bool ck = !pk && i < tab->partition_key_size + tab->clustering_size;
          stargate::Value position;
          position.set_int_(pk   ? static_cast<std::int64_t>(i)
                            : ck ? static_cast<std::int64_t>(i - tab->partition_key_size)
                                 : -1);
          table->Upsert({TextValue(ks), TextValue(t), TextValue(tab->columns[i].name),
                         TextValue(pk   ? "partition_key"
                                   : ck ? "clustering"
                                        : "regular"),
                         position, TextValue(tab->columns[i].type.ToString())});
        }
      }
    }
    return table;
  }
  // An unknown name is not an error here; the caller has to check for null.
  return nullptr;
}

}  // namespace vontra::tools::demo_gateway
