/*
 * A mutex covers only finding or creating a key's lock; callers then lock it without holding that
 * mutex.
 */
#include "sdk/backend/instancemgmt/locker.h"

namespace vontra::sdk::backend::instancemgmt {

std::shared_mutex& Locker::For(const std::string& key) {
  std::lock_guard lock(mu_);
  auto& slot = locks_[key];
  if (!slot) slot = std::make_unique<std::shared_mutex>();
  return *slot;
}

}  // namespace vontra::sdk::backend::instancemgmt
