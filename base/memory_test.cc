#include "base/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TELDRIX_OWN_ALLOCATOR 1  // the sanitizer's, not the C library's
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TELDRIX_OWN_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(TELDRIX_OWN_ALLOCATOR)
// The process's resident memory in KiB, from /proc.
long residentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
#endif

// What a burst on another thread leaves behind: freed small blocks inside
// that thread's arena, below one block that stays, so that trimming the
// arena's top alone cannot give them back.
TEST(MemoryTest, ReleasesWhatAnotherThreadFreed) {
#if !defined(__GLIBC__) || defined(TELDRIX_OWN_ALLOCATOR)
  GTEST_SKIP() << "only glibc's malloc keeps freed memory in per-thread arenas";
#else
  constexpr size_t kBlocks = 64 * 1024, kBlockSize = 1024;  // 64 MiB
  void* kept = nullptr;
  std::thread burst([&] {
    std::vector<void*> blocks(kBlocks);
    for (void*& b : blocks) {
      b = std::malloc(kBlockSize);
      // Resident from here on.
      for (size_t i = 0; i < kBlockSize; i += 256) static_cast<char*>(b)[i] = 1;
    }
    kept = std::malloc(kBlockSize);
    for (void* b : blocks) std::free(b);
  });
  burst.join();
  long before = residentKiB();
  ReleaseFreeMemory();
  long after = residentKiB();
  std::free(kept);
  ASSERT_GT(before, 0);
  EXPECT_LT(after, before - 32 * 1024) << "resident before " << before << " KiB, after " << after << " KiB";
#endif
}

}  // namespace
}  // namespace base
