/*
 * Compares Quote and QuoteShort with the exact text expected for printable, escaped, malformed and
 * overlong input.
 */
#include "internal/base/quote.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Quote, EscapesWhatDoesNotPrint) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"data/a b.pak", R"("data/a b.pak")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"line\nbreak\ttab\r", R"("line\nbreak\ttab\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"ñandú/Ωmega", R"("ñandú/Ωmega")"},
      {"zero\u200bwidth", R"("zero\u200bwidth")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc3", R"("\xc3")"},  // truncated sequence
      {"nbsp\u00a0", R"("nbsp\u00a0")"},
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.out;
}

// The emoji row has seven bytes: the cut at 4 falls inside the four-byte character, so it backs
// off to 2 and leaves ab. In the row of \x80 bytes there is no leading byte to back off to, so the
// cut stays at 2.
TEST(QuoteShort, ShowsTheStartOfLongTextWholeCharactersOnly) {
  struct Case {
    std::string in;
    std::size_t shown;
    std::string out;
  } cases[] = {
      {"", 4, R"("")"},
      {"abcd", 4, R"("abcd")"},
      {"abcde", 4, R"("abcd"...)"},
      {"ab\ncd", 4, R"("ab\nc"...)"},
      {"abcñ", 4, R"("abc"...)"},                 // ñ is two bytes: the cut falls inside it
      {"ab\U0001F600x", 4, R"("ab"...)"},         // four bytes
      {"ab\xff\xffxx", 4, R"("ab\xff\xff"...)"},  // not UTF-8: bytes as they come
      {std::string(5, '\x80'), 2, R"("\x80\x80"...)"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteShort(c.in, c.shown), c.out) << c.out;

  // Of these 32 MiB only the first 64 bytes may show, followed by the dots outside the quotes.
  std::string huge(32 << 20, 'x');
  std::string shown = QuoteShort(huge);
  EXPECT_EQ(shown, Quote(std::string(kQuoteShown, 'x')) + "...");
}

}  // namespace
}  // namespace base
