// Prefetch: asks the processor for memory before a walk reaches it.
//
// The module's walks over a large cluster's state go from one small heap
// block to the next (a topic's partitions, a group's windows, a table's
// rows), and once the state no longer fits the caches each block is waited
// for in turn: the processor's own prefetchers follow a stream, not a
// chain of blocks. A walk that knows the next blocks' addresses asks for
// them a few steps ahead.
//
//   base::Prefetch(rows.data(), rows.size() * sizeof(rows[0]));
#ifndef TELDRIX_BASE_PREFETCH_H_
#define TELDRIX_BASE_PREFETCH_H_

#include <cstddef>
#include <cstdint>

namespace base {

// The cache line of the processors we run on.
inline constexpr std::uintptr_t kCacheLine = 64;

namespace internal {

// Asks for every cache line of the `bytes` from `from`; kForWrite is 1 for
// memory about to be written, 0 for memory to be read.
template <int kForWrite>
inline void PrefetchLines(const void* from, std::size_t bytes) {
  if (bytes == 0) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(from);
  for (std::uintptr_t line = begin & ~(kCacheLine - 1); line < begin + bytes; line += kCacheLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(line), kForWrite);
  }
}

}  // namespace internal

// Asks for every cache line of the `bytes` from `from`, for reading. Costs
// an instruction per line and never faults.
inline void Prefetch(const void* from, std::size_t bytes) { internal::PrefetchLines<0>(from, bytes); }

// The same for memory about to be written.
inline void PrefetchForWrite(const void* from, std::size_t bytes) { internal::PrefetchLines<1>(from, bytes); }

}  // namespace base

#endif  // TELDRIX_BASE_PREFETCH_H_
