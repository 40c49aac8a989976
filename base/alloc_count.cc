/*
 * Replaces the global operator new and delete families with versions that take memory from malloc
 * or aligned_alloc and add one to a shared atomic counter per request. The counted helpers return
 * null on failure; the throwing operators turn that into an exception through orThrow, while the
 * nothrow ones hand it back. The delete forms here all end in free, which accepts memory from both
 * allocators, so new and delete have to stay replaced together.
 */
#include "base/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> allocations{0};

void* countedAlloc(std::size_t size) noexcept {
  // Added before the allocation is tried, so a request that fails counts too. Relaxed order is
  // enough because no other data is published through the counter.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which orThrow would take for exhausted memory.
  return std::malloc(size == 0 ? 1 : size);
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  std::size_t a = static_cast<std::size_t>(align);
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 20 bytes at 16 become 35 /
  // 16 * 16 = 32.
  std::size_t rounded = (size + a - 1) / a * a;
  return std::aligned_alloc(a, rounded == 0 ? a : rounded);
}

void* orThrow(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace base {

int64_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace base

// All kept out of line: once inlined into a caller, GCC sees malloc() meet a
// sized delete and reports a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) { return orThrow(countedAlloc(size)); }
[[gnu::noinline]] void* operator new[](std::size_t size) { return orThrow(countedAlloc(size)); }
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t align) {
  return orThrow(countedAlignedAlloc(size, align));
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t align) {
  return orThrow(countedAlignedAlloc(size, align));
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
