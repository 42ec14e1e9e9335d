#include "sdk/profiling/stack_trace.h"

#include <algorithm>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace vontra::sdk::profiling {

[[gnu::noinline]] std::size_t CaptureStack(uint64_t* out, std::size_t max, std::size_t skip) {
  void* frames[kMaxStackDepth + 8];
  const std::size_t want = std::min<std::size_t>(max + skip + 1, kMaxStackDepth + 8);
  const int got = unw_backtrace(frames, static_cast<int>(want));
  std::size_t n = 0;
  // frames[0] is this function's own return into its caller.
  for (int i = static_cast<int>(skip) + 1; i < got && n < max; ++i) {
    out[n++] = reinterpret_cast<uint64_t>(frames[i]) - 1;
  }
  return n;
}

std::size_t CaptureInterruptedStack(void* ucontext, uint64_t* out, std::size_t max) {
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, static_cast<unw_context_t*>(ucontext), UNW_INIT_SIGNAL_FRAME) != 0) return 0;
  std::size_t n = 0;
  do {
    unw_word_t ip = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
    // The interrupted instruction is exact; the callers' return addresses step back into the call.
    out[n] = n == 0 ? ip : ip - 1;
    ++n;
  } while (n < max && unw_step(&cursor) > 0);
  return n;
}

}  // namespace vontra::sdk::profiling
