#pragma once

#include <string>

#include "internal/base/error.h"

namespace distribution {

// Flushes a file's content to stable storage, not just to the drive's cache.
base::Status SyncToStorage(int fd);

// Creates `dir` and every missing parent with mode 0755 (less the umask); an existing
// directory is fine.
base::Status MakeDirs(const std::string& dir);

}  // namespace distribution
