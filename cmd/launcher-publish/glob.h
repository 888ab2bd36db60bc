#pragma once

#include <string_view>

namespace publisher {

// Whether a build-relative path ("/" between segments) matches an -exclude pattern: "*" stands
// for any run of characters within one segment, a whole "**" segment for any number of
// segments (none included), and every other character for itself, case-sensitively. So "*.pdb"
// matches top-level files only, "**/*.pdb" those at any depth, and "logs/**" the folder "logs"
// with everything in it. A trailing "/" is ignored.
bool GlobMatch(std::string_view pattern, std::string_view path);

}  // namespace publisher
