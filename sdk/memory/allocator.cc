#include "sdk/memory/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vontra::sdk::memory {

// Other C libraries have neither knob; their allocators are left as they are.
void SetUpAllocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockBytes));
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vontra::sdk::memory
