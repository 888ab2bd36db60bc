/*
 * Runs ParseByteSize over a table of accepted and refused texts, the refused ones sharing one
 * error message.
 */
#include "cmd/launcher-publish/byte_size.h"

#include <gtest/gtest.h>

namespace publisher {
namespace {

// The 1024GiB and 1025GiB rows sit on both sides of the 1 TiB limit; the row of nines overflows a
// signed 64-bit count and so fails in the parse itself. Units are matched by exact letters, which
// is why 16mib and Off are refused.
TEST(ByteSize, ParsesBytesUnitsAndOff) {
  struct Case {
    const char* text;
    std::int64_t bytes;  // -1: refused
  } cases[] = {
      {"16MiB", 16 << 20},
      {"0", 0},
      {"off", 0},
      {"1", 1},
      {"16777216", 16 << 20},
      {"512B", 512},
      {"64KiB", 64 << 10},
      {"2GiB", std::int64_t{2} << 30},
      {"1024GiB", std::int64_t{1} << 40},
      {"1025GiB", -1},
      {"", -1},
      {"MiB", -1},
      {"16 MiB", -1},
      {"16mib", -1},
      {"16MB", -1},
      {"-1", -1},
      {"+1", -1},
      {"1.5MiB", -1},
      {"Off", -1},
      {"99999999999999999999", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto size = ParseByteSize(c.text);
    if (c.bytes < 0) {
      ASSERT_FALSE(size.has_value()) << *size;
      EXPECT_EQ(size.error().Text(),
                "not a size; give bytes (16777216) or KiB, MiB or GiB (16MiB), at most 1 TiB, or "
                "off");
    } else {
      ASSERT_TRUE(size.has_value());
      EXPECT_EQ(*size, c.bytes);
    }
  }
}

}  // namespace
}  // namespace publisher
