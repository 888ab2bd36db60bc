/*
 * Checks the conversion from digest text to bytes and back, and its refusal of near misses.
 */
#include "internal/release/digest_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace release {
namespace {

TEST(DigestBytes, RoundTripsADigestAndRefusesAnyOtherText) {
  const std::string digest = "00ff10a9" + std::string(56, 'e');
  auto bytes = DigestBytes(digest);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ((*bytes)[0], 0x00);
  EXPECT_EQ((*bytes)[1], 0xff);
  // Unequal nibbles: swapped halves would give 0x01 here.
  EXPECT_EQ((*bytes)[2], 0x10);
  EXPECT_EQ((*bytes)[3], 0xa9);
  EXPECT_EQ(DigestText(*bytes), digest);

  // In turn 63 characters, 65, then three of the right length with wrong characters.
  for (const std::string& bad : {digest.substr(1), digest + "0", "00FF10A9" + std::string(56, 'e'),
                                 "g" + digest.substr(1), std::string(64, ' ')}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DigestBytes(bad).has_value());
  }
}

}  // namespace
}  // namespace release
