// Counting of heap allocations, for benchmarks that report allocations per
// operation. Linking this library into a binary replaces the global
// allocation functions of that binary with counting ones; link it into
// benchmark binaries only.
#ifndef TELDRIX_BASE_ALLOC_COUNT_H_
#define TELDRIX_BASE_ALLOC_COUNT_H_

#include <cstdint>

namespace base {

// Allocations made by this process so far through operator new in any form.
int64_t AllocationCount();

}  // namespace base

#endif  // TELDRIX_BASE_ALLOC_COUNT_H_
