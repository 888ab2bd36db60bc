#pragma once

#include <cstdio>
#include <string_view>

namespace base {

// Writes "YYYY/MM/DD HH:MM:SS text\n" in local time to `out` (standard error by default), in
// one write so lines from different threads never interleave.
void LogLine(std::string_view text, std::FILE* out = stderr);

}  // namespace base
