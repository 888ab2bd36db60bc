/*
 * Grows one vector through LargePageAllocator past its size threshold and checks alignment and
 * contents after the moves.
 */
#include "internal/memory/large_pages.h"

#include <cstdint>
#include <numeric>
#include <vector>

#include "gtest/gtest.h"

namespace memory {
namespace {

TEST(LargePageAllocatorTest, BigTablesStartOnALargePageAndKeepWhatIsWrittenWhenTheyGrow) {
  std::vector<std::uint64_t, LargePageAllocator<std::uint64_t>> table(1000);
  std::iota(table.begin(), table.end(), 0);
  // One element past 6 MiB, so the request is no whole number of large pages and must be rounded
  // up.
  table.resize(3 * kLargePage / sizeof(std::uint64_t) + 1);  // into mapped large pages
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % kLargePage, 0u);
  std::iota(table.begin() + 1000, table.end(), 1000);
  table.resize(8 * kLargePage / sizeof(std::uint64_t));  // from one mapping to another
  // Stops at the earlier size, since elements added by the last resize are zero.
  for (std::size_t i = 0; i < 3 * kLargePage / sizeof(std::uint64_t) + 1; ++i) {
    ASSERT_EQ(table[i], i);
  }
}

}  // namespace
}  // namespace memory
