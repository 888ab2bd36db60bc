#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// The absolute path of the running launcher executable as the system reports it; nullopt when
// the system cannot tell, or reports a relative path while the start directory is unknown. A
// relative report is taken against the working directory the process had at start.
std::optional<std::string> SelfPath();

// The path as the system reports it, before it is made absolute (possibly relative); nullopt when
// the system cannot tell. The hand-off passes this on when SelfPath cannot be determined.
std::optional<std::string> ReportedSelfPath();

// `reported` made absolute against `startDir`, one leading "./" dropped first; an absolute or
// empty report stays as it is. nullopt for a relative report when `startDir` is empty: no
// absolute path can then be formed.
std::optional<std::string> AbsoluteAgainst(std::string_view reported, std::string_view startDir);

// The working directory at process start (empty if it could not be read).
const std::string& StartDir();

#if defined(__linux__)
// The path of the executable behind `procLink` (a "/proc/<pid>/exe" link). An executable removed
// or replaced on disk since it started reads back with " (deleted)" appended; that mark is
// dropped unless the marked name really is the file that runs.
std::optional<std::string> ExecutablePath(const std::string& procLink);
#endif

}  // namespace launcher
