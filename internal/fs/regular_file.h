#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/base/unique_fd.h"

namespace fs {

// Opens `path` for reading only when it names a regular file, for a file read by its name from
// a directory that others may write: a symbolic link at the last segment is never followed, and
// a FIFO, device, socket or directory planted there is refused instead of being waited on.
// Errors carry no path, so callers name the file as they do for any other failure: the
// system's error from open(2) (ENOENT when there is no such file, ELOOP for a link), or
// "not a regular file" with EINVAL. The descriptor reads in the usual blocking way.
base::Result<base::UniqueFd> OpenRegularForReading(const std::string& path);

}  // namespace fs
