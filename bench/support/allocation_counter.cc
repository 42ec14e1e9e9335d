/*
 * Replaces the global operator new and delete, so an allocation made through them reaches one
 * function that adds to process-wide atomic counters while a flag is up. Starting clears the
 * counters and raises the flag; stopping lowers it and hands back the totals. Memory comes from
 * malloc or aligned_alloc, which is why each form of delete can pass its pointer to free.
 */
#include "bench/support/allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vontra::bench {
namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> alloc_count{0};
std::atomic<uint64_t> alloc_bytes{0};

void* Allocate(size_t n, size_t align = 0) {
  if (counting.load(std::memory_order_relaxed)) {
    // Counted before the memory is obtained, so a request that then fails is in the totals too.
    // The bytes are those asked for, without rounding.
    alloc_count.fetch_add(1, std::memory_order_relaxed);
    alloc_bytes.fetch_add(n, std::memory_order_relaxed);
  }
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become (100 +
  // 63) / 64 * 64 = 128. malloc(0) may return null, which would read as out of memory below, so
  // zero asks for one byte.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateNoThrow(size_t n) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void StartCountingAllocations() {
  // Cleared before the flag goes up; the other way round, an allocation counted in between would
  // be wiped.
  alloc_count = 0;
  alloc_bytes = 0;
  counting = true;
}

Allocations StopCountingAllocations() {
  counting = false;
  return {alloc_count.load(), alloc_bytes.load()};
}

}  // namespace vontra::bench

using vontra::bench::Allocate;
using vontra::bench::AllocateNoThrow;

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, std::align_val_t a) { return Allocate(n, static_cast<size_t>(a)); }
void* operator new[](size_t n, std::align_val_t a) { return Allocate(n, static_cast<size_t>(a)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
