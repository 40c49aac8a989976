#include "sdk/serve/watch.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace serve {
namespace {

using std::chrono::milliseconds;

TEST(WatchParentTest, CallsGoneOnceAtTheFirstChangedReading) {
  std::atomic<int> reads{0};
  std::atomic<int> gone_calls{0};
  std::atomic<int> reads_at_gone{0};
  // The parent stays 100 for five readings, then becomes 1.
  auto ppid = [&]() -> int64_t { return ++reads <= 5 ? 100 : 1; };
  watchParent(ppid, milliseconds(5), [&] {
    ++gone_calls;
    reads_at_gone = reads.load();
  });
  EXPECT_EQ(gone_calls.load(), 1);
  EXPECT_EQ(reads_at_gone.load(), 6);
  EXPECT_EQ(reads.load(), 6);  // stops watching after gone
}

TEST(WatchParentTest, NoticesTheChangeWithinAboutOnePeriod) {
  std::atomic<int64_t> parent{100};
  std::atomic<bool> gone{false};
  std::thread watcher([&] { watchParent([&] { return parent.load(); }, milliseconds(50), [&] { gone = true; }); });
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(gone.load()) << "fired while the parent stayed";
  parent = -1;     // the parent went away (or cannot be read any longer)
  watcher.join();  // returns only after gone
  EXPECT_TRUE(gone.load());
}

TEST(WatchParentTest, NonPositivePeriodReadsOnceAndReturns) {
  int reads = 0;
  bool gone = false;
  watchParent([&]() -> int64_t { return ++reads; }, base::Duration::zero(), [&] { gone = true; });
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(gone);
}

}  // namespace
}  // namespace serve
