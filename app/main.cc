// The plugin process: serves the MeridalDB data source to the host.
#include "meridaldb/plugin/datasource.h"
#include "sdk/backend/datasource/manage.h"
#include "sdk/backend/manage.h"

int main() {
  using namespace vontra::sdk::backend;
  return ExitStatusOf(datasource::Manage(VONTRA_PLUGIN_ID, vontra::meridaldb::plugin::NewDatasource, {}));
}
