// RateLimiter: keeps a noisy source of log lines (a library that complains once per message it is
// handed) from flooding the log. Each source, named by the caller, may write `burst` lines per
// window; the lines beyond are counted and the count handed to the source's first line of a later
// window. Any thread may call Admit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vontra::sdk::backend::log {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(int burst, Clock::duration window) : burst_(burst), window_(window) {}

  // nullopt: drop the line. Otherwise write it, noting how many lines of this source were dropped
  // since its last written line (0 when none).
  std::optional<std::uint64_t> Admit(std::string_view source, Clock::time_point now = Clock::now());

 private:
  struct Window {
    Clock::time_point start;
    int written = 0;
    std::uint64_t dropped = 0;
  };
  // Sources beyond this many share one window, so that the table stays small.
  static constexpr std::size_t kMaxSources = 64;

  const int burst_;
  const Clock::duration window_;
  std::mutex mu_;
  std::map<std::string, Window, std::less<>> windows_;  // guarded by mu_
};

}  // namespace vontra::sdk::backend::log
