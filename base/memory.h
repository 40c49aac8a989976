// How the process's memory allocator keeps memory, per platform
// (memory_posix.cc, memory_windows.cc).
//
//   int main() {
//     base::BoundAllocatorArenas(2);   // before any thread starts
//     ...
//   }
//   ...
//   base::ReleaseFreeMemory();         // after a burst of short-lived data
//
// A program that builds large short-lived structures in bursts (a reading of
// a cluster, a snapshot of a world) on several threads leaves the allocator
// holding their freed memory, scattered over per-thread pools. These calls
// keep that memory from adding up; they never change what the program does.
#ifndef TELDRIX_BASE_MEMORY_H_
#define TELDRIX_BASE_MEMORY_H_

namespace base {

// Lets threads that allocate at the same time share at most `arenas` pools
// of the allocator instead of one each; every pool keeps what was freed in
// it for its own later use. Call it once, before any other thread starts. A
// no-op where the allocator has no such pools.
void BoundAllocatorArenas(int arenas);

// Hands the memory the allocator holds free, in all its pools, back to the
// system. Costs a walk over the free memory; meant for once per burst.
void ReleaseFreeMemory();

}  // namespace base

#endif  // TELDRIX_BASE_MEMORY_H_
