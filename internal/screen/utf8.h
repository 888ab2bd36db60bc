#pragma once

#include <string>
#include <string_view>

namespace screen {

// The code points of a UTF-8 text; each byte that does not start a valid sequence becomes
// U+FFFD, so the count of code points is well defined for any bytes.
std::u32string DecodeUTF8(std::string_view s);
std::string EncodeUTF8(std::u32string_view s);

// White space in the Unicode sense: the ASCII blanks and line ends, U+0085, U+00A0 and the
// space separators, line and paragraph separators.
bool IsSpace(char32_t c);

}  // namespace screen
