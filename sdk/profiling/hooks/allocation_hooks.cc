// The program's operator new and delete: glibc's malloc and free, with the memory profiler told of
// each allocation and free once heap sampling is on. Linked into the plugin executable only (a
// sanitizer build brings its own allocator); off, each costs one relaxed load more than malloc.
#include <cstdlib>
#include <new>

#include "sdk/profiling/heap_sampler.h"

namespace {

namespace heap = vontra::sdk::profiling::heap;

// Relaxed order is enough: a thread that sees the flag late just misses some samples, and frees of
// blocks that were not recorded are ignored by OnFree.
inline bool Sampling() { return __builtin_expect(heap::g_sampling.load(std::memory_order_relaxed), false); }

inline void* Allocate(std::size_t size) {
  // The C standard lets malloc(0) return null, which operator new would take for exhaustion, so
  // one byte is requested. The sampler still gets the size the caller asked for.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (Sampling()) heap::OnAllocation(p, size);
  return p;
}

inline void* AllocateAligned(std::size_t size, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  // C11 asks for a size that is a multiple of the alignment: 100 bytes aligned to 64 become 163 /
  // 64 * 64 = 128.
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (Sampling()) heap::OnAllocation(p, size);
  return p;
}

inline void Release(void* p) {
  // The sampler must forget the block before it is freed. Afterwards malloc may hand the same
  // address to another thread, and this call could then remove that thread's new sample.
  if (Sampling()) heap::OnFree(p);
  std::free(p);
}

}  // namespace

// The forms are replaced as a set, since the deletes below pass their blocks to std::free and so
// need memory from the malloc family.
void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  void* p = AllocateAligned(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, std::align_val_t align) {
  void* p = AllocateAligned(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}

// Size and alignment arguments are dropped in the forms below: free needs just the pointer, for
// aligned_alloc blocks too. Deleting null is harmless, as OnFree and free both ignore it.
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
