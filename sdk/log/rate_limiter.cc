/*
 * Counts lines per source in fixed windows, each opened by the first line to arrive after the
 * previous one expired.
 */
#include "sdk/log/rate_limiter.h"

#include <utility>

namespace vontra::sdk::backend::log {

std::optional<std::uint64_t> RateLimiter::Admit(std::string_view source, Clock::time_point now) {
  static constexpr std::string_view kOthers = "";
  std::lock_guard lock(mu_);
  auto it = windows_.find(source);
  if (it == windows_.end()) {
    // try_emplace reuses the shared window once it exists, so the table never exceeds 65 entries.
    if (windows_.size() >= kMaxSources) source = kOthers;
    it = windows_.try_emplace(std::string(source), Window{now, 0, 0}).first;
  }
  Window& w = it->second;
  if (now - w.start >= window_) {
    w.start = now;
    w.written = 0;
  }
  if (w.written >= burst_) {
    ++w.dropped;
    return std::nullopt;
  }
  ++w.written;
  return std::exchange(w.dropped, 0);
}

}  // namespace vontra::sdk::backend::log
