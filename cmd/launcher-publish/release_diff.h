#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/release/documents.h"

namespace publisher {

// What a release changes for players against the target's release before it: the files they
// will download for the first time or again, and the ones their installation will lose.
struct ReleaseDiff {
  struct Entry {
    std::string path;
    std::int64_t size = 0;
    std::int64_t previousSize = 0;  // for a changed file
  };
  std::optional<std::string> previousVersion;  // none for a target's first release
  std::vector<Entry> added, changed, removed;  // each in path order
  std::int64_t totalBytes = 0;                 // the new release's files together
  std::size_t files = 0;
};

// Compares by path; a file changes when its content or its executable bit does.
ReleaseDiff DiffReleases(const std::optional<release::Manifest>& previous,
                         const release::Manifest& next);

// One line per added, changed and removed file with its size, then a line with the counts and
// the release's total size.
std::vector<std::string> DiffLines(const ReleaseDiff& diff);

// The manifest of `target`'s release in `policy`, read from the tree, or none when the policy
// has no release for the target. A manifest that cannot be read or does not validate is an
// error naming it and why.
base::Result<std::optional<release::Manifest>> CurrentManifest(const std::string& tree,
                                                               const release::Policy& policy,
                                                               const std::string& target);

}  // namespace publisher
