/*
 * Exercises contexts through their public functions: ending by cancel, by deadline and through the
 * parent, and the callbacks tied to the end. Cancelling works on the calling thread, so most
 * checks follow it directly without waiting. Only the deadline test relies on the timer thread.
 */
#include "base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitFor(kMillisecond));
}

TEST(ContextTest, CancelEndsChildrenNotParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  // The grandchild takes over the error of the child above it, so the same sentinel arrives at
  // each level.
  EXPECT_TRUE(Is(grandchild.Err(), kCanceled));
  EXPECT_FALSE(parent.Done());
  cancel_parent();
  cancel_parent();  // a second call does nothing
  EXPECT_EQ(parent.Err(), kCanceled);
  cancel_grandchild();
}

TEST(ContextTest, DeadlineEndsAndWakesWaiters) {
  auto [ctx, cancel] = WithTimeout(Background(), 20 * kMillisecond);
  ScopedCancel scoped(cancel);
  std::atomic<bool> woke{false};
  // The thread gets its own handle, which shares the state that the timer ends.
  std::thread waiter([&, c = ctx] {
    c.Wait();
    woke = true;
  });
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(ctx.Err(), kDeadlineExceeded);
}

TEST(ContextTest, ChildInheritsEarlierDeadline) {
  auto [parent, cancel_parent] = WithTimeout(Background(), kHour);
  auto [child, cancel_child] = WithTimeout(parent, 2 * kHour);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  // A deadline in the past ends the context before WithTimeout returns, so no sleep is needed.
  auto [expired, cancel_expired] = WithTimeout(parent, -kSecond);
  EXPECT_EQ(expired.Err(), kDeadlineExceeded);
  cancel_parent();
  // Cancelled long before its inherited deadline, the child reports the parent's reason.
  EXPECT_EQ(child.Err(), kCanceled);
  cancel_child();
  cancel_expired();
}

TEST(ContextTest, OnDoneRunsOnceOrImmediately) {
  auto [ctx, cancel] = WithCancel(Background());
  int calls = 0;
  ctx.OnDone([&] { ++calls; });
  // Adds 100 so that a removed callback that still ran would show in the count.
  uint64_t removed = ctx.OnDone([&] { calls += 100; });
  EXPECT_TRUE(ctx.RemoveOnDone(removed));
  cancel();
  cancel();
  EXPECT_EQ(calls, 1);
  ctx.OnDone([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace base
