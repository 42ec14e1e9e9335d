/*
 * Finds or creates the instance for a call, under the key the provider derives from the plugin
 * context. Both caching managers look the key up, ask the provider whether the cached instance is
 * outdated, and if they must replace or create one, take the key's write lock and look again
 * first. They differ in how an old instance goes: one leaves disposal to a delayed task, the other
 * to its cache's eviction hook. The active gauge rises after a successful creation and falls when
 * an instance is retired.
 */
#include "sdk/backend/instancemgmt/instance_manager.h"

#include <shared_mutex>
#include <stdexcept>

#include "sdk/backend/instancemgmt/instance_metrics.h"
#include "sdk/config/vontra_cfg.h"
#include "sdk/log/logger.h"

namespace vontra::sdk::backend::instancemgmt {

instanceManager::instanceManager(std::shared_ptr<InstanceProvider> provider,
                                 std::chrono::steady_clock::duration dispose_ttl)
    : provider_(std::move(provider)), disposeTTL_(dispose_ttl) {}

std::shared_ptr<const CachedInstance> instanceManager::Lookup(const std::string& key) {
  // The key's lock orders calls for one key, but calls for other keys change the same map, so the
  // map needs its own mutex.
  std::lock_guard lock(cache_mu_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return nullptr;
  return it->second;
}

errors::Result<InstancePtr> instanceManager::Get(const Context& ctx, const PluginContext& pc) {
  auto key = provider_->GetKey(ctx, pc);
  if (!key.ok()) return key.error();
  std::shared_mutex& key_lock = locker_.For(*key);
  {
    std::shared_lock read(key_lock);
    if (auto cached = Lookup(*key); cached && !provider_->NeedsUpdate(ctx, pc, *cached)) return cached->instance;
  }

  // A shared_mutex cannot be upgraded: the read lock must be released first, or this call would
  // wait for itself.
  std::unique_lock write(key_lock);
  if (auto cached = Lookup(*key)) {
    // Another call may have replaced it while we waited for the write lock.
    if (!provider_->NeedsUpdate(ctx, pc, *cached)) return cached->instance;
    {
      // Erased before the new instance exists: if NewInstance fails, the key stays empty and the
      // next call tries again.
      std::lock_guard lock(cache_mu_);
      cache_.erase(*key);
    }
    const auto& m = Metrics();
    if (dynamic_cast<InstanceDisposer*>(cached->instance.get()) != nullptr) {
      // Calls that already hold the old instance get a few seconds to finish with it.
      disposer_.RunAfter(disposeTTL_, [instance = cached->instance, &m] {
        DisposeIfDisposer(instance);
        m.active.Dec();
      });
    } else {
      // With nothing to dispose the gauge falls now; calls still holding the pointer keep the
      // instance alive.
      m.active.Dec();
    }
  }

  auto instance = provider_->NewInstance(ctx, pc);
  if (!instance.ok()) return instance.error();
  {
    std::lock_guard lock(cache_mu_);
    cache_.insert_or_assign(*key, std::make_shared<const CachedInstance>(CachedInstance{pc, *instance}));
  }
  Metrics().active.Inc();
  return instance;
}

instanceManagerWithTTL::instanceManagerWithTTL(std::shared_ptr<InstanceProvider> provider,
                                               std::chrono::steady_clock::duration lifetime,
                                               std::chrono::steady_clock::duration sweep_every,
                                               ExpiringCache<CachedInstance>::Now now)
    : provider_(std::move(provider)),
      cache_(
          lifetime, sweep_every,
          [](const std::string& key, const CachedInstance& cached) {
            // Runs outside the cache's mutex: under the key's write lock when Get removes the
            // entry, without it on the sweeper thread.
            DisposeIfDisposer(cached.instance);
            log::DefaultLogger()->Debug("Evicted instance", "key", key);
            Metrics().active.Dec();
          },
          std::move(now)) {}

errors::Result<InstancePtr> instanceManagerWithTTL::Get(const Context& ctx, const PluginContext& pc) {
  auto key = provider_->GetKey(ctx, pc);
  if (!key.ok()) return key.error();
  if (auto cached = cache_.Get(*key); cached && !provider_->NeedsUpdate(ctx, pc, *cached)) {
    cache_.Set(*key, *cached);  // restarts its lifetime
    return cached->instance;
  }

  std::unique_lock write(locker_.For(*key));
  // Empty for an expired entry too. With the defaults, one last stored at 0:00 expires at 1:00 but
  // is not swept before 2:00, so a call at 1:30 still has it to remove.
  if (auto cached = cache_.Get(*key)) {
    if (!provider_->NeedsUpdate(ctx, pc, *cached)) {
      cache_.Set(*key, *cached);
      return cached->instance;
    }
    cache_.Delete(*key);  // the eviction hook disposes of it at once
  } else {
    // An entry that expired but was not swept yet is disposed now rather than overwritten.
    cache_.DeleteIfExpired(*key);
  }

  auto instance = provider_->NewInstance(ctx, pc);
  if (!instance.ok()) return instance.error();
  // Set overwrites without running the hook, so the old entry must be gone by now, or it would
  // never be disposed and the gauge would stay one too high.
  cache_.Set(*key, CachedInstance{pc, *instance});
  Metrics().active.Inc();
  return instance;
}

instanceManagerWrapper::instanceManagerWrapper(std::shared_ptr<InstanceProvider> provider,
                                               std::unique_ptr<InstanceManager> standard,
                                               std::unique_ptr<InstanceManager> ttl)
    : provider_(std::move(provider)), standardManager_(std::move(standard)), ttlManager_(std::move(ttl)) {}

// A call without a config gets the standard manager. The two share no cache, so if the toggle
// changes between calls, one key can have an instance in both.
InstanceManager& instanceManagerWrapper::Pick(const PluginContext& pc) {
  if (pc.VontraConfig && pc.VontraConfig->FeatureToggles().IsEnabled(config::kTTLPluginInstanceManager)) {
    return *ttlManager_;
  }
  return *standardManager_;
}

errors::Result<InstancePtr> instanceManagerWrapper::Get(const Context& ctx, const PluginContext& pc) {
  return Pick(pc).Get(ctx, pc);
}

std::unique_ptr<InstanceManager> NewInstanceManagerWrapper(std::shared_ptr<InstanceProvider> provider) {
  if (!provider) throw std::invalid_argument("provider cannot be nil");
  return std::make_unique<instanceManagerWrapper>(provider, std::make_unique<instanceManager>(provider),
                                                  std::make_unique<instanceManagerWithTTL>(provider));
}

}  // namespace vontra::sdk::backend::instancemgmt
