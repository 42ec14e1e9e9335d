// The plugin context of a call in the tests of instances: one data source, its settings' update
// time and the host's configuration; organisation 1, no user.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "sdk/backend/records/plugin_context.h"
#include "sdk/config/vontra_cfg.h"

namespace vontra::sdk::backend::testsupport {

inline PluginContext ContextFor(int64_t id, Time updated = Time{}, config::VontraCfg::Map cfg = {}) {
  PluginContext pc;
  pc.OrgID = 1;
  pc.DataSourceInstanceSettings = DataSourceInstanceSettings{};
  pc.DataSourceInstanceSettings->ID = id;
  pc.DataSourceInstanceSettings->Updated = updated;
  pc.VontraConfig = std::make_shared<const config::VontraCfg>(std::move(cfg));
  return pc;
}

}  // namespace vontra::sdk::backend::testsupport
