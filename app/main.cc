// The plugin process: serves the MeridalDB data source to the host.
#include "meridaldb/plugin/datasource.h"
#include "sdk/backend/datasource/manage.h"
#include "sdk/log/logger.h"

int main() {
  using namespace vontra::sdk::backend;
  if (auto err = datasource::Manage(VONTRA_PLUGIN_ID, vontra::meridaldb::plugin::NewDatasource, {})) {
    log::DefaultLogger()->Error(err.Message());
    return 1;
  }
  return 0;
}
