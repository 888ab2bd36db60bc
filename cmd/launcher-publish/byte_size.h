#pragma once

#include <cstdint>
#include <string_view>

#include "internal/base/error.h"

namespace publisher {

// A size as a studio writes it on the command line: a decimal count of bytes ("16777216"),
// optionally followed by B, KiB, MiB or GiB ("16MiB"), at most 1 TiB; "off" is 0.
base::Result<std::int64_t> ParseByteSize(std::string_view text);

}  // namespace publisher
