// The process's memory allocator, tuned for a plugin that now and then holds one very large
// answer: large blocks are mapped on their own, so that they go back to the system when freed and
// grow by remapping, and the free memory that building an answer leaves behind can be handed back
// before the answer is encoded. Both act on the whole process; any thread may call them.
#pragma once

#include <cstddef>

namespace vontra::sdk::memory {

// Blocks of at least this many bytes are mapped on their own.
inline constexpr size_t kMappedBlockBytes = size_t{128} << 10;

// Fixes the mapping threshold at kMappedBlockBytes. Without this the allocator raises the threshold
// whenever a mapped block is freed, and the growing columns of a large frame then double inside its
// heaps, which keep every smaller copy they outgrew. Call once, at start.
void SetUpAllocator();

// Returns the allocator's free memory to the system.
void ReleaseFreeMemory();

}  // namespace vontra::sdk::memory
