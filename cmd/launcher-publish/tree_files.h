#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace publisher {

// A regular file directly inside a folder of the tree.
struct TreeFile {
  std::string name;
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// The regular files of a folder of the tree, links not followed; a folder that does not exist is
// empty.
base::Result<std::vector<TreeFile>> RegularFiles(const std::string& dir);

}  // namespace publisher
