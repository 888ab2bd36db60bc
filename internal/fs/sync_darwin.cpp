#if defined(__APPLE__)

#include <fcntl.h>
#include <unistd.h>

#include "internal/fs/sync.h"

namespace fs {
namespace {

int FullFlush(int fd) { return ::fcntl(fd, F_FULLFSYNC); }

}  // namespace

// A plain fsync here leaves the data in the drive's cache; F_FULLFSYNC asks the drive to write
// it out.
FlushCalls StorageFlush() { return FlushCalls{FullFlush, ::fsync}; }

}  // namespace fs

#endif
