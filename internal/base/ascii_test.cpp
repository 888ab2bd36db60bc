#include "internal/base/ascii.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(AsciiTest, EqualIgnoringAsciiCase) {
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"identity", "IDENTITY", true},
      {"Content-Length", "content-length", true},
      {"", "", true},
      {"gzip", "gzip ", false},
      {"a", "b", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É is not ASCII
      {"[", "{", false},                // 0x5b and 0x7b differ by the case bit, but are no letters
  };
  for (const auto& c : cases)
    EXPECT_EQ(EqualIgnoringAsciiCase(c.a, c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
}  // namespace base
