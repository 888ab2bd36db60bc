#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "cmd/launcher-publish/problems.h"
#include "internal/base/error.h"
#include "internal/release/documents.h"

namespace publisher {

struct Scan {
  // Every regular file to publish, as a manifest entry without a digest (path with "/"
  // separators, size, executable when any execute bit is set), sorted by path byte for byte.
  release::FileList files;
  // Platform litter that was left out (".DS_Store", "Thumbs.db", "desktop.ini" files and
  // "__MACOSX/" folders, in any letter case), one note each.
  std::vector<std::string> skipped;
  std::size_t excluded = 0;  // files and folders left out by an -exclude pattern
};

// Lists the build under `root`. Symbolic links and special files become problems (a release
// carries plain files only), and so does a hidden folder, once, without looking inside it.
// Fails only when the folder cannot be read.
base::Result<Scan> ScanBuild(const std::string& root, std::span<const std::string> exclude,
                             Problems& problems);

}  // namespace publisher
