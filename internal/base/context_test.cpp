/*
 * Checks how cancellation and deadlines travel from parent to derived contexts, and how Wait
 * answers on timeout, on expiry and on a cancel from another thread.
 */
#include "internal/base/context.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenNotParents) {
  Context root = Context::Background();
  Context parent = Context::WithCancel(root);
  Context child = Context::WithCancel(parent);
  Context sibling = Context::WithCancel(root);
  EXPECT_FALSE(child.Done());
  EXPECT_FALSE(child.Err().has_value());

  parent.Cancel();
  EXPECT_TRUE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err()->Text(), "context canceled");
  EXPECT_TRUE(child.Err()->Is(ECANCELED));
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(sibling.Done());

  // A context derived from a cancelled one is born cancelled.
  EXPECT_TRUE(Context::WithCancel(parent).Done());
}

TEST(Context, DeadlineExpiresAndIsInherited) {
  Context parent = Context::WithTimeout(Context::Background(), 30ms);
  Context child = Context::WithTimeout(parent, 1h);  // never later than the parent
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  EXPECT_FALSE(child.Done());
  // Wait is capped at the inherited deadline, so this returns after about 30 ms rather than 5 s.
  EXPECT_TRUE(child.Wait(5s));
  EXPECT_EQ(child.Err()->Text(), "context deadline exceeded");
  EXPECT_TRUE(parent.Err()->Is(ETIMEDOUT));
  // Cancelling after expiry keeps the first reason.
  parent.Cancel();
  EXPECT_EQ(parent.Err()->Text(), "context deadline exceeded");
}

TEST(Context, WaitReturnsEarlyOnCancelAndTimesOutOtherwise) {
  Context ctx = Context::WithCancel(Context::Background());
  auto start = Context::Clock::now();
  // Nothing cancels `ctx` yet and it has no deadline, so the full 20 ms must pass and the answer
  // is false.
  EXPECT_FALSE(ctx.Wait(20ms));
  EXPECT_GE(Context::Clock::now() - start, 20ms);

  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  start = Context::Clock::now();
  EXPECT_TRUE(ctx.Wait(1h));
  // Far below the hour asked for, which shows that the cancel ended the wait.
  EXPECT_LT(Context::Clock::now() - start, 10s);
  canceller.join();
}

TEST(Context, ParentCancelWakesWaitingChild) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  std::thread waiter([&] { EXPECT_TRUE(child.Wait(1h)); });
  // Gives the waiter time to block; if it has not, the test still passes, as Wait on a cancelled
  // context returns at once.
  std::this_thread::sleep_for(10ms);
  parent.Cancel();
  waiter.join();
}

}  // namespace
}  // namespace base
