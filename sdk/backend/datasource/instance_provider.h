// The data-source instance provider: one instance per data source, tenant and proxy key, rebuilt
// when the settings' update time or the host configuration changes. Stateless apart from the
// factory; any thread may use it.
#pragma once

#include <functional>
#include <memory>

#include "sdk/backend/instancemgmt/instance.h"
#include "sdk/backend/records/plugin_context.h"

namespace vontra::sdk::backend::datasource {

// Makes a data-source instance from its settings.
using InstanceFactoryFunc = std::function<errors::Result<instancemgmt::InstancePtr>(
    const Context& ctx, const DataSourceInstanceSettings& settings)>;

class instanceProvider final : public instancemgmt::InstanceProvider {
 public:
  explicit instanceProvider(InstanceFactoryFunc factory) : factory_(std::move(factory)) {}

  // "%d#%s#%s": data source ID, tenant ID, proxy hash.
  errors::Result<std::string> GetKey(const Context& ctx, const PluginContext& pc) override;
  bool NeedsUpdate(const Context& ctx, const PluginContext& pc, const instancemgmt::CachedInstance& cached) override;
  errors::Result<instancemgmt::InstancePtr> NewInstance(const Context& ctx, const PluginContext& pc) override;

 private:
  InstanceFactoryFunc factory_;
};

// The instance manager of a data-source plugin over `factory`; a null factory is a programming
// error.
std::unique_ptr<instancemgmt::InstanceManager> NewInstanceManager(InstanceFactoryFunc factory);

}  // namespace vontra::sdk::backend::datasource
