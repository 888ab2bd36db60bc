#pragma once

#include <cstddef>

namespace release {

// How many bytes from `from`, before `end`, a JSON string holds as they are: up to the first
// quote, backslash or control character. The parser copies a string's bytes one at a time with
// a test and a check for room each; runs found here are moved in bulk instead.
std::size_t PlainBytes(const char* from, const char* end);

}  // namespace release
