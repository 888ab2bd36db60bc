#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace base {

// A span of time written as one or more signed decimal numbers with units (ns, us, µs, ms, s, m,
// h), such as "90s", "1m30s", "1.5h" or "-2s"; "0" alone is allowed.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The shortest form ParseDuration reads back: "1h30m0s", "1.5s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace base
