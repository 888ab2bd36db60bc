/*
 * Tables of texts and nanosecond counts drive both directions, with cases on either side of the
 * 64-bit limits.
 */
#include "internal/base/duration.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace base {
namespace {

using std::chrono::nanoseconds;

// The long entries reach the ends of the range exactly: 2^63 - 1 with no sign or a plus, and 2^63
// only with a minus. Either side of the point may be empty, as in ".5s" and "1.s", but not both.
TEST(ParseDuration, Accepts) {
  struct Case {
    const char* text;
    std::int64_t ns;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"90s", 90'000'000'000},
      {"1m30s", 90'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"-2s", -2'000'000'000},
      {"+5ms", 5'000'000},
      {"300ms", 300'000'000},
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"1\u00b5s", 1'000},
      {"1\u03bcs", 1'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"2562047h47m16.854775807s", 9'223'372'036'854'775'807},
      {"-2562047h47m16.854775808s", INT64_MIN},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"+9223372036854775807ns", INT64_MAX},
      {"9223372036854775.807us", INT64_MAX},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().Text();
    EXPECT_EQ(d->count(), c.ns) << c.text;
  }
}

// The entries cover a missing number, a missing or unknown unit, a second sign, stray spaces and
// values one past the limit. "1e3s" fails because "e" is read as the unit.
TEST(ParseDuration, Refuses) {
  for (const char* text :
       {"", "-", "1", "s", ".s", "1x", "1d", "1s2", "--1s", "1 s", " 1s", "9223372036854775808ns",
        "-9223372036854775809ns", "92233720368547758080ns", "2562047h47m16.854775808s", "1e3s"}) {
    EXPECT_FALSE(ParseDuration(text).has_value()) << text;
  }
  EXPECT_EQ(ParseDuration("1").error().Text(), "time: missing unit in duration \"1\"");
  EXPECT_EQ(ParseDuration("3d").error().Text(), "time: unknown unit \"d\" in duration \"3d\"");
}

TEST(FormatDuration, ReadsBack) {
  struct Case {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1'500, "1.5\u00b5s"},
      {250'000'000, "250ms"},
      {90'000'000'000, "1m30s"},
      {5'400'000'000'000, "1h30m0s"},
      {-2'000'000'000, "-2s"},
      {1'000'000'001, "1.000000001s"},
  };
  for (const auto& c : cases) {
    // One span can have several spellings, so "1.5h" does not come back as written:
    // 5'400'000'000'000 prints as "1h30m0s".
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text);
    EXPECT_EQ(ParseDuration(c.text)->count(), c.ns) << c.text;
  }
}

}  // namespace
}  // namespace base
