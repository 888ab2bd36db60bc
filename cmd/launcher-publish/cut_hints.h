#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/launcher-publish/problems.h"
#include "internal/base/error.h"

namespace publisher {

// Where a studio's pack tool says a chunk should begin in a file of the build: an asset's start,
// so that an asset that moves in the next version keeps its chunks. By build path, offsets
// ascending and distinct.
using CutHints = std::map<std::string, std::vector<std::uint64_t>, std::less<>>;

// The largest hints file read: about three million lines.
inline constexpr std::int64_t kCutHintsLimit = 64 << 20;

// Parses a hints file's text: lines of "<offset> <path>", a decimal byte offset, one blank, and
// a path of the build as the manifest lists it for the rest of the line; a "\r" ending a line
// and empty lines are allowed. Every line that breaks the form, names a path that `paths` does
// not hold or gives a path more than kChunkIndexMostCuts offsets is a problem naming `file` and
// the line number. Offsets are kept even past the end of their file: the index leaves out those.
CutHints ParseCutHints(std::string_view text, std::string_view file,
                       const std::set<std::string, std::less<>>& paths, Problems& problems);

// The hints file `path` read (at most kCutHintsLimit bytes; links followed and pipes read, as
// for any file a studio names) and parsed; a file that cannot be read or is too long is a
// problem too.
CutHints ReadCutHints(const std::string& path, const std::set<std::string, std::less<>>& paths,
                      Problems& problems);

// The forced cuts of a blob of `size` bytes: the hints inside (0, size) of the first of its
// paths that has any (copies of one content have one pack tool's hints, and a union of several
// could pass the index's bound on cuts).
std::vector<std::uint64_t> CutsOf(const CutHints& hints, std::span<const std::string_view> paths,
                                  std::uint64_t size);

}  // namespace publisher
