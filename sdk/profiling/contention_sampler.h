// The blocking and lock-contention profilers: waits of the program's threads on mutexes (both
// profiles) and on condition variables (blocking profile only), kept per waiting stack as a count
// and the total time waited. The lock hooks report every wait from any thread; each profile
// samples them by its own rate. Records may be read from any thread at any time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vontra::sdk::profiling {

struct ContentionRecord {
  int64_t count = 0;
  int64_t cycles = 0;           // time waited, in ticks of CyclesPerSecond()
  std::vector<uint64_t> stack;  // innermost first
};

namespace contention {

// Distinct stacks kept per profile; events beyond are counted in Dropped().
inline constexpr std::size_t kMaxStacks = 1 << 14;

// True while either rate records something; read by the hooks on every wait.
extern std::atomic<bool> g_sampling;

// Blocking: 1 records every event, n > 1 on average one per n nanoseconds waited, 0 or less none.
void SetBlockRate(int64_t rate);
// Lock contention: n > 0 records on average one in n events, 0 none, a negative rate leaves the
// setting as it is.
void SetMutexRate(int64_t rate);
int64_t BlockRate();
int64_t MutexRate();

// Called by the hooks after a thread waited `nanos` for a mutex (`is_lock`) or a condition.
void OnWait(int64_t nanos, bool is_lock);

std::vector<ContentionRecord> BlockRecords();
std::vector<ContentionRecord> MutexRecords();
int64_t Dropped();
// The tick rate of ContentionRecord::cycles.
int64_t CyclesPerSecond();
// The clock the hooks time waits with, in the same ticks.
int64_t NowCycles();

}  // namespace contention
}  // namespace vontra::sdk::profiling
