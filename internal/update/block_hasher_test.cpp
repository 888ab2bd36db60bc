#include "internal/update/block_hasher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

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

}  // namespace
}  // namespace update
