#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// The absolute path of the running launcher executable as the system reports it; nullopt when
// the system cannot tell. A relative report is taken against the working directory the process
// had at start.
std::optional<std::string> SelfPath();

// `reported` made absolute against `startDir`, a leading "./" dropped first; an absolute or
// empty report stays as it is.
std::string AbsoluteAgainst(std::string_view reported, std::string_view startDir);

// The working directory at process start (empty if it could not be read).
const std::string& StartDir();

}  // namespace launcher
