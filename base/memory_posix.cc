// The allocator's pools with glibc's malloc; other C libraries keep their
// own ways, and these calls do nothing there.
#include <cstdlib>  // defines __GLIBC__ where it applies
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/memory.h"

namespace base {

void BoundAllocatorArenas(int arenas) {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, arenas);
#else
  (void)arenas;
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  // Unlike the automatic trimming, which only gives back the top of the main
  // heap, this also releases the free pages inside every arena.
  malloc_trim(0);
#endif
}

}  // namespace base
