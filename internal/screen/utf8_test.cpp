/*
 * Checks decoding against valid and malformed bytes, encoding as its inverse on the valid ones,
 * and white space from both sides of the set.
 */
#include "internal/screen/utf8.h"

#include <gtest/gtest.h>

namespace screen {
namespace {

TEST(UTF8, DecodesValidTextAndReplacesEachBadByte) {
  struct Case {
    std::string in;
    std::u32string want;
  };
  // In the cut-short case E2 fails the length check, then 80 fails alone as a stray continuation
  // byte, hence two replacements.
  const Case cases[] = {
      {"", U""},
      {"abc", U"abc"},
      {"botón…", U"botón…"},
      {"\xF0\x9F\x90\x89", U"\U0001F409"},
      {"a\xFFz", U"a\uFFFDz"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xE2\x80", U"\uFFFD\uFFFD"},                      // cut short
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeUTF8(c.in), c.want) << c.in;
    // Replacement loses the original byte: FF would be encoded back as EF BF BD, so only clean
    // rows make the round trip.
    if (c.want.find(U'\uFFFD') == std::u32string::npos) {
      EXPECT_EQ(EncodeUTF8(c.want), c.in);
    }
  }
}

TEST(UTF8, WhiteSpaceIsTheUnicodeSet) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(c)) << static_cast<unsigned>(c);
  }
  // U+200B lies just past the U+2000 to U+200A range.
  for (char32_t c : {U'a', U'_', U'\0', U'\u200B', U'\u2026', U'\uFEFF', U'\u00AD'}) {
    EXPECT_FALSE(IsSpace(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace screen
