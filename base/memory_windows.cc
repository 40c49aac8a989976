// The allocator's pools on Windows: the C runtime allocates from the
// process heap, one heap for all threads, which decommits large free blocks
// by itself. There is nothing to bound or release.
#include "base/memory.h"

namespace base {

void BoundAllocatorArenas(int) {}

void ReleaseFreeMemory() {}

}  // namespace base
