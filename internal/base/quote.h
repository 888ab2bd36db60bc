#pragma once

#include <string>
#include <string_view>

namespace base {

// The text in double quotes, with quotes, backslashes and non-printable characters escaped
// (\n, \t, \x7f, \u200b, ...); bytes that are not UTF-8 appear as \xNN.
std::string Quote(std::string_view text);

}  // namespace base
