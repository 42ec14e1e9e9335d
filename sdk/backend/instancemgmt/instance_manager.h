// The instance managers: the standard one (replaced instances are disposed 5 seconds later), the
// one whose instances expire after an hour without use, and the wrapper that picks one of them per
// call by the host's feature toggle. All are entered concurrently by every call; creation and
// replacement for one key are serialised by that key's write lock.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/backend/instancemgmt/delayed_runner.h"
#include "sdk/backend/instancemgmt/expiring_cache.h"
#include "sdk/backend/instancemgmt/instance.h"
#include "sdk/backend/instancemgmt/locker.h"

namespace vontra::sdk::backend::instancemgmt {

inline constexpr std::chrono::seconds kDisposeTTL{5};
inline constexpr std::chrono::hours kInstanceTTL{1};
inline constexpr std::chrono::hours kInstanceSweepInterval{2};

class instanceManager final : public InstanceManager {
 public:
  instanceManager(std::shared_ptr<InstanceProvider> provider,
                  std::chrono::steady_clock::duration dispose_ttl = kDisposeTTL);
  errors::Result<InstancePtr> Get(const Context& ctx, const PluginContext& pc) override;

 private:
  // Shared, not copied: every call looks its instance up, and the creating call's plugin context
  // is a deep structure.
  std::shared_ptr<const CachedInstance> Lookup(const std::string& key);

  Locker locker_;
  std::shared_ptr<InstanceProvider> provider_;
  std::mutex cache_mu_;
  std::map<std::string, std::shared_ptr<const CachedInstance>> cache_;
  std::chrono::steady_clock::duration disposeTTL_;
  DelayedRunner disposer_;  // declared last: stops before the cache goes
};

class instanceManagerWithTTL final : public InstanceManager {
 public:
  // `sweep_every` of zero starts no sweeper (tests sweep by hand through `cache()`).
  instanceManagerWithTTL(std::shared_ptr<InstanceProvider> provider,
                         std::chrono::steady_clock::duration lifetime = kInstanceTTL,
                         std::chrono::steady_clock::duration sweep_every = kInstanceSweepInterval,
                         ExpiringCache<CachedInstance>::Now now = std::chrono::steady_clock::now);
  errors::Result<InstancePtr> Get(const Context& ctx, const PluginContext& pc) override;
  ExpiringCache<CachedInstance>& cache() { return cache_; }

 private:
  Locker locker_;
  std::shared_ptr<InstanceProvider> provider_;
  ExpiringCache<CachedInstance> cache_;
};

class instanceManagerWrapper final : public InstanceManager {
 public:
  instanceManagerWrapper(std::shared_ptr<InstanceProvider> provider, std::unique_ptr<InstanceManager> standard,
                         std::unique_ptr<InstanceManager> ttl);
  errors::Result<InstancePtr> Get(const Context& ctx, const PluginContext& pc) override;

 private:
  InstanceManager& Pick(const PluginContext& pc);

  std::shared_ptr<InstanceProvider> provider_;
  std::unique_ptr<InstanceManager> standardManager_;
  std::unique_ptr<InstanceManager> ttlManager_;
};

// Both managers over one provider, behind the wrapper. A null provider is a programming error.
std::unique_ptr<InstanceManager> NewInstanceManagerWrapper(std::shared_ptr<InstanceProvider> provider);

}  // namespace vontra::sdk::backend::instancemgmt
