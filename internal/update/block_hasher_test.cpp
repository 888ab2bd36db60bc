#include "internal/update/block_hasher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "internal/update/delta_plan.h"

namespace update {
namespace {

// Blocks of every length up to the most, more of them than there are buffers, some pushed
// faster than they are hashed: the digest is that of all of them in order.
TEST(BlockHasherTest, HashesEveryBlockInOrder) {
  std::mt19937 gen(7);
  std::string all;
  BlockHasher hasher(1000);
  for (int i = 0; i < 200; ++i) {
    const std::size_t n = gen() % 1001;
    std::string block(n, '\0');
    for (char& c : block) c = static_cast<char>(gen());
    std::span<char> slot = hasher.Next();
    ASSERT_EQ(slot.size(), 1000u);
    std::memcpy(slot.data(), block.data(), n);
    // A buffer not pushed is handed out again, its bytes never hashed.
    if (i % 17 == 0) {
      slot[0] = 'x';
      ASSERT_EQ(hasher.Next().data(), slot.data());
      std::memcpy(slot.data(), block.data(), n);
    }
    hasher.Push(n);
    all += block;
  }
  EXPECT_EQ(hasher.Finish(), fs::HashBytes(all));
}

// Blocks pushed with the hash they must have, some without, one perhaps wrong: the checks come
// back in push order, all good up to the first bad block and none beyond it, however many
// checkers race, and the digest is still that of every block.
TEST(BlockHasherTest, ReportsChecksInOrderUpToTheFirstBadBlock) {
  constexpr std::size_t kBlocks = 120;
  constexpr std::size_t kNone = kBlocks;
  for (int checkers : {1, 3}) {
    for (std::size_t bad : {kNone, std::size_t{0}, std::size_t{37}, kBlocks - 1}) {
      SCOPED_TRACE(testing::Message() << checkers << " checkers, bad block " << bad);
      std::mt19937 gen(static_cast<unsigned>(bad + 1));
      std::string all;
      BlockHasher hasher(4096, checkers);
      BlockHasher::Checks last;
      for (std::size_t i = 0; i < kBlocks; ++i) {
        std::string block(gen() % 4097, '\0');
        for (char& c : block) c = static_cast<char>(gen());
        std::span<char> slot = hasher.Next();
        std::memcpy(slot.data(), block.data(), block.size());
        release::ChunkHash hash = release::HashChunk(block);
        if (i == bad) hash[0] ^= 1;
        if (i % 3 == 1 && i != bad) {
          hasher.Push(block.size());
        } else {
          hasher.Push(block.size(), hash);
        }
        all += block;
        const BlockHasher::Checks now = hasher.Settled();
        EXPECT_GE(now.good, last.good);
        EXPECT_LE(now.good, std::min(i + 1, bad));
        EXPECT_TRUE(!now.failed || now.good == bad);
        last = now;
      }
      const BlockHasher::Checks settled = hasher.WaitSettled();
      EXPECT_EQ(settled, (BlockHasher::Checks{std::min(bad, kBlocks), bad != kNone}));
      EXPECT_EQ(hasher.Finish(), fs::HashBytes(all));
    }
  }
}

}  // namespace
}  // namespace update
