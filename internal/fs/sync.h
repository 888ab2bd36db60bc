#pragma once

#include <string>

#include "internal/base/error.h"

namespace fs {

// Flushes a file's content to stable storage, not just to the drive's cache. An interrupted
// flush is made again.
base::Status SyncToStorage(int fd);

// Flushes a directory's entries, so that a rename in it that was reported as done survives a
// power cut. Errors name the directory.
base::Status SyncDirectory(const std::string& dir);

// The flush rule behind SyncToStorage, with the system's calls handed in so that it can be
// tried without a disk. `full` flushes past the drive's cache (null where the plain flush
// already does that, as on Linux); `plain` is fsync. Each answers 0, or -1 with errno set.
// An interrupted call is made again. The plain flush stands in for the full one only where the
// file system cannot do the full one (ENOTSUP, EINVAL, ENOTTY): any other error of the full
// flush is a real one and is returned, never hidden behind a plain flush that succeeds.
struct FlushCalls {
  int (*full)(int fd) = nullptr;
  int (*plain)(int fd) = nullptr;
};
base::Status FlushWith(int fd, const FlushCalls& calls);

// The calls SyncToStorage hands FlushWith on this system.
FlushCalls StorageFlush();

// Creates `dir` and every missing parent with mode 0755 (less the umask); an existing
// directory is fine.
base::Status MakeDirs(const std::string& dir);

}  // namespace fs
