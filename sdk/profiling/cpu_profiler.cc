/*
 * Samples the stacks of running threads by signal and adds up equal ones. ProfileCpu installs the
 * handler, gives each thread a timer, then wakes regularly to cover new threads and empty the
 * sample slots into an aggregate. The signal handler and the collecting thread meet only in those
 * preallocated slots and a few atomics. Stopping has a fixed order: delete the timers, turn
 * recording off, wait for running handlers, drain once more.
 */
#include "sdk/profiling/cpu_profiler.h"

#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "sdk/profiling/sampler_lock.h"
#include "sdk/profiling/stack_trace.h"

namespace vontra::sdk::profiling {
namespace {

// Also the longest sleep between two checks of `cancelled`.
constexpr auto kCollectEvery = std::chrono::milliseconds(50);
// A thread's CPU clock: the kernel's encoding of (thread ID, scheduler clock, per-thread).
constexpr clockid_t kPerThreadSchedClock = 6;

// The state says who owns the other fields: the handler while it is 1, Drain while it is 2. Those
// fields need not be atomic, because the acquire and release operations on the state order access
// to them.
struct Slot {
  std::atomic<uint32_t> state{0};  // 0 free, 1 being written, 2 ready
  uint32_t depth = 0;
  uint32_t labels_size = 0;
  uint64_t stack[kMaxStackDepth];
  char labels[kMaxLabelBytes];
};

Slot* g_slots = nullptr;
std::atomic<bool> g_recording{false};
std::atomic<uint64_t> g_next{0};
std::atomic<int64_t> g_lost{0};
std::atomic<int> g_in_handler{0};

// Can interrupt a thread at any instruction, even inside malloc, so samples go into memory
// allocated beforehand. errno is restored because the interrupted code may be about to read it.
void OnSigprof(int, siginfo_t*, void* ucontext) {
  const int saved_errno = errno;
  // The unwinder's own locks must not be sampled from here: the lock hook would unwind again
  // while holding them.
  SamplerScope in_handler;
  // Must come before the g_recording check. ProfileCpu clears the flag and then reads this
  // counter, so either the handler sees recording off or ProfileCpu sees the handler and waits for
  // it.
  g_in_handler.fetch_add(1);
  if (g_recording.load()) {
    // Slots are taken in turn: with 8192 of them, the sample after slot 8191 goes to slot 0, and
    // is lost if that one has not been drained yet.
    Slot& slot = g_slots[g_next.fetch_add(1, std::memory_order_relaxed) % kSampleSlots];
    uint32_t expected = 0;
    if (slot.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      slot.depth = static_cast<uint32_t>(CaptureInterruptedStack(ucontext, slot.stack, kMaxStackDepth));
      slot.labels_size = static_cast<uint32_t>(CopyThreadLabels(slot.labels));
      slot.state.store(2, std::memory_order_release);
    } else {
      g_lost.fetch_add(1, std::memory_order_relaxed);
    }
  }
  g_in_handler.fetch_sub(1);
  errno = saved_errno;
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Allocated before the handler is installed, so no signal can find the pointer null. Slots and
    // handler then stay for the rest of the process.
    g_slots = new Slot[kSampleSlots];
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnSigprof;
    // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR in the
    // profiled code.
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPROF, &sa, nullptr);
  });
}

std::vector<pid_t> ThreadIDs() {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    // Skips "." and "..", which are not thread IDs.
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  closedir(dir);
  return out;
}

// The timers of one profile, one per thread seen so far.
class ThreadTimers {
 public:
  ~ThreadTimers() {
    for (auto& [tid, timer] : timers_) timer_delete(timer);
  }
  // Adds a timer for every thread that has none; false when none could be made at all.
  bool Cover() {
    for (pid_t tid : ThreadIDs()) {
      if (timers_.contains(tid)) continue;
      sigevent sev;
      std::memset(&sev, 0, sizeof sev);
      sev.sigev_notify = SIGEV_THREAD_ID;
      sev.sigev_signo = SIGPROF;
      sev._sigev_un._tid = tid;
      // The inverted thread ID sits above three clock bits: for thread 1000, ~1000 is -1001,
      // shifted it is -8008, and with 6 in the low bits -8002.
      const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid)) << 3) | kPerThreadSchedClock;
      timer_t timer;
      if (timer_create(clock, &sev, &timer) != 0) continue;  // the thread has just ended
      itimerspec spec;
      spec.it_interval.tv_sec = 0;
      // At 100 Hz this is 10,000,000 ns, or 10 ms of CPU time. A sleeping thread uses none, so it
      // gets no signals.
      spec.it_interval.tv_nsec = 1'000'000'000 / kSamplingHz;
      spec.it_value = spec.it_interval;
      timer_settime(timer, 0, &spec, nullptr);
      timers_.emplace(tid, timer);
    }
    return !timers_.empty();
  }

 private:
  std::map<pid_t, timer_t> timers_;
};

using Aggregate = std::map<std::pair<std::vector<uint64_t>, std::string>, int64_t>;

void Drain(Aggregate& into) {
  for (std::size_t i = 0; i < kSampleSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.state.load(std::memory_order_acquire) != 2) continue;
    // Both copies must be made before the state returns to 0, since a handler may overwrite the
    // slot right after that.
    std::vector<uint64_t> stack(slot.stack, slot.stack + slot.depth);
    std::string labels(slot.labels, slot.labels_size);
    slot.state.store(0, std::memory_order_release);
    // Labels are part of the key, so one stack seen under two label sets gives two samples.
    into[{std::move(stack), std::move(labels)}] += 1;
  }
}

std::mutex g_profile_mu;  // one profile at a time

}  // namespace

errors::Result<CpuProfile> ProfileCpu(std::chrono::nanoseconds duration, const std::function<bool()>& cancelled) {
  // A second caller fails at once instead of waiting out the running profile.
  std::unique_lock lock(g_profile_mu, std::try_to_lock);
  if (!lock.owns_lock()) return errors::New("cpu profiling already in use");
  InstallHandler();

  CpuProfile profile;
  profile.start_nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + duration;
  Aggregate aggregate;
  g_lost.store(0);
  // Turned on before the timers exist, so their first signals are recorded.
  g_recording.store(true);
  {
    ThreadTimers timers;
    if (!timers.Cover()) {
      g_recording.store(false);
      return errors::New("cpu profiling timers could not be created");
    }
    while (std::chrono::steady_clock::now() < end && !cancelled()) {
      // Near the end only the remainder is slept: 20 ms when 20 ms are left. If time has run out
      // since the loop test, the negative value makes sleep_for return at once.
      std::this_thread::sleep_for(
          std::min<std::chrono::nanoseconds>(kCollectEvery, end - std::chrono::steady_clock::now()));
      timers.Cover();  // threads started since
      Drain(aggregate);
    }
  }
  g_recording.store(false);
  // A signal already on its way may still be writing a slot.
  while (g_in_handler.load() != 0) std::this_thread::yield();
  // Collects what arrived after the loop's last drain; with no handler left running, no slot is
  // still half written.
  Drain(aggregate);

  profile.duration_nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  profile.lost = g_lost.load();
  for (auto& [key, count] : aggregate) profile.samples.push_back({key.first, DecodeLabels(key.second), count});
  return profile;
}

}  // namespace vontra::sdk::profiling
