// ExpiringCache<V>: a synchronised map whose entries expire a fixed time after they were last
// stored, with a periodic sweep of expired entries and a hook that sees every entry that leaves by
// deletion or sweep. Any thread may use it; the hook runs outside the cache's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vontra::sdk::backend::instancemgmt {

template <typename V>
class ExpiringCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Hook = std::function<void(const std::string& key, const V& value)>;
  using Now = std::function<Clock::time_point()>;

  // `sweep_every` of zero starts no sweeper thread (callers then call Sweep themselves).
  ExpiringCache(Clock::duration lifetime, Clock::duration sweep_every, Hook on_evict, Now now = Clock::now)
      : lifetime_(lifetime), on_evict_(std::move(on_evict)), now_(std::move(now)) {
    if (sweep_every > Clock::duration::zero()) {
      sweeper_ = std::thread([this, sweep_every] { SweepLoop(sweep_every); });
    }
  }
  ~ExpiringCache() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
  }
  ExpiringCache(const ExpiringCache&) = delete;
  ExpiringCache& operator=(const ExpiringCache&) = delete;

  // The value, unless it is absent or expired.
  std::optional<V> Get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.expires <= now_()) return std::nullopt;
    return it->second.value;
  }

  // Stores the value with a fresh lifetime.
  void Set(const std::string& key, V value) {
    std::lock_guard lock(mu_);
    entries_.insert_or_assign(key, Entry{std::move(value), now_() + lifetime_});
  }

  // Removes the entry and runs the hook on it.
  void Delete(const std::string& key) {
    std::optional<V> removed;
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(key);
      if (it == entries_.end()) return;
      removed = std::move(it->second.value);
      entries_.erase(it);
    }
    on_evict_(key, *removed);
  }

  // Removes the entry if it has expired, running the hook on it.
  void DeleteIfExpired(const std::string& key) {
    std::optional<V> removed;
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(key);
      if (it == entries_.end() || it->second.expires > now_()) return;
      removed = std::move(it->second.value);
      entries_.erase(it);
    }
    on_evict_(key, *removed);
  }

  // Removes every expired entry, running the hook on each.
  void Sweep() {
    std::vector<std::pair<std::string, V>> expired;
    {
      std::lock_guard lock(mu_);
      const auto now = now_();
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.expires <= now) {
          expired.emplace_back(it->first, std::move(it->second.value));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& [key, value] : expired) on_evict_(key, value);
  }

 private:
  struct Entry {
    V value;
    Clock::time_point expires;
  };

  void SweepLoop(Clock::duration every) {
    std::unique_lock lock(mu_);
    while (!cv_.wait_for(lock, every, [this] { return stopping_; })) {
      lock.unlock();
      Sweep();
      lock.lock();
    }
  }

  const Clock::duration lifetime_;
  const Hook on_evict_;
  const Now now_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Entry> entries_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace vontra::sdk::backend::instancemgmt
