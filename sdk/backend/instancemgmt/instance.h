// Instances: the per-data-source handler objects that the instance manager caches, the policy that
// says what an instance is (InstanceProvider) and the manager's interface. Managers are entered
// concurrently by every call; an instance synchronises its own state.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sdk/backend/records/plugin_context.h"
#include "sdk/context/context.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend::instancemgmt {

// Any object a factory makes. What it offers (QueryDataHandler, InstanceDisposer, ...) is found
// with dynamic_cast.
class Instance {
 public:
  virtual ~Instance() = default;
};
using InstancePtr = std::shared_ptr<Instance>;

// An instance that releases resources when it leaves the cache.
class InstanceDisposer {
 public:
  virtual ~InstanceDisposer() = default;
  virtual void Dispose() = 0;
};

struct CachedInstance {
  backend::PluginContext PluginContext;  // of the call that created the instance
  InstancePtr instance;
};

class InstanceProvider {
 public:
  virtual ~InstanceProvider() = default;
  virtual errors::Result<std::string> GetKey(const Context& ctx, const PluginContext& pc) = 0;
  // Whether the cached instance is outdated for this call.
  virtual bool NeedsUpdate(const Context& ctx, const PluginContext& pc, const CachedInstance& cached) = 0;
  virtual errors::Result<InstancePtr> NewInstance(const Context& ctx, const PluginContext& pc) = 0;
};

class InstanceManager {
 public:
  virtual ~InstanceManager() = default;
  // The instance for the call, created or replaced as needed.
  virtual errors::Result<InstancePtr> Get(const Context& ctx, const PluginContext& pc) = 0;
  // Gets the instance and calls `fn` with it; a null `fn` is a programming error.
  errors::Error Do(const Context& ctx, const PluginContext& pc, const std::function<void(InstancePtr)>& fn);
};

// Disposes the instance if it offers InstanceDisposer; true when it did.
bool DisposeIfDisposer(const InstancePtr& instance);

}  // namespace vontra::sdk::backend::instancemgmt
