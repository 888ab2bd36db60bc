#include "internal/memory/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace memory {
namespace {

// The period of 251 divides no power of two, so a chunk put at the wrong offset shows: 65536 % 251
// is 25, not 0.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

// Pages of [start, start + size) that are resident.
std::size_t Resident(const char* start, std::size_t size) {
  // mincore needs a page-aligned start; on failure SIZE_MAX is returned, which matches no expected
  // count.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  if (::mincore(const_cast<char*>(start), size, in.data()) != 0) return SIZE_MAX;
  std::size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

TEST(PageBuffer, HoldsWhatIsAppendedWithOrWithoutAReservation) {
  const std::string bytes = Pattern((5 << 20) + 123);
  for (std::size_t reserved : {std::size_t{0}, bytes.size(), std::size_t{1000}}) {
    SCOPED_TRACE(reserved);
    PageBuffer b;
    ASSERT_TRUE(b.Reserve(reserved));
    const char* first = b.data();
    // 5 MiB + 123 makes 80 full pieces and a last one of 123 bytes, which substr shortens by
    // itself.
    for (std::size_t at = 0; at < bytes.size(); at += 65536) {
      ASSERT_TRUE(b.Append(std::string_view(bytes).substr(at, 65536)));
    }
    ASSERT_EQ(b.size(), bytes.size());
    EXPECT_EQ(std::string_view(b.data(), b.size()), bytes);
    // A reservation that covers the whole keeps the bytes where they were first put.
    if (reserved == bytes.size()) {
      EXPECT_EQ(b.data(), first);
    }
    PageBuffer moved(std::move(b));
    EXPECT_EQ(std::string_view(moved.data(), moved.size()), bytes);
    // The moved-from state is what is checked here.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(b.size(), 0u);
  }
}

TEST(PageBuffer, ReleasingBehindAReaderKeepsWhatIsAheadAndGivesTheRestBack) {
  const std::string bytes = Pattern((9 << 20) + 5);
  PageBuffer b;
  ASSERT_TRUE(b.Append(bytes));
  ASSERT_EQ(Resident(b.data(), b.size()), (b.size() + 4095) / 4096);
  bool shrank = false;
  constexpr std::size_t kChunk = 70000;
  for (std::size_t offset = 0; offset < b.size(); offset += kChunk) {
    // The bytes from the offset on are still there as they were put.
    const std::size_t n = std::min(kChunk, b.size() - offset);
    ASSERT_EQ(std::string_view(b.data() + offset, n), std::string_view(bytes).substr(offset, n));
    b.Release(offset + n);
    // Well before the end, what lies behind has already gone.
    if (offset > (6 << 20) && offset < (7 << 20)) {
      shrank = shrank || Resident(b.data(), 4 << 20) == 0;
    }
  }
  EXPECT_TRUE(shrank);
  EXPECT_EQ(Resident(b.data(), b.size()), 0u);
}

}  // namespace
}  // namespace memory
