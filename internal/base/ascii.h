#pragma once

#include <string_view>

namespace base {

// Whether two texts are equal when ASCII letters are compared without their case, as protocol
// tokens (header names, encodings, schemes) are. Other bytes must be equal.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace base
