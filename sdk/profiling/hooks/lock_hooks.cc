// The program's mutex lock and condition waits: glibc's, timed and reported to the blocking and
// lock-contention profilers while either records something. An uncontended lock is not timed.
// Linked into the plugin executable only; off, each costs one relaxed load more than glibc's.
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>

#include <atomic>

#include "sdk/profiling/contention_sampler.h"

namespace {

namespace contention = vontra::sdk::profiling::contention;

inline bool Sampling() { return __builtin_expect(contention::g_sampling.load(std::memory_order_relaxed), false); }

// glibc's own entry of a versioned function, found once.
template <typename Fn>
Fn Real(std::atomic<Fn>& slot, const char* name, const char* version) {
  Fn fn = slot.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<Fn>(dlvsym(RTLD_NEXT, name, version));
    slot.store(fn, std::memory_order_release);
  }
  return fn;
}

using MutexLock = int (*)(pthread_mutex_t*);
std::atomic<MutexLock> g_mutex_lock{nullptr};
thread_local bool t_resolving = false;

// glibc's lock. Should finding it lock a mutex on this thread, that lock spins instead.
int RealMutexLock(pthread_mutex_t* mutex) {
  MutexLock fn = g_mutex_lock.load(std::memory_order_acquire);
  if (fn == nullptr) {
    if (t_resolving) {
      int rc;
      while ((rc = pthread_mutex_trylock(mutex)) == EBUSY) sched_yield();
      return rc;
    }
    t_resolving = true;
    fn = reinterpret_cast<MutexLock>(dlvsym(RTLD_NEXT, "pthread_mutex_lock", "GLIBC_2.2.5"));
    t_resolving = false;
    g_mutex_lock.store(fn, std::memory_order_release);
  }
  return fn(mutex);
}

using CondWait = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedWait = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using CondClockWait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
std::atomic<CondWait> g_cond_wait{nullptr};
std::atomic<CondTimedWait> g_cond_timedwait{nullptr};
std::atomic<CondClockWait> g_cond_clockwait{nullptr};

}  // namespace

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (!Sampling()) return RealMutexLock(mutex);
  if (pthread_mutex_trylock(mutex) == 0) return 0;
  const int64_t start = contention::NowCycles();
  const int rc = RealMutexLock(mutex);
  contention::OnWait(contention::NowCycles() - start, true);
  return rc;
}

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  CondWait real = Real(g_cond_wait, "pthread_cond_wait", "GLIBC_2.3.2");
  if (!Sampling()) return real(cond, mutex);
  const int64_t start = contention::NowCycles();
  const int rc = real(cond, mutex);
  contention::OnWait(contention::NowCycles() - start, false);
  return rc;
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* abstime) {
  CondTimedWait real = Real(g_cond_timedwait, "pthread_cond_timedwait", "GLIBC_2.3.2");
  if (!Sampling()) return real(cond, mutex, abstime);
  const int64_t start = contention::NowCycles();
  const int rc = real(cond, mutex, abstime);
  contention::OnWait(contention::NowCycles() - start, false);
  return rc;
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* abstime) {
  CondClockWait real = Real(g_cond_clockwait, "pthread_cond_clockwait", "GLIBC_2.34");
  if (!Sampling()) return real(cond, mutex, clock, abstime);
  const int64_t start = contention::NowCycles();
  const int rc = real(cond, mutex, clock, abstime);
  contention::OnWait(contention::NowCycles() - start, false);
  return rc;
}

}  // extern "C"
