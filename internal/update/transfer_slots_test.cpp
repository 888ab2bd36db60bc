#include "internal/update/transfer_slots.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace update {
namespace {

// However many threads ask, no more than the slots hold a slot at once, and every thread gets
// one in the end.
TEST(TransferSlotsTest, NeverMoreHoldersThanSlots) {
  TransferSlots slots(3);
  std::atomic<int> holding{0}, most{0}, served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        TransferSlot slot(&slots);
        ASSERT_TRUE(slot.Acquire(base::Context::Background()));
        int now = ++holding;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        --holding;
        slot.Release();
        ++served;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
  EXPECT_EQ(served.load(), 12 * 50);
}

// A thread waiting for a slot gives up once its context is done, and takes none; a slot held
// to the end of its scope is given back.
TEST(TransferSlotsTest, AWaitEndsWithItsContext) {
  TransferSlots slots(1);
  {
    TransferSlot held(&slots);
    ASSERT_TRUE(held.Acquire(base::Context::Background()));
    base::Context ctx = base::Context::WithCancel(base::Context::Background());
    std::thread cancel([ctx] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ctx.Cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    TransferSlot waiting(&slots);
    EXPECT_FALSE(waiting.Acquire(ctx));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    cancel.join();
  }
  TransferSlot again(&slots);
  EXPECT_TRUE(again.Acquire(base::Context::Background()));
  base::Context done = base::Context::WithCancel(base::Context::Background());
  done.Cancel();
  TransferSlot refused(&slots);
  EXPECT_FALSE(refused.Acquire(done));
}

}  // namespace
}  // namespace update
