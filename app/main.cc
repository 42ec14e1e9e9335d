// The plugin process: serves the MeridalDB data source to the host.
#include "sdk/backend/datasource/manage.h"
#include "sdk/backend/log/logger.h"
#include "sdk/errors/kinds.h"

namespace {

constexpr const char* kPluginID = "vontra-meridaldb-datasource";

// Stands in for the MeridalDB instance factory until the data source joins the executable.
vontra::sdk::errors::Result<vontra::sdk::backend::instancemgmt::InstancePtr> NewDatasource(
    const vontra::sdk::Context&, const vontra::sdk::backend::DataSourceInstanceSettings&) {
  return vontra::sdk::errors::New("the MeridalDB data source is not part of this build yet");
}

}  // namespace

int main() {
  using namespace vontra::sdk::backend;
  if (auto err = datasource::Manage(kPluginID, NewDatasource, {})) {
    log::DefaultLogger()->Error(err.Message());
    return 1;
  }
  return 0;
}
