#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/distribution/documents.h"

namespace publisher {

// Lists every regular file under `root` as a manifest entry (path with "/" separators, size,
// executable when any execute bit is set; no digest yet), sorted by path byte for byte.
// Symbolic links and special files are refused: a release carries plain files only.
base::Result<std::vector<distribution::File>> ScanBuild(const std::string& root);

}  // namespace publisher
