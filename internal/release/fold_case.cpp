/*
 * Decodes the text with ICU's macros, maps each code point to its simple case folding and encodes
 * the result into a new string.
 */
#include "internal/release/fold_case.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace release {

std::string FoldCase(std::string_view text) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out.push_back(static_cast<char>(s[start]));
      // U8_NEXT may have passed several bytes of a malformed sequence; going back to just after
      // `start` tries each again.
      i = start + 1;
      continue;
    }
    std::uint8_t buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<std::uint32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace release
