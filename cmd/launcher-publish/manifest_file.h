#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/release/documents.h"

namespace publisher {

// The manifest in the tree's file at `path`, decoded and validated; errors name the file.
base::Result<release::Manifest> ReadManifestFile(const std::string& path);

}  // namespace publisher
