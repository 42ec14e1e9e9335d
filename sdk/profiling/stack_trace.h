// Stack capture for the samplers: the code addresses of the calling thread, innermost first.
// Safe to call from a signal handler and from inside the allocator hooks (it neither allocates
// nor takes locks after the first call on a thread).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vontra::sdk::profiling {

// Deeper stacks are cut at this many frames (the outermost frames are lost).
inline constexpr std::size_t kMaxStackDepth = 64;

// Fills `out` with the return addresses of the callers of this function, less one so that each
// points into its call instruction, skipping the `skip` innermost; returns how many were written.
std::size_t CaptureStack(uint64_t* out, std::size_t max, std::size_t skip);

// The stack of the code a signal interrupted, from the signal's machine context: the
// interrupted instruction first, then the callers.
std::size_t CaptureInterruptedStack(void* ucontext, uint64_t* out, std::size_t max);

}  // namespace vontra::sdk::profiling
