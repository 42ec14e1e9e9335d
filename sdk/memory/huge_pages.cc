/*
 * Trims a buffer to its whole 2 MiB pages and passes only those to madvise.
 */
#include "sdk/memory/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace vontra::sdk::data {

void AdviseHugePages(char* data, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  // A 3 MiB buffer starting 1 MiB past a boundary shrinks to one page.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace vontra::sdk::data
